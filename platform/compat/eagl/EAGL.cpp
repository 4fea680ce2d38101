#include "platform/compat/eagl/EAGL.h"

#include <utility>

namespace {

// Released when the thread ends, as the platform does with a thread's current context.
thread_local std::shared_ptr<EAGLContext> currentOfThisThread;

}  // namespace

std::shared_ptr<EAGLContext> EAGLContext::currentContext() {
    return currentOfThisThread;
}

void EAGLContext::setCurrentContext(std::shared_ptr<EAGLContext> context) {
    currentOfThisThread = std::move(context);
}
