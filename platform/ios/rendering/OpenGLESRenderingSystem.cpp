/*
 * Keeps only the internal system's OpenGL ES API and checks whether a context of a given version
 * can be created.
 */
#include "platform/ios/rendering/OpenGLESRenderingSystem.h"

#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/rendering/InternalOpenGLESRenderer.h"
#include "platform/ios/rendering/OpenGLESRenderingSystemInternal.h"

namespace ovrix::sdk {

OpenGLESRenderingSystem::OpenGLESRenderingSystem(const std::shared_ptr<ios::OpenGLESRenderingSystemInternal>& system)
    : _api(system->getOpenGLESRenderingAPI()) {}

bool OpenGLESRenderingSystem::isAvailable(OpenGLESRenderingAPI api) {
    // A null context counts as unavailable.
    return EAGLContext::initWithAPI(ios::InternalOpenGLESRenderer::convertToEAGLRenderingAPI(api)) != nullptr;
}

}  // namespace ovrix::sdk
