#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "common/core/CallStatus.h"
#include "common/core/Size.h"
#include "sdk/runtime/interfaces/PlatformComponentInterface.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"

#include <memory>
#include <vector>

namespace ovrix::universal_sdk {
class OvrixPlatformComponentInternal;
class PlatformRuntimeInterface;
class UniversalCameraInterface;
}  // namespace ovrix::universal_sdk

namespace ovrix::sdk {

class Plugin;
class PlatformCameraModule;
class PlatformDeviceMotionModule;
class PlatformMetadataModule;
class PlatformRenderingModule;
class PlatformResourceModule;
class PlatformRuntimeModule;
class PlatformTrackingModule;

// Base of a platform layer: it holds the platform's modules and is how the SDK object meets
// them. A derived component registers its five required modules (metadata, runtime, camera,
// tracking, rendering) in its constructor, optionally a resource and a device-motion module,
// and implements connect and disconnect by calling doConnect and doDisconnect. The SDK object
// hands each module its bridge and then connects the component; it disconnects the component
// first when it goes.
//
// The required modules belong to the derived component (typically its members): the base
// keeps them without ownership. The optional ones are shared with whoever made them.
//
// The tick operations (update, draw, surface changes) go to the runtime bridge once connected,
// which runs the platform's render handlers and then the SDK core's tick: a host that drives
// the component's update and draw drives the whole SDK. Before the component is connected
// they do nothing; the host ticks it only while the SDK object lives.
//
// The bridges reach it as a PlatformComponentInterface: they follow the parameters of its
// runtime and camera modules.
//
// Threads: connecting and disconnecting on the thread that builds or destroys the SDK object;
// the camera-frame operations on the camera thread during a delivery; the tick on the update
// thread; the plug-in notices on the thread that changes the plug-in set. The registered
// modules do not change once the SDK object exists.
class OvrixPlatformComponent : public RuntimeModuleInterface, public universal_sdk::PlatformComponentInterface {
public:
    OvrixPlatformComponent();
    // Releases the module handles (no module is deleted through them), then the inner part.
    ~OvrixPlatformComponent() override;
    OvrixPlatformComponent(const OvrixPlatformComponent&) = delete;
    OvrixPlatformComponent& operator=(const OvrixPlatformComponent&) = delete;

    void update() override;
    void draw() override;
    void surfaceChanged(Size<int> size) override;
    // Degrees.
    void cameraToSurfaceAngleChanged(float angle) override;

    // By the SDK object, once each module has its bridge. A derived component calls doConnect
    // and doDisconnect and may add its own work.
    virtual void connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                         universal_sdk::UniversalCameraInterface* cameraInterface) = 0;
    virtual void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) = 0;

    // The registered modules; null before registration (the optional ones also when none was
    // given).
    virtual const PlatformMetadataModule* getPlatformMetadataModule() const;
    virtual PlatformMetadataModule* getPlatformMetadataModule();
    virtual const PlatformRuntimeModule* getPlatformRuntimeModule() const;
    virtual PlatformRuntimeModule* getPlatformRuntimeModule();
    virtual const PlatformCameraModule* getPlatformCameraModule() const;
    virtual PlatformCameraModule* getPlatformCameraModule();
    virtual const PlatformTrackingModule* getPlatformTrackingModule() const;
    virtual PlatformTrackingModule* getPlatformTrackingModule();
    virtual const PlatformRenderingModule* getPlatformRenderingModule() const;
    virtual PlatformRenderingModule* getPlatformRenderingModule();
    virtual const PlatformResourceModule* getPlatformResourceModule() const;
    virtual PlatformResourceModule* getPlatformResourceModule();
    virtual const PlatformDeviceMotionModule* getPlatformDeviceMotionModule() const;
    virtual PlatformDeviceMotionModule* getPlatformDeviceMotionModule();

    // The parameters of the registered runtime and camera modules; null before registration.
    RuntimeParameters* getRuntimeModuleParameters() override;
    CameraParameters* getCameraModuleParameters() override;

    // Every plug-in added to, removed from, enabled or disabled in the SDK; nothing here.
    virtual void pluginAdded(Plugin& plugin);
    virtual void pluginRemoved(Plugin& plugin);
    virtual void pluginEnabled(Plugin& plugin);
    virtual void pluginDisabled(Plugin& plugin);
    // Every camera delivery once the SDK core's consumers have seen it, before the SDK copies
    // what they keep (so the frames still carry the producer's memory); the front frame, and
    // all frames of a delivery. Nothing here.
    virtual void managedCameraFrameAvailable(ManagedCameraFrame& frame);
    virtual void managedCameraFramesAvailable(std::vector<ManagedCameraFrame>& frames);
    // When the SDK starts, before the rendering; a failure ends the start with this status.
    // Succeeds here.
    virtual CallStatus doStart();
    // When the SDK stops, after the rendering. Nothing here.
    virtual void doStop();

protected:
    // Each replaces an earlier registration.
    void registerRequiredPlatformComponents(PlatformMetadataModule& metadataModule,
                                            PlatformRuntimeModule& runtimeModule,
                                            PlatformCameraModule& cameraModule,
                                            PlatformTrackingModule& trackingModule,
                                            PlatformRenderingModule& renderingModule);
    // Either may be empty.
    void registerOptionalPlatformComponents(std::shared_ptr<PlatformResourceModule> resourceModule,
                                            std::shared_ptr<PlatformDeviceMotionModule> deviceMotionModule);

    // The tick goes to `runtimeInterface`; the SDK's start and stop reach doStart and doStop;
    // camera deliveries reach the camera-frame operations; then the modules are connected:
    // metadata, runtime, camera, tracking, rendering (with the runtime bridge), device motion
    // when there is one. The resource module is not connected.
    void doConnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                   universal_sdk::UniversalCameraInterface* cameraInterface);
    // The modules in the reverse order. What doConnect installed in the bridges stays: the
    // bridges go with the SDK object right after.
    void doDisconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface);

private:
    // Declared in the reverse order of their release.
    std::unique_ptr<universal_sdk::OvrixPlatformComponentInternal> _internal;
    std::shared_ptr<PlatformMetadataModule> _metadataModule;
    std::shared_ptr<PlatformRuntimeModule> _runtimeModule;
    std::shared_ptr<PlatformCameraModule> _cameraModule;
    std::shared_ptr<PlatformTrackingModule> _trackingModule;
    std::shared_ptr<PlatformRenderingModule> _renderingModule;
    std::shared_ptr<PlatformResourceModule> _resourceModule;
    std::shared_ptr<PlatformDeviceMotionModule> _deviceMotionModule;
};

}  // namespace ovrix::sdk
