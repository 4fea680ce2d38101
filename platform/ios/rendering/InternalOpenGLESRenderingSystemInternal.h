#pragma once

// The OpenGL ES rendering system with a render loop of its own: it draws into an OXEAGLView's
// layer through an OXOpenGLESRenderTarget, on the render queue with the target's context
// current, and calls the app's update and draw handlers every frame. The video camera system
// uploads in the target's camera context, which shares the target's share group.

#include "platform/ios/rendering/InternalOpenGLESRenderingDataSource.h"
#include "platform/ios/rendering/OpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"

#include <functional>
#include <memory>

class EAGLContext;
class OXEAGLView;
class UIImage;

namespace ovrix::ios {

class InternalOpenGLESRenderer;

class InternalOpenGLESRenderingSystemInternal : public OpenGLESRenderingSystemInternal {
public:
    // The data source must be given (std::invalid_argument otherwise).
    InternalOpenGLESRenderingSystemInternal(sdk::OpenGLESRenderingAPI api, unsigned preferredFramesPerSecond,
                                            std::shared_ptr<sdk::InternalOpenGLESRenderingDataSource> dataSource);
    ~InternalOpenGLESRenderingSystemInternal() override;

    universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() override {
        return _parameters.getRenderingParametersInternal();
    }
    OpenGLESRenderingParametersInternal& getOpenGLESRenderingParametersInternal() override { return _parameters; }
    void connect(sdk::OvrixPlatformComponent& component, apple::AppleSystemResourceManager& manager,
                 apple::AppleCameraModuleInternal& appleCamera, sdk::CameraParameters& camera,
                 sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) override;
    // The renderer's (nothing before connect; start then succeeds with nothing to run).
    sdk::CallStatus start() override;
    void resume() override;
    // From the driver's frame on the render queue: the camera image for the processed frame id
    // into the target's framebuffer, then the plug-in modules' pass.
    void render() override;
    void suspend() override;
    // The frame in flight finished, the camera image's OpenGL ES objects are deleted in the render
    // target's context, then the render loop stops (and the target drops its contexts).
    void stop() override;

    std::shared_ptr<InternalOpenGLESRenderer> getRenderer() const { return _renderer; }
    void setPreferredFramesPerSecond(unsigned framesPerSecond);
    // Nil before connect.
    std::shared_ptr<OXEAGLView> getEAGLView();
    std::shared_ptr<EAGLContext> getCurrentContext();
    void captureImage(std::function<void(UIImage*)> handler);

private:
    const std::shared_ptr<sdk::InternalOpenGLESRenderingDataSource> _dataSource;
    OpenGLESRenderingParametersInternal _parameters;
    std::shared_ptr<InternalOpenGLESRenderer> _renderer;
};

}  // namespace ovrix::ios
