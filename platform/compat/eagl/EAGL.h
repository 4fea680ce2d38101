#pragma once

// The OpenGL ES rendering contexts of the platform's drawing layer. A context is made for one API
// version and stands on an EGL OpenGL ES context of its own on the process's surfaceless display
// (Mesa answers OpenGL ES 3.2 for either version; the context keeps the version it was asked
// for). Contexts of one share group share textures, buffers and programs. Each thread has at most
// one current context; OpenGL ES calls on a thread go to that context. Holding a context by
// shared pointer stands for retaining it; the current context of a thread is retained until
// another one (or none) is made current there, or the thread ends.
//
// A context made by the constructor makes its EGL context when it first becomes current (making
// one costs Mesa milliseconds, and a sanitizer build a good part of a second, so contexts that are
// only passed around cost nothing); initWithAPI makes it at once. Where EGL or OpenGL ES is
// missing, or cannot make a context of the version, the context has no EGL context behind it and
// never becomes current, and initWithAPI answers nil.

#include "platform/compat/eagl/EAGLSharegroup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAEAGLLayer;

enum EAGLRenderingAPI : unsigned int {
    kEAGLRenderingAPIOpenGLES2 = 2,
    kEAGLRenderingAPIOpenGLES3 = 3,
};

class EAGLContext {
public:
    // A context in a share group of its own.
    explicit EAGLContext(EAGLRenderingAPI api);
    // A context in `sharegroup`'s share group; a new share group when it is null.
    EAGLContext(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup);
    ~EAGLContext();
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;

    // `initWithAPI:` and `initWithAPI:sharegroup:`: nil where no OpenGL ES context of that
    // version can be made.
    static std::shared_ptr<EAGLContext> initWithAPI(EAGLRenderingAPI api);
    static std::shared_ptr<EAGLContext> initWithAPI(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup);

    EAGLRenderingAPI getAPI() const { return _api; }
    const std::shared_ptr<EAGLSharegroup>& getSharegroup() const { return _sharegroup; }

    // The calling thread's current context, or null.
    static std::shared_ptr<EAGLContext> currentContext();
    // Makes `context` (null for none) current on the calling thread, releasing the one that was
    // current there. False, with the thread's current context unchanged, for a context that is
    // current on another thread or has no OpenGL ES context behind it.
    static bool setCurrentContext(std::shared_ptr<EAGLContext> context);

    // renderbufferStorage:fromDrawable: (target GL_RENDERBUFFER): gives the renderbuffer bound in
    // this context, which must be current on the calling thread, RGBA8 storage of the layer's
    // bounds times its contents scale, and ties it to the layer; a null layer unties it. False
    // for another target, no bound renderbuffer, a layer without pixels or a failed allocation.
    bool renderbufferStorage(unsigned int target, const std::shared_ptr<CAEAGLLayer>& drawable);
    // presentRenderbuffer: (target GL_RENDERBUFFER): shows the bound renderbuffer in the layer it
    // is tied to (its pixels are read back into the layer). False when it is tied to none.
    bool presentRenderbuffer(unsigned int target);

private:
    // The EGL context and its surface, made at the first call; false where there is none.
    bool eglHandles(void*& context, void*& surface);

    const EAGLRenderingAPI _api;
    const std::shared_ptr<EAGLSharegroup> _sharegroup;
    // Whether an EGL context may still be made: the version was available when the context was
    // made, and no attempt has been made yet.
    bool _makeable;
    // The EGL context and, where the display cannot go without one, its 1 x 1 pbuffer surface
    // (EGL's handles; null when there is none). Under the share group's mutex.
    void* _eglContext = nullptr;
    void* _eglSurface = nullptr;
    // The drawable tie and what a present reuses; touched only where the context is current.
    std::weak_ptr<CAEAGLLayer> _drawable;
    unsigned int _drawableRenderbuffer = 0;
    unsigned int _readFramebuffer = 0;
    std::vector<uint8_t> _readBack;
};

namespace ovrix::compat {

// Whether EAGL contexts of `api` can be made (they can at start, where EGL can make them); a
// test that makes a version unavailable makes it available again.
void setEAGLRenderingAPIAvailable(EAGLRenderingAPI api, bool available);

// Why no EAGL context can be made in this process (EGL or OpenGL ES missing, no display, no
// configuration); empty where they can.
std::string eaglUnavailableReason();

}  // namespace ovrix::compat
