#pragma once

#include "platform/ios/camera/textures/frames/RenderingParameters.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"

#include <utility>

namespace ovrix::ios {

// The public view of an OpenGL ES rendering system's parameters: the rendering parameters (API
// and preferred frame rate), the EAGL context the camera path draws in and its change handlers.
class OpenGLESRenderingParameters : public ovrix::sdk::RenderingParameters {
public:
    explicit OpenGLESRenderingParameters(OpenGLESRenderingParametersInternal& internal)
        : ovrix::sdk::RenderingParameters(internal.getRenderingParametersInternal()), _internal(internal) {}

    const std::shared_ptr<EAGLContext>& getEAGLContext() const { return _internal.getEAGLContext(); }
    void addEAGLContextChangedHandler(unsigned long id,
                                      OpenGLESRenderingParametersInternal::EAGLContextChangedHandler handler) {
        _internal.addEAGLContextChangedHandler(id, std::move(handler));
    }
    void removeEAGLContextChangedHandler(unsigned long id) { _internal.removeEAGLContextChangedHandler(id); }

private:
    OpenGLESRenderingParametersInternal& _internal;
};

}  // namespace ovrix::ios
