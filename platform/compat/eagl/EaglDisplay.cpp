#include "platform/compat/eagl/EaglDisplay.h"

namespace ovrix::compat {

namespace {

constexpr EGLint kOpenGlEs3Bit = 0x40;  // EGL_OPENGL_ES3_BIT_KHR

void find(EaglDisplay& made) {
    const GlesApi* api = loadGlesApi(made.why);
    if (api == nullptr) {
        return;
    }
    made.display = EglDisplayShare::acquire(*api, made.surfaceless, made.why);
    if (made.display == EGL_NO_DISPLAY) {
        return;
    }
    // One configuration for every context, so that any two of them can share: OpenGL ES 2 and 3,
    // with a pbuffer where the display needs a surface to make a context current.
    const EGLint withPbuffer[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | kOpenGlEs3Bit, EGL_SURFACE_TYPE,
                                  EGL_PBUFFER_BIT, EGL_NONE};
    const EGLint anySurface[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | kOpenGlEs3Bit, EGL_NONE};
    EGLint configs = 0;
    if (api->ChooseConfig(made.display, withPbuffer, &made.config, 1, &configs) != EGL_TRUE || configs < 1) {
        configs = 0;
        if (!made.surfaceless || api->ChooseConfig(made.display, anySurface, &made.config, 1, &configs) != EGL_TRUE ||
            configs < 1) {
            made.why = "no EGL configuration for OpenGL ES 2 and 3";
            return;
        }
    }
    made.api = api;
}

}  // namespace

const EaglDisplay& EaglDisplay::shared() {
    static const EaglDisplay* const instance = [] {
        const std::lock_guard<std::recursive_mutex> lock(glesMutex());
        auto* made = new EaglDisplay;  // never freed: contexts may outlive static destruction
        find(*made);
        return made;
    }();
    return *instance;
}

}  // namespace ovrix::compat
