#pragma once

// What the two OpenGL ES rendering systems share: the camera-frame renderer (made anew at every
// connect, over a data source of the OpenGL ES video camera system's storage), the video camera
// system with its context connector, the OpenGL ES rendering plug-in modules and the saving of
// the OpenGL ES state around the plug-in pass. The rendering API is OpenGL ES 3 for OpenGL ES API
// 1 and any value but 0, else OpenGL ES 2.

#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"
#include "platform/ios/camera/textures/frames/OpenGLStateRestorationHelper.h"
#include "platform/ios/rendering/RenderingPluginModuleSet.h"
#include "platform/ios/rendering/RenderingSystemInternal.h"

#include <memory>

class OXVideoCameraSystemOpenGLES;
class OXVideoCameraSystemOpenGLESConnector;

namespace ovrix::universal_sdk {
class OpenGLESCameraFrameRenderer;
}

namespace ovrix::ios {

class OpenGLESRenderingParametersInternal;

class OpenGLESRenderingSystemInternal : public apple::RenderingSystemInternal {
public:
    explicit OpenGLESRenderingSystemInternal(sdk::OpenGLESRenderingAPI api);
    ~OpenGLESRenderingSystemInternal() override;

    std::shared_ptr<OXVideoCameraSystem> createVideoCameraSystem(apple::AppleSystemResourceManager& manager) override;
    std::shared_ptr<universal_sdk::ManagedCameraFrameConverter> createManagedCameraFrameConverter() override;
    std::unique_ptr<universal_sdk::CameraFrameRendererDataSource> createDefaultCameraFrameRendererDataSource(
        sdk::RuntimeParameters& runtime, sdk::CameraParameters& camera) override;
    universal_sdk::CameraFrameRenderer* getCameraFrameRenderer() override;
    // Keeps the parameters and makes a new camera-frame renderer over a storage data source.
    void connect(sdk::OvrixPlatformComponent& component, apple::AppleSystemResourceManager& manager,
                 apple::AppleCameraModuleInternal& appleCamera, sdk::CameraParameters& camera,
                 sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) override;
    void disconnect() override;
    sdk::CallStatus start() override { return sdk::CallStatus::Success(); }
    void render() override {}
    void stop() override {}
    void addOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule* module) override;
    void removeOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule* module) override;
    virtual OpenGLESRenderingParametersInternal& getOpenGLESRenderingParametersInternal() = 0;

    sdk::OpenGLESRenderingAPI getOpenGLESRenderingAPI();
    std::shared_ptr<OXVideoCameraSystemOpenGLES> getVideoCameraSystem() const { return _videoCameraSystem; }
    static sdk::RenderingAPI convertOpenGLESRenderingAPI(sdk::OpenGLESRenderingAPI api);
    bool hasOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule* module) const {
        return _modules.contains(module);
    }

protected:
    universal_sdk::OpenGLESCameraFrameRenderer* cameraFrameRenderer() { return _cameraFrameRenderer.get(); }
    const std::shared_ptr<OXVideoCameraSystemOpenGLESConnector>& videoCameraSystemConnector() const {
        return _videoCameraSystemConnector;
    }
    // The processed frame id (-1 before connect).
    long processedFrameId() const;
    sdk::RuntimeParameters* runtimeParameters() const { return _runtime; }
    // With the OpenGL ES state saved around it: the plug-in modules' startRender pass, then their
    // endRender pass, over the input-plug-in ring.
    void renderPluginModules();
    universal_sdk::OpenGLStateRestorationHelper& stateRestorationHelper() { return _stateRestorationHelper; }

private:
    sdk::RuntimeParameters* _runtime = nullptr;
    sdk::TrackingParameters* _tracking = nullptr;
    std::unique_ptr<universal_sdk::OpenGLESCameraFrameRenderer> _cameraFrameRenderer;
    std::shared_ptr<OXVideoCameraSystemOpenGLESConnector> _videoCameraSystemConnector;
    std::shared_ptr<OXVideoCameraSystemOpenGLES> _videoCameraSystem;
    apple::RenderingPluginModuleSet<sdk::OpenGLESRenderingPluginModule> _modules;
    universal_sdk::OpenGLStateRestorationHelper _stateRestorationHelper;
};

}  // namespace ovrix::ios
