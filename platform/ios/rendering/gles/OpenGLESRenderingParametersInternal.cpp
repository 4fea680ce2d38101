/*
 * Holds the OpenGL ES version of a rendering system and keeps the active rendering API of its
 * rendering parameters in step with it. It also passes each new EAGL context to the handlers
 * registered by id.
 */
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"

#include <utility>
#include <vector>

namespace ovrix::ios {

OpenGLESRenderingParametersInternal::OpenGLESRenderingParametersInternal(ovrix::sdk::OpenGLESRenderingAPI api) {
    _handlers.max_load_factor(1.0f);
    setOpenGLESRenderingAPI(api);
}

void OpenGLESRenderingParametersInternal::setOpenGLESRenderingAPI(ovrix::sdk::OpenGLESRenderingAPI api) {
    _api = api;
    // Both values change together, so after construction the rendering parameters never report an
    // API other than the one that follows from _api.
    _renderingParameters.setActiveRenderingAPI(convertOpenGLESRenderingAPI(api));
}

ovrix::sdk::RenderingAPI OpenGLESRenderingParametersInternal::convertOpenGLESRenderingAPI(
    ovrix::sdk::OpenGLESRenderingAPI api) const {
    return api != ovrix::sdk::OpenGLESRenderingAPI::OpenGLES2 ? ovrix::sdk::RenderingAPI::OpenGLES3
                                                                : ovrix::sdk::RenderingAPI::OpenGLES2;
}

void OpenGLESRenderingParametersInternal::setEAGLContext(std::shared_ptr<EAGLContext> context) {
    _context = context;
    // Handlers are copied out first because a handler that erased from the map during the loop
    // would invalidate the loop's iterator. The calls follow the map's order, which is
    // unspecified.
    std::vector<EAGLContextChangedHandler> handlers;
    handlers.reserve(_handlers.size());
    for (const auto& entry : _handlers) {
        handlers.push_back(entry.second);
    }
    for (const EAGLContextChangedHandler& handler : handlers) {
        handler(context);
    }
}

void OpenGLESRenderingParametersInternal::addEAGLContextChangedHandler(unsigned long id,
                                                                       EAGLContextChangedHandler handler) {
    _handlers.emplace(id, std::move(handler));
}

void OpenGLESRenderingParametersInternal::removeEAGLContextChangedHandler(unsigned long id) {
    _handlers.erase(id);
}

}  // namespace ovrix::ios
