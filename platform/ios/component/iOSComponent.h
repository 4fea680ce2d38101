#pragma once

// The iOS platform component: the one object through which the SDK core reaches the device. It
// builds every iOS platform module once, in the order they need each other, and owns them all;
// the app's configuration function selects the rendering system while it is built. Plug-ins that
// bring their own camera frames or rendering modules are wired into the camera module and the
// rendering system as the core adds, removes, enables and disables them.
//
// Threads: construction and destruction on the app's thread; the plug-in notices on the thread
// that changes the plug-in set; managedCameraFrameAvailable on the thread that delivers frames.
// The component holds no lock of its own: the renderer and the rendering system keep theirs, so
// a change of source or modules never overlaps a render pass.

#include "common/core/CallStatus.h"
#include "platform/ios/camera/textures/frames/FeatureFlags.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"

#include <functional>
#include <memory>

namespace ovrix::ios {
class iOSComponentConfiguration;
class iOSComponentInternal;
}  // namespace ovrix::ios

namespace ovrix::sdk {

class iOSComponent : public OvrixPlatformComponent {
public:
    // Makes the process-wide logging instance (lines into the system log), calls `configure`
    // once, which must select a rendering system, then builds and registers the modules.
    // Raises std::bad_function_call for an empty `configure`, std::logic_error when it selected
    // no rendering system, and lets what `configure` raises through; then nothing stays built.
    explicit iOSComponent(std::function<void(ios::iOSComponentConfiguration&)> configure);
    // The modules, then the logging instance, so that modules may log until they are gone.
    ~iOSComponent() override;

    void connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                 universal_sdk::UniversalCameraInterface* cameraInterface) override;
    void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override;

    const PlatformCameraModule* getPlatformCameraModule() const override;
    PlatformCameraModule* getPlatformCameraModule() override;
    const PlatformRenderingModule* getPlatformRenderingModule() const override;
    PlatformRenderingModule* getPlatformRenderingModule() override;

    void pluginAdded(Plugin& plugin) override;
    void pluginRemoved(Plugin& plugin) override;
    void pluginEnabled(Plugin& plugin) override;
    void pluginDisabled(Plugin& plugin) override;
    void managedCameraFrameAvailable(ManagedCameraFrame& frame) override;

    // Success when the device meets every requested feature, else the device's reason (code,
    // domain, text); an empty set is refused. Needs no component.
    static CallStatus isDeviceSupporting(FeatureFlags features);

private:
    std::unique_ptr<ios::iOSComponentInternal> _internal;
};

}  // namespace ovrix::sdk
