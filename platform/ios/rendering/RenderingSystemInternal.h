#pragma once

// The one rendering system of a platform component: internal or external, Metal or OpenGL ES.
// It draws the camera image and the rendering plug-in modules once per tick (`render`), keeps
// the ring of managed camera frames that a camera-frame input plug-in delivers, and is started,
// resumed, suspended and stopped by the platform's rendering module.
//
// Threads: construction, connect, start, resume, suspend, stop and disconnect on the thread that
// makes, starts, stops or destroys the SDK; `render` on the update thread. Plug-in modules may be
// added and removed from any thread (the concrete systems keep them under a lock of their own).

#include "common/core/CallStatus.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/platform/RenderingAPI.h"

#include <atomic>
#include <memory>

class OXVideoCameraSystem;

namespace ovrix::sdk {
class CameraParameters;
class MetalRenderingPluginModule;
class OpenGLESRenderingPluginModule;
class OvrixPlatformComponent;
class RuntimeParameters;
class TrackingParameters;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {
class CameraFrameRenderer;
class CameraFrameRendererDataSource;
class ManagedCameraFrameConverter;
class ManagedCameraFrameDataSource;
class RenderingParametersInternal;
}  // namespace ovrix::universal_sdk

namespace ovrix::apple {

class AppleCameraModuleInternal;
class AppleSystemResourceManager;

class RenderingSystemInternal : public std::enable_shared_from_this<RenderingSystemInternal> {
public:
    static constexpr unsigned long kInputPluginRingBufferCapacity = 5;
    static constexpr char kRenderingPluginModuleMismatchMessage[] =
        "This method is not supposed to be called. You tried to add a RenderingPluginModule to a "
        "RenderingSystemInternal of which the rendering APIs do not match. Or, you forgot to override the "
        "method in the derived class, causing this base class implementation to be called.";

    explicit RenderingSystemInternal(sdk::RenderingAPI renderingAPI);
    virtual ~RenderingSystemInternal();
    RenderingSystemInternal(const RenderingSystemInternal&) = delete;
    RenderingSystemInternal& operator=(const RenderingSystemInternal&) = delete;

    virtual universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() = 0;
    // Makes and keeps the video camera system of the built-in camera (replacing an earlier one).
    virtual std::shared_ptr<OXVideoCameraSystem> createVideoCameraSystem(AppleSystemResourceManager& manager) = 0;
    virtual std::shared_ptr<universal_sdk::ManagedCameraFrameConverter> createManagedCameraFrameConverter() = 0;
    // A data source over the video camera system's camera-frame storage (none before the video
    // camera system exists: the source then gives no frame).
    virtual std::unique_ptr<universal_sdk::CameraFrameRendererDataSource> createDefaultCameraFrameRendererDataSource(
        sdk::RuntimeParameters& runtime, sdk::CameraParameters& camera) = 0;
    // Null before the first connect.
    virtual universal_sdk::CameraFrameRenderer* getCameraFrameRenderer() = 0;
    virtual void connect(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                         AppleCameraModuleInternal& appleCamera, sdk::CameraParameters& camera,
                         sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) = 0;
    virtual void disconnect() = 0;
    virtual sdk::CallStatus start() = 0;
    virtual void resume() = 0;
    virtual void render() = 0;
    virtual void suspend() = 0;
    virtual void stop() = 0;
    // Each raises std::logic_error with kRenderingPluginModuleMismatchMessage; a system
    // overrides the pair of its own API.
    virtual void addOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule* module);
    virtual void addMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module);
    virtual void removeOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule* module);
    virtual void removeMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module);

    sdk::RenderingAPI getRenderingAPI() const { return _renderingAPI; }
    // A data source over the ring with a new converter, which becomes the system's; the source
    // keeps its own converter alive, so an earlier source stays usable until it is destroyed.
    std::unique_ptr<universal_sdk::ManagedCameraFrameDataSource> createCameraFrameInputPluginModuleDataSource(
        sdk::RuntimeParameters& runtime, sdk::CameraParameters& camera);
    universal_sdk::ManagedCameraFrameRingBuffer& getInputPluginCameraFrameRingBuffer() { return _ringBuffer; }
    // The converter made last; null before the first input-plug-in data source.
    const std::shared_ptr<universal_sdk::ManagedCameraFrameConverter>& getManagedCameraFrameConverter() const {
        return _converter;
    }
    // From the end of connect to the start of disconnect: the handlers a system hands out do
    // nothing outside.
    bool isConnected() const { return _connected.load(); }

protected:
    void setConnected(bool connected) { _connected.store(connected); }

private:
    const sdk::RenderingAPI _renderingAPI;
    universal_sdk::ManagedCameraFrameRingBuffer _ringBuffer{kInputPluginRingBufferCapacity};
    std::shared_ptr<universal_sdk::ManagedCameraFrameConverter> _converter;
    std::atomic<bool> _connected{false};
};

}  // namespace ovrix::apple
