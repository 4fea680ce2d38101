/*
 * Loads the EGL and OpenGL ES entry points by name at run time and keeps one initialised EGL
 * display for the whole process. loadGlesApi runs loadAll once, inside a function-local static,
 * and keeps either the filled GlesApi table or the message naming the first library or entry that
 * was missing. A device calls loadGlesApi first and then EglDisplayShare::acquire with the table
 * it got back. acquire, under displayMutex, prefers the Mesa surfaceless platform when the client
 * extensions list it, falls back to the default display, and records whether contexts may be made
 * current without a surface.
 */
#include "engine/render/GlesApi.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace keldra::render {

namespace {

// The result of the single load: `ok` tells whether every required entry was found, and `why`
// names the first one that was not.
struct Loaded {
    GlesApi api;
    bool ok = false;
    std::string why;
};

// Looks `name` up in libEGL with dlsym and returns whether it was found. Because `why` is written
// only on a miss, and the caller chains these calls with &&, the message always names the first
// missing entry.
template <typename F>
bool findEgl(void* library, F& entry, const char* name, std::string& why) {
    entry = reinterpret_cast<F>(dlsym(library, name));
    if (entry == nullptr) {
        why = std::string("libEGL has no ") + name;
    }
    return entry != nullptr;
}

// GL entries through eglGetProcAddress, with the GLES library's own symbol as the fallback for
// implementations that hand out extension entries only.
template <typename F>
bool findGl(const GlesApi& api, void* library, F& entry, const char* name, std::string& why) {
    // A null GetProcAddress result is not final: dlsym on libGLESv2 is tried next, and only when
    // both give nothing is `why` set.
    entry = reinterpret_cast<F>(api.GetProcAddress(name));
    if (entry == nullptr && library != nullptr) {
        entry = reinterpret_cast<F>(dlsym(library, name));
    }
    if (entry == nullptr) {
        why = std::string("OpenGL ES has no ") + name;
    }
    return entry != nullptr;
}

// Each step stops at the first failure, so the GL lookups run only once every required EGL entry
// exists. eglGetProcAddress must be found first, because findGl and the optional lookup below both
// call it.
bool loadAll(Loaded& loaded) {
    // Kept open for the process's life: entry points may be held by any device.
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) {
        loaded.why = "libEGL.so.1 cannot be opened";
        return false;
    }
    void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (gles == nullptr) {
        loaded.why = "libGLESv2.so.2 cannot be opened";
        return false;
    }
    GlesApi& a = loaded.api;
    std::string& w = loaded.why;
    if (!(findEgl(egl, a.GetProcAddress, "eglGetProcAddress", w) && findEgl(egl, a.GetDisplay, "eglGetDisplay", w) &&
          findEgl(egl, a.Initialize, "eglInitialize", w) && findEgl(egl, a.Terminate, "eglTerminate", w) &&
          findEgl(egl, a.QueryString, "eglQueryString", w) && findEgl(egl, a.BindAPI, "eglBindAPI", w) &&
          findEgl(egl, a.ChooseConfig, "eglChooseConfig", w) && findEgl(egl, a.CreateContext, "eglCreateContext", w) &&
          findEgl(egl, a.DestroyContext, "eglDestroyContext", w) &&
          findEgl(egl, a.CreatePbufferSurface, "eglCreatePbufferSurface", w) &&
          findEgl(egl, a.DestroySurface, "eglDestroySurface", w) && findEgl(egl, a.MakeCurrent, "eglMakeCurrent", w) &&
          findEgl(egl, a.GetError, "eglGetError", w) && findEgl(egl, a.ReleaseThread, "eglReleaseThread", w))) {
        return false;
    }
    // Optional: without it the default display is used.
    a.GetPlatformDisplayEXT =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(a.GetProcAddress("eglGetPlatformDisplayEXT"));
// `#name` makes the symbol requested the same text as the member being filled, so the two cannot
// drift apart.
#define OVRIX_GL(name) findGl(a, gles, a.name, #name, w)
    return OVRIX_GL(glGetError) && OVRIX_GL(glGetString) && OVRIX_GL(glGetIntegerv) && OVRIX_GL(glGenTextures) &&
           OVRIX_GL(glDeleteTextures) && OVRIX_GL(glBindTexture) && OVRIX_GL(glActiveTexture) &&
           OVRIX_GL(glTexStorage2D) && OVRIX_GL(glTexSubImage2D) && OVRIX_GL(glTexParameteri) &&
           OVRIX_GL(glPixelStorei) && OVRIX_GL(glGenBuffers) && OVRIX_GL(glDeleteBuffers) && OVRIX_GL(glBindBuffer) &&
           OVRIX_GL(glBufferData) && OVRIX_GL(glBufferSubData) && OVRIX_GL(glBindBufferRange) &&
           OVRIX_GL(glCreateShader) && OVRIX_GL(glShaderSource) && OVRIX_GL(glCompileShader) &&
           OVRIX_GL(glGetShaderiv) && OVRIX_GL(glGetShaderInfoLog) && OVRIX_GL(glDeleteShader) &&
           OVRIX_GL(glCreateProgram) && OVRIX_GL(glAttachShader) && OVRIX_GL(glLinkProgram) &&
           OVRIX_GL(glGetProgramiv) && OVRIX_GL(glGetProgramInfoLog) && OVRIX_GL(glDeleteProgram) &&
           OVRIX_GL(glUseProgram) && OVRIX_GL(glGetUniformLocation) && OVRIX_GL(glUniform1i) &&
           OVRIX_GL(glGetUniformBlockIndex) && OVRIX_GL(glUniformBlockBinding) && OVRIX_GL(glGenFramebuffers) &&
           OVRIX_GL(glDeleteFramebuffers) && OVRIX_GL(glBindFramebuffer) && OVRIX_GL(glFramebufferTexture2D) &&
           OVRIX_GL(glCheckFramebufferStatus) && OVRIX_GL(glDrawBuffers) && OVRIX_GL(glReadBuffer) &&
           OVRIX_GL(glGenVertexArrays) && OVRIX_GL(glDeleteVertexArrays) && OVRIX_GL(glBindVertexArray) &&
           OVRIX_GL(glVertexAttribPointer) && OVRIX_GL(glEnableVertexAttribArray) &&
           OVRIX_GL(glDisableVertexAttribArray) && OVRIX_GL(glViewport) && OVRIX_GL(glDepthRangef) &&
           OVRIX_GL(glEnable) && OVRIX_GL(glDisable) && OVRIX_GL(glDepthFunc) && OVRIX_GL(glDepthMask) &&
           OVRIX_GL(glColorMask) && OVRIX_GL(glClearBufferfv) && OVRIX_GL(glDrawArrays) && OVRIX_GL(glReadPixels) &&
           OVRIX_GL(glFlush) && OVRIX_GL(glFinish);
#undef OVRIX_GL
}

