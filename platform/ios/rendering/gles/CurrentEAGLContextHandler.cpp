/*
 * Records the current context once and compares against it at both ends, so a scope over the
 * current context switches nothing.
 */
#include "platform/ios/rendering/gles/CurrentEAGLContextHandler.h"

#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"

#include <utility>

namespace ovrix::apple {

CurrentEAGLContextHandler::CurrentEAGLContextHandler(std::shared_ptr<EAGLContext> context, bool flushPreviousContext)
    : _previousContext(EAGLContext::currentContext()) {
    if (_previousContext == context) {
        return;
    }
    if (_previousContext && flushPreviousContext) {
        ovrix::compat::gles().glFlush();
    }
    EAGLContext::setCurrentContext(std::move(context));
}

CurrentEAGLContextHandler::~CurrentEAGLContextHandler() {
    // If the previous context is already current again when the scope ends, nothing is flushed or
    // reset.
    if (EAGLContext::currentContext() == _previousContext) {
        return;
    }
    ovrix::compat::gles().glFlush();
    EAGLContext::setCurrentContext(_previousContext);
}

}  // namespace ovrix::apple
