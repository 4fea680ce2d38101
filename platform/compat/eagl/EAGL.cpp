/*
 * EAGL contexts over EGL: the first time its handles are asked for, a context makes one EGL
 * context through its sharegroup, plus a 1x1 pbuffer surface when the display is not surfaceless.
 * initWithAPI forces that creation and gives null when it fails. setCurrentContext binds the
 * handles on the calling thread and keeps the context in a thread-local record, whose destructor
 * unbinds and releases the thread when it ends. EGL calls are made under glesMutex; eglHandles
 * takes it inside the sharegroup's lock.
 */
#include "platform/compat/eagl/EAGL.h"

#include "platform/compat/eagl/EaglDisplay.h"

#include <atomic>
#include <utility>

using ovrix::compat::EaglDisplay;
using ovrix::compat::glesMutex;

namespace {

// Read when a context is constructed; a later change does not affect contexts that already exist.
std::atomic<bool> openGLES2Available{true};
std::atomic<bool> openGLES3Available{true};

bool apiAvailable(EAGLRenderingAPI api) {
    switch (api) {
    case kEAGLRenderingAPIOpenGLES2:
        return openGLES2Available.load();
    case kEAGLRenderingAPIOpenGLES3:
        return openGLES3Available.load();
    }
    // Any other value reads as unavailable.
    return false;
}

// A thread's current context. When the thread ends its EGL context is let go there, as the
// platform does, so that the context can become current on another thread and be destroyed.
struct ThreadCurrent {
    std::shared_ptr<EAGLContext> context;
    // Whether setCurrentContext left an EGL context bound on this thread, so teardown knows there
    // is something to unbind.
    bool bound = false;

    ~ThreadCurrent() {
        if (bound) {
            const EaglDisplay& egl = EaglDisplay::shared();
            const std::lock_guard<std::recursive_mutex> lock(glesMutex());
            egl.api->MakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            egl.api->ReleaseThread();
        }
    }
};

thread_local ThreadCurrent currentOfThisThread;

}  // namespace

EAGLContext::EAGLContext(EAGLRenderingAPI api) : EAGLContext(api, nullptr) {}

EAGLContext::EAGLContext(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup)
    : _api(api),
      _sharegroup(sharegroup ? std::move(sharegroup) : std::make_shared<EAGLSharegroup>()),
      _makeable(apiAvailable(api)) {}

bool EAGLContext::eglHandles(void*& context, void*& surface) {
    const std::lock_guard<std::mutex> lock(_sharegroup->_mutex);
    // _makeable is cleared before the attempt, so creation is tried at most once; after a failure
    // every call returns false at once.
    if (_eglContext == nullptr && _makeable) {
        _makeable = false;
        _eglContext = _sharegroup->makeContext(static_cast<unsigned int>(_api));
        const EaglDisplay& egl = EaglDisplay::shared();
        if (_eglContext != nullptr && !egl.surfaceless) {
            const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            const std::lock_guard<std::recursive_mutex> eglLock(glesMutex());
            _eglSurface = egl.api->CreatePbufferSurface(egl.display, egl.config, size);
            // Without a surface the context cannot be bound, so it goes back to the sharegroup and
            // this EAGL context stays unusable.
            if (_eglSurface == EGL_NO_SURFACE) {
                _sharegroup->releaseContext(_eglContext);
                _eglContext = nullptr;
            }
        }
    }
    context = _eglContext;
    surface = _eglSurface;
    return _eglContext != nullptr;
}

EAGLContext::~EAGLContext() {
    if (_eglSurface != nullptr) {
        const EaglDisplay& egl = EaglDisplay::shared();
        const std::lock_guard<std::recursive_mutex> lock(glesMutex());
        egl.api->DestroySurface(egl.display, _eglSurface);
    }
    // The context goes back to its sharegroup under the sharegroup's lock, the same lock
    // eglHandles makes it under.
    const std::lock_guard<std::mutex> lock(_sharegroup->_mutex);
    _sharegroup->releaseContext(_eglContext);
}

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api) {
    return initWithAPI(api, nullptr);
}

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup) {
    auto context = std::make_shared<EAGLContext>(api, std::move(sharegroup));
    void* eglContext = nullptr;
    void* eglSurface = nullptr;
    // The handles are discarded; the call only forces creation so that a context that cannot be
    // made comes back as null.
    return context->eglHandles(eglContext, eglSurface) ? context : nullptr;
}

std::shared_ptr<EAGLContext> EAGLContext::currentContext() {
    return currentOfThisThread.context;
}

bool EAGLContext::setCurrentContext(std::shared_ptr<EAGLContext> context) {
    ThreadCurrent& current = currentOfThisThread;
    // Null unbinds whatever this thread had bound and clears the record; this branch always
    // returns true.
    if (!context) {
        if (current.bound) {
            const EaglDisplay& egl = EaglDisplay::shared();
            const std::lock_guard<std::recursive_mutex> lock(glesMutex());
            egl.api->MakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        current.bound = false;
        current.context = nullptr;
        return true;
    }
    void* eglContext = nullptr;
    void* eglSurface = nullptr;
    if (!context->eglHandles(eglContext, eglSurface)) {
        // Returning here leaves the thread's record unchanged.
        return false;
    }
    {
        // Bound again even when it is the thread's context already: code that borrows the thread
        // for a context of its own may have left none bound.
        const EaglDisplay& egl = EaglDisplay::shared();
        const std::lock_guard<std::recursive_mutex> lock(glesMutex());
        if (egl.api->MakeCurrent(egl.display, eglSurface, eglSurface, eglContext) != EGL_TRUE) {
            return false;
        }
    }
    current.bound = true;
    // The record holds a strong reference, so the context outlives its other handles while it is
    // current on this thread.
    current.context = std::move(context);
    return true;
}

namespace ovrix::compat {

void setEAGLRenderingAPIAvailable(EAGLRenderingAPI api, bool available) {
    switch (api) {
    case kEAGLRenderingAPIOpenGLES2:
        openGLES2Available.store(available);
        break;
    case kEAGLRenderingAPIOpenGLES3:
        openGLES3Available.store(available);
        break;
    }
}

std::string eaglUnavailableReason() {
    const EaglDisplay& egl = EaglDisplay::shared();
    // Empty when EGL is available; otherwise the reason the display recorded.
    return egl.api != nullptr ? std::string() : egl.why;
}

}  // namespace ovrix::compat
