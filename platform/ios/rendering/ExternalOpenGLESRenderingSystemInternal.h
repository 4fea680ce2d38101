#pragma once

// The OpenGL ES rendering system of an app with its own OpenGL ES render loop. The app calls the
// update and draw handlers it hands out on its render thread, in its current context; the draw
// puts the camera image into the framebuffer the app has bound (destination 0, and any value but
// 1) or, through a framebuffer of the system's own in the data source's camera-to-texture
// context, into the app's texture (destination 1), then runs the plug-in modules' pass in the
// app's context. The app's OpenGL ES state and current context are as before every draw.
//
// The handed-out handlers hold the system weakly: once it is gone, or while it is not connected,
// they do nothing.

#include "platform/ios/rendering/ExternalOpenGLESRenderingDataSource.h"
#include "platform/ios/rendering/OpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/gles/ExternalOpenGLESRenderingParametersInternal.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ovrix::ios {

class ExternalOpenGLESRenderer;

class ExternalOpenGLESRenderingSystemInternal : public OpenGLESRenderingSystemInternal {
public:
    static constexpr float kTextureClearColor[4] = {1.0f, 0.587f, 0.17f, 1.0f};

    // The data source must be given (std::invalid_argument otherwise).
    ExternalOpenGLESRenderingSystemInternal(sdk::OpenGLESRenderingAPI api,
                                            std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> dataSource);
    ~ExternalOpenGLESRenderingSystemInternal() override;

    universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() override {
        return _parameters.getRenderingParametersInternal();
    }
    OpenGLESRenderingParametersInternal& getOpenGLESRenderingParametersInternal() override { return _parameters; }
    // The base's connect, the renderer, and the video camera system's camera context: one of the
    // system's own in the share group of the data source's camera context.
    void connect(sdk::OvrixPlatformComponent& component, apple::AppleSystemResourceManager& manager,
                 apple::AppleCameraModuleInternal& appleCamera, sdk::CameraParameters& camera,
                 sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) override;
    void resume() override {}
    void suspend() override {}
    void render() override;
    // Deletes the camera image's OpenGL ES objects in the data source's camera context (on the
    // stopping thread, that context put back afterwards) and the camera-to-texture framebuffer.
    void stop() override;

    ExternalOpenGLESRenderingParametersInternal& getExternalOpenGLESRenderingParametersInternal() {
        return _parameters;
    }
    std::weak_ptr<ExternalOpenGLESRenderer> getRenderer() const { return _renderer; }
    std::function<void()> getExternalUpdateHandler();
    std::function<void()> getExternalDrawHandler();
    void setRenderDestination(sdk::ExternalOpenGLESRenderDestination destination);
    // The app's context is about to go: the camera image's objects are deleted in it (current on
    // the calling thread) and the video camera system lets go of its OpenGL ES resources.
    void currentContextDies();
    // The data source's context for the destination becomes the parameters' context (their
    // handlers hear it) and the video camera system builds its resources again.
    void newContextAvailable();
    void storeCameraFrameRenderingOpenGLStates() { stateRestorationHelper().storeCameraFrameRenderingOpenGLStates(); }
    void loadCameraFrameRenderingOpenGLStates() { stateRestorationHelper().loadCameraFrameRenderingOpenGLStates(); }
    // The camera-to-texture framebuffer (0 when none).
    uint32_t getCameraToTextureFramebuffer() const { return _framebuffer; }

private:
    // Destination 1's first part, in the camera-to-texture context; false when the frame ends
    // there (the framebuffer was not complete).
    bool renderCameraFrameIntoTexture();
    void deleteCameraToTextureFramebuffer();

    const std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> _dataSource;
    ExternalOpenGLESRenderingParametersInternal _parameters;
    std::shared_ptr<ExternalOpenGLESRenderer> _renderer;
    uint32_t _framebuffer = 0;
};

}  // namespace ovrix::ios
