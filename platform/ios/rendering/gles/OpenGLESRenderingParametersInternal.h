#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"
#include "platform/ios/camera/textures/frames/RenderingParametersInternal.h"

#include <functional>
#include <memory>
#include <unordered_map>

class EAGLContext;

namespace ovrix::ios {

// The OpenGL ES settings of an OpenGL ES rendering system: the OpenGL ES version (which sets the
// active rendering API of its rendering parameters), the EAGL context the camera path draws in and
// the handlers that hear when that context changes. No lock: the rendering system changes and
// reads it on the thread that does its OpenGL ES work (the app's render thread for external
// rendering).
class OpenGLESRenderingParametersInternal {
public:
    using EAGLContextChangedHandler = std::function<void(std::shared_ptr<EAGLContext>)>;

    explicit OpenGLESRenderingParametersInternal(ovrix::sdk::OpenGLESRenderingAPI api);

    universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() { return _renderingParameters; }
    const universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() const {
        return _renderingParameters;
    }

    // Also sets the active rendering API: OpenGL ES 2 for API 0, OpenGL ES 3 for any other value.
    void setOpenGLESRenderingAPI(ovrix::sdk::OpenGLESRenderingAPI api);
    ovrix::sdk::OpenGLESRenderingAPI getOpenGLESRenderingAPI() const { return _api; }
    // The rendering API of an OpenGL ES API: OpenGL ES 2 for 0, OpenGL ES 3 for any other value.
    ovrix::sdk::RenderingAPI convertOpenGLESRenderingAPI(ovrix::sdk::OpenGLESRenderingAPI api) const;

    // Keeps the context, then calls every handler once with it (the same context set twice calls
    // them twice). The handlers called are those registered when the call begins, so a handler
    // may add or remove handlers, itself included.
    void setEAGLContext(std::shared_ptr<EAGLContext> context);
    const std::shared_ptr<EAGLContext>& getEAGLContext() const { return _context; }

    // Registers `handler` under the caller's `id`; an id already registered keeps its handler and
    // the new one is dropped.
    void addEAGLContextChangedHandler(unsigned long id, EAGLContextChangedHandler handler);
    // Removes the handler under `id`, if any.
    void removeEAGLContextChangedHandler(unsigned long id);

private:
    universal_sdk::RenderingParametersInternal _renderingParameters;
    ovrix::sdk::OpenGLESRenderingAPI _api;
    std::shared_ptr<EAGLContext> _context;
    std::unordered_map<unsigned long, EAGLContextChangedHandler> _handlers;
};

}  // namespace ovrix::ios
