/*
 * Makes and destroys the EGL contexts of one share group on the shared EaglDisplay, with each EGL
 * call made under glesMutex. The first context made becomes the anchor that every later context
 * shares with. Only the destructor destroys the anchor, while releaseContext destroys the others.
 */
#include "platform/compat/eagl/EAGLSharegroup.h"

#include "platform/compat/eagl/EaglDisplay.h"

using ovrix::compat::EaglDisplay;

EAGLSharegroup::~EAGLSharegroup() {
    if (_anchor != nullptr) {
        const EaglDisplay& egl = EaglDisplay::shared();
        const std::lock_guard<std::recursive_mutex> lock(ovrix::compat::glesMutex());
        egl.api->DestroyContext(egl.display, _anchor);
    }
}

void* EAGLSharegroup::makeContext(unsigned int clientVersion) {
    const EaglDisplay& egl = EaglDisplay::shared();
    if (egl.api == nullptr) {
        return nullptr;
    }
    const std::lock_guard<std::recursive_mutex> eglLock(ovrix::compat::glesMutex());
    egl.api->BindAPI(EGL_OPENGL_ES_API);
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, static_cast<EGLint>(clientVersion), EGL_NONE};
    // The anchor is passed as the share context, or EGL_NO_CONTEXT for the group's first context.
    EGLContext made = egl.api->CreateContext(egl.display, egl.config, _anchor != nullptr ? _anchor : EGL_NO_CONTEXT,
                                             attributes);
    if (made == EGL_NO_CONTEXT) {
        return nullptr;
    }
    if (_anchor == nullptr) {
        _anchor = made;
    }
    return made;
}

void EAGLSharegroup::releaseContext(void* context) {
    // The anchor is skipped here; it goes with the group.
    if (context == nullptr || context == _anchor) {
        return;
    }
    const EaglDisplay& egl = EaglDisplay::shared();
    const std::lock_guard<std::recursive_mutex> eglLock(ovrix::compat::glesMutex());
    egl.api->DestroyContext(egl.display, context);
}