// The shared display state, read and written only under displayMutex. displayReady becomes true
// only after a display has initialised, so a failed attempt is retried by the next caller.
std::mutex displayMutex;
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;
bool sharedSurfaceless = false;
bool displayReady = false;

// Matches whole space-separated tokens, not substrings. For example, with list "EGL_EXT_xy
// EGL_EXT_x" and name "EGL_EXT_x", the first hit at offset 0 is followed by 'y' and is rejected.
// The search then resumes one character later and finds the match at offset 11: it is preceded by
// a space and ends at '\0', so the result is true. A null list yields false.
bool hasExtension(const char* list, const char* name) {
    if (list == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The static lambda runs once per process and is thread-safe under C++ static initialisation. A
// failure is therefore permanent: every later call returns null with the same `why`.
const GlesApi* loadGlesApi(std::string& why) {
    static Loaded* const loaded = [] {
        auto* made = new Loaded;  // never freed: devices may outlive static destruction order
        made->ok = loadAll(*made);
        return made;
    }();
    if (!loaded->ok) {
        why = loaded->why;
        return nullptr;
    }
    return &loaded->api;
}

EGLDisplay EglDisplayShare::acquire(const GlesApi& api, bool& surfaceless, std::string& why) {
    const std::lock_guard<std::mutex> lock(displayMutex);
    if (!displayReady) {
        EGLDisplay display = EGL_NO_DISPLAY;
        // Off screen, without a window system: the surfaceless platform where there is one.
        const char* clientExtensions = api.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        // If the surfaceless display cannot be initialised, `display` goes back to EGL_NO_DISPLAY
        // and the default display is tried instead.
        if (api.GetPlatformDisplayEXT != nullptr && hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            display = api.GetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY && api.Initialize(display, nullptr, nullptr) != EGL_TRUE) {
                display = EGL_NO_DISPLAY;
            }
        }
        if (display == EGL_NO_DISPLAY) {
            display = api.GetDisplay(EGL_DEFAULT_DISPLAY);
            if (display == EGL_NO_DISPLAY || api.Initialize(display, nullptr, nullptr) != EGL_TRUE) {
                why = "no EGL display";
                return EGL_NO_DISPLAY;
            }
        }
        sharedDisplay = display;
        displayReady = true;
        // Asked of the display that was actually initialised, because display extensions differ
        // from the client list queried above.
        sharedSurfaceless = hasExtension(api.QueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    }
    // Every caller after the first gets the cached display and flag without calling into EGL at
    // all.
    surfaceless = sharedSurfaceless;
    return sharedDisplay;
}

}  // namespace keldra::render
