#pragma once

#include <memory>

class EAGLContext;

namespace ovrix::apple {

// Makes an EAGL context current on the calling thread for one scope and puts back the context that
// was current before (none if none was). Entering flushes the previous context when asked to;
// leaving flushes the scope's context. A scope over the context that is current already changes
// and flushes nothing.
class CurrentEAGLContextHandler {
public:
    CurrentEAGLContextHandler(std::shared_ptr<EAGLContext> context, bool flushPreviousContext);
    ~CurrentEAGLContextHandler();
    CurrentEAGLContextHandler(const CurrentEAGLContextHandler&) = delete;
    CurrentEAGLContextHandler& operator=(const CurrentEAGLContextHandler&) = delete;

private:
    const std::shared_ptr<EAGLContext> _previousContext;
};

}  // namespace ovrix::apple
