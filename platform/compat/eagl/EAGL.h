#pragma once

// The OpenGL ES rendering contexts of the platform's drawing layer, shaped like the calls the
// engine plug-in's OpenGL ES graphics module makes on the device: a context is made for one
// API version, and each thread has at most one current context. Holding a context by shared
// pointer stands for retaining it; the current context of a thread is retained until another
// one (or none) is made current there. No GL state is behind a context here.

#include <memory>

enum EAGLRenderingAPI : unsigned int {
    kEAGLRenderingAPIOpenGLES2 = 2,
    kEAGLRenderingAPIOpenGLES3 = 3,
};

class EAGLContext {
public:
    explicit EAGLContext(EAGLRenderingAPI api) : _api(api) {}
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;

    EAGLRenderingAPI getAPI() const { return _api; }

    // The calling thread's current context, or null.
    static std::shared_ptr<EAGLContext> currentContext();
    // Makes `context` (null for none) current on the calling thread, releasing the one that
    // was current there.
    static void setCurrentContext(std::shared_ptr<EAGLContext> context);

private:
    const EAGLRenderingAPI _api;
};
