/*
 * Loads the EGL and OpenGL ES entry points once, through dlopen and dlsym, and keeps either the
 * table or the reason for failure in a Loaded that is never freed. gles() hands out the loaded
 * table or, failing that, a table of inert entries, so drawing code needs no null checks.
 * EglDisplayShare::acquire initialises one display under displayMutex, preferring Mesa's
 * surfaceless platform and falling back to the default display, and caches whether that display
 * supports surfaceless contexts.
 */
#include "platform/compat/egl/GlesApi.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace ovrix::compat {

namespace {

// When ok is false, why names the library or entry that was missing.
struct Loaded {
    GlesApi api;
    bool ok = false;
    std::string why;
};

// Fills `entry` from libEGL's own symbol; when it is missing, sets `why` and answers false.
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
    // eglGetProcAddress is tried first, so the EGL entries must already be loaded.
    entry = reinterpret_cast<F>(api.GetProcAddress(name));
    if (entry == nullptr && library != nullptr) {
        entry = reinterpret_cast<F>(dlsym(library, name));
    }
    if (entry == nullptr) {
        why = std::string("OpenGL ES has no ") + name;
    }
    return entry != nullptr;
}

// The two libraries are opened in order, and the first one missing fails the load.
bool loadAll(Loaded& loaded) {
    // Kept open for the process's life: entry points may be held by any user.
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
#define OVRIX_FIND_EGL(name, type) &&findEgl(egl, a.name, "egl" #name, w)
    // The macro expands to true && findEgl(...) && ..., which stops at the first missing entry:
    // with eglBindAPI absent, why becomes "libEGL has no eglBindAPI".
    if (!(true OVRIX_EGL_ENTRIES(OVRIX_FIND_EGL))) {
        return false;
    }
#undef OVRIX_FIND_EGL
    // The platform-display entry is optional and stays outside the chain, so a null answer here
    // does not fail the load.
    a.GetPlatformDisplayEXT =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(a.GetProcAddress("eglGetPlatformDisplayEXT"));
#define OVRIX_FIND_GL(name, type) &&findGl(a, gles, a.name, #name, w)
    // The GL entries follow the EGL ones because findGl calls GetProcAddress.
    return true OVRIX_GLES_ENTRIES(OVRIX_FIND_GL);
#undef OVRIX_FIND_GL
}

// An entry that does nothing and answers zero (null, false), standing in for one of `F`'s type.
template <typename F>
struct Inert;
template <typename R, typename... A>
struct Inert<R (*)(A...)> {
    // R() value-initialises the result, giving 0, a null pointer or GL_FALSE, and for a void
    // return it returns nothing.
    static R call(A...) { return R(); }
};

GlesApi makeInert() {
    GlesApi inert;
#define OVRIX_INERT(name, type) inert.name = &Inert<type>::call;
    OVRIX_EGL_ENTRIES(OVRIX_INERT)
    OVRIX_GLES_ENTRIES(OVRIX_INERT)
#undef OVRIX_INERT
    return inert;
}

// Shared display state, written once under displayMutex when the first display is initialised.
std::mutex displayMutex;
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;
bool sharedSurfaceless = false;
bool displayReady = false;

bool hasExtension(const char* list, const char* name) {
    if (list == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    // Matches whole space-separated names only: "EGL_KHR_surfaceless" inside
    // "EGL_KHR_surfaceless_context" fails the end check, and the search goes on from the next
    // character.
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

const GlesApi* loadGlesApi(std::string& why) {
    // The static local runs the load once, even with several threads calling, and a failed load
    // stays failed.
    static Loaded* const loaded = [] {
        auto* made = new Loaded;  // never freed: contexts and devices may outlive static destruction order
        made->ok = loadAll(*made);
        return made;
    }();
    if (!loaded->ok) {
        why = loaded->why;
        return nullptr;
    }
    return &loaded->api;
}

const GlesApi& gles() {
    static const GlesApi* const chosen = [] {
        std::string why;
        const GlesApi* loaded = loadGlesApi(why);
        // The inert table is used only when loading failed.
        return loaded != nullptr ? loaded : new GlesApi(makeInert());  // never freed, as above
    }();
    return *chosen;
}

std::recursive_mutex& glesMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

EGLDisplay EglDisplayShare::acquire(const GlesApi& api, bool& surfaceless, std::string& why) {
    const std::lock_guard<std::mutex> lock(displayMutex);
    // A failed attempt leaves displayReady false, so a later caller tries again.
    if (!displayReady) {
        EGLDisplay display = EGL_NO_DISPLAY;
        // Off screen, without a window system: the surfaceless platform where there is one.
        const char* clientExtensions = api.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        // The surfaceless platform is used only when both the entry and the client extension
        // exist; if its Initialize fails, the default display is tried instead.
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
        // Whether contexts can be made current without a surface is queried once, on the display
        // that was chosen.
        sharedSurfaceless = hasExtension(api.QueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    }
    surfaceless = sharedSurfaceless;
    return sharedDisplay;
}

}  // namespace ovrix::compat
