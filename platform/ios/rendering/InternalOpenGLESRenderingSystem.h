#pragma once

#include "platform/ios/rendering/OpenGLESRenderingSystem.h"

#include <functional>
#include <memory>

class EAGLContext;
class OXEAGLView;
class UIImage;

namespace ovrix::ios {
class InternalOpenGLESRenderingSystemInternal;
}

namespace ovrix::sdk {

// The app's handle on an internal OpenGL ES rendering system: its frame rate, its view, its
// render target's context and images of its frames. Nothing (or nil) once the system is gone.
class InternalOpenGLESRenderingSystem : public OpenGLESRenderingSystem {
public:
    explicit InternalOpenGLESRenderingSystem(const std::shared_ptr<ios::InternalOpenGLESRenderingSystemInternal>& system);

    void setPreferredFramesPerSecond(unsigned framesPerSecond);
    std::shared_ptr<OXEAGLView> getEAGLView();
    std::shared_ptr<EAGLContext> getCurrentContext();
    // The handler is called once, on the render queue, with the next presented frame.
    void captureImage(std::function<void(UIImage*)> handler);

private:
    const std::weak_ptr<ios::InternalOpenGLESRenderingSystemInternal> _system;
};

}  // namespace ovrix::sdk
