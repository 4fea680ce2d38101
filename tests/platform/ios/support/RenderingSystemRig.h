#pragma once

// A rendering system inside what a platform component gives it: the logging platform of the SDK
// core's tests (its runtime module driving a real runtime bridge over a logging core), the Apple
// resources, an Apple camera module over the system's own video camera system, linked runtime,
// camera and tracking parameters, and the rendering module pair over the system. Plug-in modules
// that record their calls into one shared list.

#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/AppleCameraModuleInternal.h"
#include "platform/ios/rendering/AppleRenderingModuleInternal.h"
#include "platform/ios/rendering/iOSRenderingModule.h"
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/runtime/parameters/TrackingParametersInternal.h"
#include "sdk/runtime/plugins/MetalRenderingPluginModule.h"
#include "sdk/runtime/plugins/OpenGLESRenderingPluginModule.h"
#include "tests/sdk/runtime/platform/LoggingPlatform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovrix::test {

class RenderingSystemRig {
public:
    // Makes the video camera system, the camera module and the rendering modules (not connected).
    explicit RenderingSystemRig(std::shared_ptr<apple::RenderingSystemInternal> system);
    // Disconnects when connected.
    ~RenderingSystemRig();
    RenderingSystemRig(const RenderingSystemRig&) = delete;
    RenderingSystemRig& operator=(const RenderingSystemRig&) = delete;

    // The runtime module gets the bridge; the rendering module connects to it.
    void connect();
    void disconnect();
    // The runtime module's tick, as a render loop drives it.
    void update() { component.runtime.update(); }
    void draw() { component.runtime.draw(); }
    void setSurface(sdk::Size<int> size) { bridge.getInternalRuntimeParameters().setSurfaceSize(size); }
    // An RGBA frame of one grey, of `size`, as frame 1 of a camera-frame input plug-in: into the
    // system's ring, processed, and drawn through an input-plug-in data source. Needs connect.
    void useInputPluginFrame(sdk::Size<int> size, std::uint8_t grey);

    sdk::test::CallLog log;
    sdk::test::LoggingComponent component{log};
    sdk::test::LoggingCore core{log};
    universal_sdk::PlatformRuntimeInterface bridge{component, core};
    apple::AppleSystemResourceManager manager;
    universal_sdk::CameraParametersInternal cameraInternal;
    universal_sdk::TrackingParametersInternal trackingInternal;
    sdk::TrackingParameters tracking;
    std::shared_ptr<apple::RenderingSystemInternal> system;
    std::shared_ptr<OXVideoCameraSystem> videoCameraSystem;
    std::unique_ptr<apple::AppleCameraModuleInternal> appleCamera;
    std::unique_ptr<apple::AppleRenderingModuleInternal> renderingInternal;
    std::unique_ptr<ios::iOSRenderingModule> rendering;

private:
    bool _connected = false;
};

// Appends "<name> start" and "<name> end" to the log at each pass; `onStart` runs first in the
// start call (with the module's objects for Metal).
class RecordingOpenGLESModule : public sdk::OpenGLESRenderingPluginModule {
public:
    RecordingOpenGLESModule(sdk::test::CallLog& log, std::string name) : _log(log), _name(std::move(name)) {}
    void startRender(sdk::RenderableCameraFrameBucket&) override;
    void endRender(sdk::RenderableCameraFrameBucket&) override { _log.add(_name + " end"); }
    std::function<void()> onStart;

private:
    sdk::test::CallLog& _log;
    const std::string _name;
};

class RecordingMetalModule : public sdk::MetalRenderingPluginModule {
public:
    RecordingMetalModule(sdk::test::CallLog& log, std::string name) : _log(log), _name(std::move(name)) {}
    void startRender(const sdk::MetalRenderingObjects& objects, sdk::RenderableCameraFrameBucket&) override;
    void endRender(const sdk::MetalRenderingObjects&, sdk::RenderableCameraFrameBucket&) override {
        _log.add(_name + " end");
    }
    std::function<void(const sdk::MetalRenderingObjects&)> onStart;

private:
    sdk::test::CallLog& _log;
    const std::string _name;
};

}  // namespace ovrix::test
