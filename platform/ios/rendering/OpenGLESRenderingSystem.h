#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"
#include "platform/ios/rendering/RenderingSystem.h"

#include <memory>

namespace ovrix::ios {
class OpenGLESRenderingSystemInternal;
}

namespace ovrix::sdk {

// The base of the two OpenGL ES facades: the OpenGL ES version the system draws with.
class OpenGLESRenderingSystem : public RenderingSystem {
public:
    explicit OpenGLESRenderingSystem(const std::shared_ptr<ios::OpenGLESRenderingSystemInternal>& system);

    // Whether an EAGL context of the version for `api` (OpenGL ES 3 for 1, else 2) can be made;
    // the context is discarded at once.
    static bool isAvailable(OpenGLESRenderingAPI api);
    // The system's API, fixed when it was made (also once the system is gone).
    OpenGLESRenderingAPI getOpenGLESRenderingAPI() const { return _api; }

private:
    const OpenGLESRenderingAPI _api;
};

}  // namespace ovrix::sdk
