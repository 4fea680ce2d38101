#pragma once

// The render loop of an internal OpenGL ES rendering system over an OXOpenGLESRenderTarget of the
// parameters' OpenGL ES version. Each frame while resumed: the core's update, the app's update
// handler, the core's draw (the camera image and the plug-in modules), the app's draw handler
// with the display link's timestamp and duration. An empty app handler is skipped.

#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"
#include "platform/ios/rendering/InternalRenderer.h"

#include <functional>
#include <memory>

class OXEAGLView;
class OXOpenGLESRenderTarget;

namespace ovrix::ios {

class OpenGLESRenderingParametersInternal;

class InternalOpenGLESRenderer final : public apple::InternalRenderer {
public:
    using UpdateHandler = std::function<void()>;
    using DrawHandler = std::function<void(double, double)>;

    InternalOpenGLESRenderer(sdk::OvrixPlatformComponent& component, apple::AppleSystemResourceManager& manager,
                             OpenGLESRenderingParametersInternal& parameters, UpdateHandler updateHandler,
                             DrawHandler drawHandler);
    // Stops the render loop before the frame block's objects go.
    ~InternalOpenGLESRenderer() override;

    // Made and given the renderer on the first call; the same view afterwards.
    std::shared_ptr<OXEAGLView> getEAGLView();
    const std::shared_ptr<OXOpenGLESRenderTarget>& getOpenGLESRenderTarget() const { return _renderTarget; }
    // EAGL's OpenGL ES 3 for API 1, else OpenGL ES 2.
    static EAGLRenderingAPI convertToEAGLRenderingAPI(sdk::OpenGLESRenderingAPI api);

protected:
    void renderFrame(const CADisplayLink& displayLink) override;

private:
    InternalOpenGLESRenderer(sdk::OvrixPlatformComponent& component, apple::AppleSystemResourceManager& manager,
                             UpdateHandler updateHandler, DrawHandler drawHandler,
                             std::shared_ptr<OXOpenGLESRenderTarget> renderTarget);

    const UpdateHandler _updateHandler;
    const DrawHandler _drawHandler;
    const std::shared_ptr<OXOpenGLESRenderTarget> _renderTarget;
    std::shared_ptr<OXEAGLView> _eaglView;
};

}  // namespace ovrix::ios
