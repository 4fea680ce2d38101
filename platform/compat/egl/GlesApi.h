#pragma once

// The EGL and OpenGL ES 3.0 entry points, found at run time: nothing links against libEGL or
// libGLESv2, so a program on a machine without them still loads and draws nothing. The engine's
// OpenGL ES device and the EAGL contexts share them, with one EGL display. Included only by
// sources that call OpenGL ES (the GL headers stay out of every other file).

#define EGL_EGL_PROTOTYPES 0
#define GL_GLES_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <mutex>
#include <string>

// The EGL entries every user needs, by their name without the "egl" prefix.
#define OVRIX_EGL_ENTRIES(X)                                                                                 \
    X(GetProcAddress, PFNEGLGETPROCADDRESSPROC) X(GetDisplay, PFNEGLGETDISPLAYPROC)                         \
    X(Initialize, PFNEGLINITIALIZEPROC) X(Terminate, PFNEGLTERMINATEPROC)                                   \
    X(QueryString, PFNEGLQUERYSTRINGPROC) X(BindAPI, PFNEGLBINDAPIPROC)                                     \
    X(ChooseConfig, PFNEGLCHOOSECONFIGPROC) X(CreateContext, PFNEGLCREATECONTEXTPROC)                       \
    X(DestroyContext, PFNEGLDESTROYCONTEXTPROC) X(CreatePbufferSurface, PFNEGLCREATEPBUFFERSURFACEPROC)     \
    X(DestroySurface, PFNEGLDESTROYSURFACEPROC) X(MakeCurrent, PFNEGLMAKECURRENTPROC)                       \
    X(GetCurrentContext, PFNEGLGETCURRENTCONTEXTPROC) X(GetCurrentDisplay, PFNEGLGETCURRENTDISPLAYPROC)     \
    X(GetCurrentSurface, PFNEGLGETCURRENTSURFACEPROC) X(GetError, PFNEGLGETERRORPROC)                       \
    X(ReleaseThread, PFNEGLRELEASETHREADPROC)

// The OpenGL ES entries, by their own names.
#define OVRIX_GLES_ENTRIES(X)                                                                                \
    X(glGetError, PFNGLGETERRORPROC) X(glGetString, PFNGLGETSTRINGPROC)                                     \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC) X(glGetFloatv, PFNGLGETFLOATVPROC)                               \
    X(glGetBooleanv, PFNGLGETBOOLEANVPROC) X(glIsEnabled, PFNGLISENABLEDPROC)                               \
    X(glGenTextures, PFNGLGENTEXTURESPROC) X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                     \
    X(glIsTexture, PFNGLISTEXTUREPROC) X(glBindTexture, PFNGLBINDTEXTUREPROC)                               \
    X(glIsProgram, PFNGLISPROGRAMPROC) X(glIsFramebuffer, PFNGLISFRAMEBUFFERPROC)                          \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC) X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC)                     \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC) X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                         \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC) X(glPixelStorei, PFNGLPIXELSTOREIPROC)                       \
    X(glGenBuffers, PFNGLGENBUFFERSPROC) X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                         \
    X(glBindBuffer, PFNGLBINDBUFFERPROC) X(glBufferData, PFNGLBUFFERDATAPROC)                               \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC) X(glBindBufferRange, PFNGLBINDBUFFERRANGEPROC)               \
    X(glCreateShader, PFNGLCREATESHADERPROC) X(glShaderSource, PFNGLSHADERSOURCEPROC)                       \
    X(glCompileShader, PFNGLCOMPILESHADERPROC) X(glGetShaderiv, PFNGLGETSHADERIVPROC)                       \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) X(glDeleteShader, PFNGLDELETESHADERPROC)               \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC) X(glAttachShader, PFNGLATTACHSHADERPROC)                     \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC) X(glLinkProgram, PFNGLLINKPROGRAMPROC)             \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)             \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) X(glUseProgram, PFNGLUSEPROGRAMPROC)                         \
    X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)                                                      \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) X(glUniform1i, PFNGLUNIFORM1IPROC)                 \
    X(glUniform1f, PFNGLUNIFORM1FPROC) X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                     \
    X(glGetUniformBlockIndex, PFNGLGETUNIFORMBLOCKINDEXPROC)                                                \
    X(glUniformBlockBinding, PFNGLUNIFORMBLOCKBINDINGPROC) X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)   \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)     \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) X(glDrawBuffers, PFNGLDRAWBUFFERSPROC)     \
    X(glReadBuffer, PFNGLREADBUFFERPROC) X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                     \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)     \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                  \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                          \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC) X(glViewport, PFNGLVIEWPORTPROC)       \
    X(glDepthRangef, PFNGLDEPTHRANGEFPROC) X(glEnable, PFNGLENABLEPROC) X(glDisable, PFNGLDISABLEPROC)      \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC) X(glDepthMask, PFNGLDEPTHMASKPROC)                                   \
    X(glColorMask, PFNGLCOLORMASKPROC) X(glClearColor, PFNGLCLEARCOLORPROC) X(glClear, PFNGLCLEARPROC)      \
    X(glClearBufferfv, PFNGLCLEARBUFFERFVPROC) X(glDrawArrays, PFNGLDRAWARRAYSPROC)                         \
    X(glDrawElements, PFNGLDRAWELEMENTSPROC) X(glReadPixels, PFNGLREADPIXELSPROC) X(glFlush, PFNGLFLUSHPROC) \
    X(glFinish, PFNGLFINISHPROC) X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                           \
    X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC) X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC) \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                                                  \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                                          \
    X(glGetRenderbufferParameteriv, PFNGLGETRENDERBUFFERPARAMETERIVPROC)                                    \
    X(glInvalidateFramebuffer, PFNGLINVALIDATEFRAMEBUFFERPROC) X(glScissor, PFNGLSCISSORPROC)

namespace ovrix::compat {

struct GlesApi {
#define OVRIX_GLES_FIELD(name, type) type name = nullptr;
    OVRIX_EGL_ENTRIES(OVRIX_GLES_FIELD)
    // Optional: without it the default display is used.
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT = nullptr;
    OVRIX_GLES_ENTRIES(OVRIX_GLES_FIELD)
#undef OVRIX_GLES_FIELD
};

// The entry points, loaded once per process; null when a library or an entry is missing, with
// `why` saying which.
const GlesApi* loadGlesApi(std::string& why);

// The OpenGL ES entries for code that draws in whatever context is current: the loaded ones, or,
// where the libraries are missing (no context can be current then), entries that do nothing and
// answer zero, as OpenGL ES does for calls made without a current context.
const GlesApi& gles();

// Held around the EGL calls of every context and device, and around every GL call of the engine's
// devices: Mesa shares one screen between the contexts of a display, and its reference counts
// there use atomics that ThreadSanitizer cannot see, so those calls on different threads are
// ordered here. Recursive: a device's own calls nest.
std::recursive_mutex& glesMutex();

// The process's one EGL display, initialised for the first user that asks and kept for the
// process's life: terminating it makes Mesa unload its driver while blocks the driver still
// holds stay allocated (LeakSanitizer reports them), and every user would pay for the driver's
// start again. `surfaceless` tells whether contexts may be made current without a surface
// (otherwise each context needs a small pbuffer).
struct EglDisplayShare {
    static EGLDisplay acquire(const GlesApi& api, bool& surfaceless, std::string& why);
};

}  // namespace ovrix::compat
