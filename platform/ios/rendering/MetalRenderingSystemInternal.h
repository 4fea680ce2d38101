#pragma once

// What the two Metal rendering systems share: the Metal rendering context (made anew at every
// connect), the camera-frame renderer that encodes the camera image into the context's current
// encoder, the Metal video camera system of the built-in camera and the Metal rendering plug-in
// modules, encoded after the camera image in the order they were added.

#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/ios/rendering/RenderingPluginModuleSet.h"
#include "platform/ios/rendering/RenderingSystemInternal.h"

#include <memory>

class OXVideoCameraSystemMetal;
class OXVideoCameraSystemMetalConnector;

namespace ovrix::sdk {
class MetalRenderingContext;
}

namespace ovrix::apple {

class MetalCameraFrameRenderer;

class MetalRenderingSystemInternal : public RenderingSystemInternal {
public:
    MetalRenderingSystemInternal();
    ~MetalRenderingSystemInternal() override;

    std::shared_ptr<OXVideoCameraSystem> createVideoCameraSystem(AppleSystemResourceManager& manager) override;
    // On the context's device (none before the first connect).
    std::shared_ptr<universal_sdk::ManagedCameraFrameConverter> createManagedCameraFrameConverter() override;
    std::unique_ptr<universal_sdk::CameraFrameRendererDataSource> createDefaultCameraFrameRendererDataSource(
        sdk::RuntimeParameters& runtime, sdk::CameraParameters& camera) override;
    universal_sdk::CameraFrameRenderer* getCameraFrameRenderer() override;
    // The camera-frame renderer lets go of its data source.
    void disconnect() override;
    sdk::CallStatus start() override { return sdk::CallStatus::Success(); }
    // The camera image for the processed frame id, then the plug-in modules' pass with the
    // context's device, encoder and pixel format. Nothing before connect.
    void render() override;
    void stop() override {}
    void addMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module) override;
    void removeMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module) override;

    std::shared_ptr<OXVideoCameraSystemMetal> getVideoCameraSystem() const;
    // Null before the first connect.
    sdk::MetalRenderingContext* getMetalRenderingContext() { return _context.get(); }
    bool hasMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module) const {
        return _modules.contains(module);
    }

protected:
    // A new context over the device, queue and format, a new camera-frame renderer over it with a
    // storage data source, and the parameters kept for the render.
    void connectCameraFrameRendering(std::shared_ptr<MTLDevice> device, std::shared_ptr<MTLCommandQueue> queue,
                                     MTLPixelFormat pixelFormat, sdk::RuntimeParameters& runtime,
                                     sdk::CameraParameters& camera, sdk::TrackingParameters& tracking);

private:
    std::unique_ptr<sdk::MetalRenderingContext> _context;
    std::unique_ptr<MetalCameraFrameRenderer> _cameraFrameRenderer;
    std::shared_ptr<OXVideoCameraSystemMetalConnector> _videoCameraSystemConnector;
    std::shared_ptr<OXVideoCameraSystemMetal> _videoCameraSystem;
    sdk::TrackingParameters* _tracking = nullptr;
    RenderingPluginModuleSet<sdk::MetalRenderingPluginModule> _modules;
};

}  // namespace ovrix::apple
