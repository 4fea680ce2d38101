/*
 * A RenderDevice on an OpenGL ES 3 context made through EGL. It keeps every texture, buffer and
 * program it creates in a handle table and draws submitted passes into framebuffers built from
 * pairs of target textures. open() loads the entry points, acquires the shared display, chooses a
 * configuration, creates the context (with a 1×1 pbuffer when surfaceless contexts are
 * unavailable) and checks the version. On any failure it returns a NullRenderDevice carrying the
 * reason. Every later method makes the context current through a Current object, which holds the
 * recursive glesMutex and afterwards restores whatever context the thread had before. submit
 * uploads all of a call's uniforms first, then replays the same offset sequence while drawing.
 */
#include "engine/render/GlesRenderDevice.h"

#include "engine/render/NullRenderDevice.h"
#include "platform/compat/egl/GlesApi.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra::render {

using ovrix::compat::EglDisplayShare;
using ovrix::compat::GlesApi;
using ovrix::compat::glesMutex;
using ovrix::compat::loadGlesApi;

namespace {

constexpr EGLint kOpenGlEs3Bit = 0x40;  // EGL_OPENGL_ES3_BIT_KHR

const char* const kVertexPrelude =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "vec4 deviceClip(vec4 clip) { return vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w); }\n"
    "#line 1\n";
const char* const kFragmentPrelude =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "precision highp sampler2D;\n"
    "#line 1\n";

enum class Kind { Texture, Buffer, Program };

// One created object. `kind` chooses the delete call. `format`, `width` and `height` are filled
// only for textures; buffers and programs carry Rgba8, 0 and 0.
struct Object {
    Kind kind = Kind::Texture;
    GLuint name = 0;
    RenderDevice::TextureFormat format = RenderDevice::TextureFormat::Rgba8;
    int width = 0;
    int height = 0;
};

}  // namespace

struct GlesRenderDevice::State {
    const GlesApi* api = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    int maxTexture = 0;
    std::string status;
    // Handles start at 1 and only increase, so 0 never names an object and the create methods can
    // use it to signal failure.
    Handle next = 1;
    std::map<Handle, Object> objects;
    // Framebuffers by (colour, depth) target pair, made at a pair's first pass.
    std::map<std::pair<Handle, Handle>, GLuint> framebuffers;
    // Attached in turn to whichever texture readRegion reads; it is never used for drawing.
    GLuint readFramebuffer = 0;
    // The one vertex array that every pass binds before its draws.
    GLuint vertexArray = 0;
    // The uniforms of one submit's draws, each at a multiple of the driver's offset alignment:
    // gathered on the host, written with one upload into a buffer that only grows, and bound by
    // range. A store made anew for every draw cost the driver allocations each frame.
    GLuint uniformBuffer = 0;
    std::size_t uniformAlignment = 256;
    std::size_t uniformCapacity = 0;
    std::vector<unsigned char> uniformBytes;

    // The place of `draw`'s uniforms after `end` bytes of earlier ones; moves `end` past them.
    std::size_t placeUniforms(const Draw& draw, std::size_t& end) const {
        // Rounds `end` up to the alignment. For example, with an alignment of 256, end 100 and 64
        // bytes of uniforms, the offset is 256 and `end` becomes 320; the next draw then lands at
        // 512.
        const std::size_t offset = (end + uniformAlignment - 1) / uniformAlignment * uniformAlignment;
        end = offset + draw.uniformBytes;
        return offset;
    }

    // Null both when the handle is unknown and when it names an object of another kind, so a
    // buffer handle passed as a texture is treated as absent.
    const Object* find(Handle handle, Kind kind) const {
        const auto found = objects.find(handle);
        return found != objects.end() && found->second.kind == kind ? &found->second : nullptr;
    }

    Handle add(const Object& object) {
        const Handle handle = next++;
        objects.emplace(handle, object);
        return handle;
    }

    // The framebuffer of a target pair; 0 when a target is missing.
    GLuint framebuffer(Handle color, Handle depth) {
        // Cached framebuffers are reused without checking the textures again; release() removes
        // every pair that contains a released texture.
        const auto found = framebuffers.find({color, depth});
        if (found != framebuffers.end()) {
            return found->second;
        }
        const Object* colorTexture = find(color, Kind::Texture);
        // A depth handle of 0 means no depth attachment; any other handle must name a texture.
        const Object* depthTexture = depth == 0 ? nullptr : find(depth, Kind::Texture);
        if (colorTexture == nullptr || (depth != 0 && depthTexture == nullptr)) {
            return 0;
        }
        const GlesApi& gl = *api;
        GLuint name = 0;
        gl.glGenFramebuffers(1, &name);
        // The new framebuffer is left bound to GL_FRAMEBUFFER. Completeness is not tested here;
        // checkTarget does that.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, name);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture->name, 0);
        if (depthTexture != nullptr) {
            gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture->name, 0);
        }
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        gl.glDrawBuffers(1, &drawBuffer);
        framebuffers.emplace(std::make_pair(color, depth), name);
        return name;
    }
};

// The device's context, current on the calling thread for one call. The context that was
// current on the thread before (an app's EAGL context on its render thread, say) is current
// again afterwards: the device borrows the thread and leaves its binding as it found it.
class GlesRenderDevice::Current {
public:
    // The lock is taken before anything else and, as the first member, is released last: it is
    // dropped only after the destructor body has restored the previous context. The mutex is
    // recursive, so open() and the device destructor, which already hold it, can build a Current
    // inside.
    explicit Current(const State& state) : _lock(glesMutex()), _state(state) {
        const GlesApi& api = *state.api;
        _previousContext = api.GetCurrentContext();
        // The previous display and surfaces are read only when some context was current; otherwise
        // they keep their EGL_NO_* values.
        if (_previousContext != EGL_NO_CONTEXT) {
            _previousDisplay = api.GetCurrentDisplay();
            _previousDraw = api.GetCurrentSurface(EGL_DRAW);
            _previousRead = api.GetCurrentSurface(EGL_READ);
        }
        _ok = state.context != EGL_NO_CONTEXT &&
              api.MakeCurrent(state.display, state.surface, state.surface, state.context) == EGL_TRUE;
    }
    ~Current() {
        // A Current that never made the context current leaves the thread's binding alone.
        if (!_ok) {
            return;
        }
        // Letting go flushes: queued passes start while the caller goes on.
        if (_previousContext == EGL_NO_CONTEXT) {
            // When the previous context was this device's own, neither branch runs and the context
            // simply stays current.
            _state.api->MakeCurrent(_state.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        } else if (_previousContext != _state.context) {
            _state.api->MakeCurrent(_previousDisplay, _previousDraw, _previousRead, _previousContext);
        }
    }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

    bool ok() const { return _ok; }

private:
    std::lock_guard<std::recursive_mutex> _lock;
    const State& _state;
    bool _ok = false;
    EGLContext _previousContext = EGL_NO_CONTEXT;
    EGLDisplay _previousDisplay = EGL_NO_DISPLAY;
    EGLSurface _previousDraw = EGL_NO_SURFACE;
    EGLSurface _previousRead = EGL_NO_SURFACE;
};

// Every exit before the final return yields a NullRenderDevice whose status holds the reason. The
// glesMutex lock covers the whole setup.
std::unique_ptr<RenderDevice> GlesRenderDevice::open() {
    std::string why;
    const GlesApi* api = loadGlesApi(why);
    if (api == nullptr) {
        return std::make_unique<NullRenderDevice>("no OpenGL ES: " + why);
    }
    const std::lock_guard<std::recursive_mutex> lock(glesMutex());
    auto state = std::make_unique<State>();
    state->api = api;
    bool surfaceless = false;
    state->display = EglDisplayShare::acquire(*api, surfaceless, why);
    if (state->display == EGL_NO_DISPLAY) {
        return std::make_unique<NullRenderDevice>("no OpenGL ES: " + why);
    }
    // The device is built before the configuration is chosen, so the early returns below destroy
    // it. Its destructor then frees any context or surface already created.
    std::unique_ptr<GlesRenderDevice> device(new GlesRenderDevice(std::move(state)));
    State& s = *device->_state;
    const EGLint withPbuffer[] = {EGL_RENDERABLE_TYPE, kOpenGlEs3Bit, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    const EGLint anySurface[] = {EGL_RENDERABLE_TYPE, kOpenGlEs3Bit, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // A pbuffer-capable configuration is tried first. Only when surfaceless contexts are available
    // can a configuration without one be used, because otherwise a pbuffer has to be made.
    if (api->ChooseConfig(s.display, withPbuffer, &config, 1, &configs) != EGL_TRUE || configs < 1) {
        configs = 0;
        if (!surfaceless || api->ChooseConfig(s.display, anySurface, &config, 1, &configs) != EGL_TRUE ||
            configs < 1) {
            return std::make_unique<NullRenderDevice>("no OpenGL ES: no EGL configuration for OpenGL ES 3");
        }
    }
    api->BindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    s.context = api->CreateContext(s.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (s.context == EGL_NO_CONTEXT) {
        return std::make_unique<NullRenderDevice>("no OpenGL ES: no OpenGL ES 3 context");
    }
    // The 1×1 pbuffer exists only so the context can be made current; every draw goes to the
    // framebuffers built from target textures.
    if (!surfaceless) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        s.surface = api->CreatePbufferSurface(s.display, config, size);
        if (s.surface == EGL_NO_SURFACE) {
            return std::make_unique<NullRenderDevice>("no OpenGL ES: no pbuffer surface");
        }
    }
    {
        const Current current(s);
        if (!current.ok()) {
            return std::make_unique<NullRenderDevice>("no OpenGL ES: the context cannot be made current");
        }
        const auto* version = reinterpret_cast<const char*>(api->glGetString(GL_VERSION));
        int major = 0;
        int minor = 0;
        // Accepts strings such as "OpenGL ES 3.2 …", giving major 3 and minor 2. "OpenGL ES 2.0"
        // fails on major < 3, and a string without that prefix fails the sscanf count.
        if (version == nullptr || std::sscanf(version, "OpenGL ES %d.%d", &major, &minor) != 2 || major < 3) {
            return std::make_unique<NullRenderDevice>(std::string("no OpenGL ES 3.0: the context offers ") +
                                                      (version != nullptr ? version : "no version"));
        }
        GLint maxTexture = 0;
        api->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        s.maxTexture = maxTexture;
        api->glGenVertexArrays(1, &s.vertexArray);
        api->glGenBuffers(1, &s.uniformBuffer);
        GLint alignment = 0;
        api->glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
        // A zero or negative answer keeps the default alignment of 256.
        if (alignment > 0) {
            s.uniformAlignment = static_cast<std::size_t>(alignment);
        }
        api->glGenFramebuffers(1, &s.readFramebuffer);
        // With an alignment of 1, rows are tightly packed. For example, an R8 texture 3 texels
        // wide uploads and reads 3 bytes per row, not the 4 that the default alignment of 4 would
        // expect.
        api->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        api->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        s.status = std::string("OpenGL ES device: ") + version;
    }
    return device;
}

GlesRenderDevice::GlesRenderDevice(std::unique_ptr<State> state) : _state(std::move(state)) {}

// Objects are deleted inside the Current scope; the context is destroyed only after that scope has
// ended and the thread's previous binding is back. The surface is destroyed even when no context
// was ever made.
GlesRenderDevice::~GlesRenderDevice() {
    State& s = *_state;
    const GlesApi& api = *s.api;
    const std::lock_guard<std::recursive_mutex> lock(glesMutex());
    if (s.context != EGL_NO_CONTEXT) {
        {
            const Current current(s);
            if (current.ok()) {
                for (const auto& entry : s.objects) {
                    const Object& object = entry.second;
                    if (object.kind == Kind::Texture) {
                        api.glDeleteTextures(1, &object.name);
                    } else if (object.kind == Kind::Buffer) {
                        api.glDeleteBuffers(1, &object.name);
                    } else {
                        api.glDeleteProgram(object.name);
                    }
                }
                for (const auto& entry : s.framebuffers) {
                    api.glDeleteFramebuffers(1, &entry.second);
                }
                api.glDeleteFramebuffers(1, &s.readFramebuffer);
                api.glDeleteVertexArrays(1, &s.vertexArray);
                api.glDeleteBuffers(1, &s.uniformBuffer);
            }
        }
        api.DestroyContext(s.display, s.context);
    }
    if (s.surface != EGL_NO_SURFACE) {
        api.DestroySurface(s.display, s.surface);
    }
}

// A GlesRenderDevice exists only after open() has made and checked a context; every failure there
// returns a NullRenderDevice instead.
bool GlesRenderDevice::systemReady() const {
    return true;
}

std::string GlesRenderDevice::status() const {
    return _state->status;
}

int GlesRenderDevice::maxTextureSize() const {
    return _state->maxTexture;
}

RenderDevice::Handle GlesRenderDevice::createTexture(TextureFormat format, int width, int height, const void* pixels,
                                                     std::size_t bytesPerRow) {
    State& s = *_state;
    // Rejects empty sizes and sizes beyond GL_MAX_TEXTURE_SIZE before taking the context.
    if (width < 1 || height < 1 || width > s.maxTexture || height > s.maxTexture) {
        return 0;
    }
    const Current current(s);
    if (!current.ok()) {
        return 0;
    }
    const GlesApi& gl = *s.api;
    GLenum internal = GL_RGBA8;
    GLenum layout = GL_RGBA;
    std::size_t texelBytes = 4;
    if (format == TextureFormat::R8) {
        internal = GL_R8;
        layout = GL_RED;
        texelBytes = 1;
    } else if (format == TextureFormat::Depth32F) {
        internal = GL_DEPTH_COMPONENT32F;
    }
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexStorage2D(GL_TEXTURE_2D, 1, internal, width, height);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (format != TextureFormat::Depth32F) {
        // New storage is undefined in OpenGL ES: a texture without pixels starts at zero.
        std::vector<unsigned char> zeros;
        const auto* source = static_cast<const unsigned char*>(pixels);
        std::size_t rowBytes = bytesPerRow;
        // Without pixels, `bytesPerRow` is ignored and a zero-filled, tightly packed block is
        // uploaded. For example, R8 at 5×2 uploads 10 zero bytes.
        if (source == nullptr) {
            rowBytes = static_cast<std::size_t>(width) * texelBytes;
            zeros.assign(rowBytes * static_cast<std::size_t>(height), 0);
            source = zeros.data();
        }
        // The row length is given in texels: an Rgba8 source with 512 bytes per row gives 128. It
        // is reset to 0 afterwards so later uploads use the width again.
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowBytes / texelBytes));
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, layout, GL_UNSIGNED_BYTE, source);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Any GL error during this sequence discards the texture and returns 0, so no broken object is
    // ever tracked.
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteTextures(1, &name);
        return 0;
    }
    return s.add({Kind::Texture, name, format, width, height});
}

RenderDevice::Handle GlesRenderDevice::createBuffer(const float* data, std::size_t count) {
    State& s = *_state;
    const Current current(s);
    if (!current.ok() || data == nullptr || count == 0) {
        return 0;
    }
    const GlesApi& gl = *s.api;
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    // `count` is a number of floats; the store is count × 4 bytes with a static usage hint.
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(float)), data, GL_STATIC_DRAW);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteBuffers(1, &name);
        return 0;
    }
    return s.add({Kind::Buffer, name, TextureFormat::Rgba8, 0, 0});
}

RenderDevice::Handle GlesRenderDevice::createProgram(const char* vertexText, const char* fragmentText,
                                                     const ProgramLayout& layout, std::string& error) {
    State& s = *_state;
    const Current current(s);
    if (!current.ok()) {
        error = "the OpenGL ES context cannot be made current";
        return 0;
    }
    const GlesApi& gl = *s.api;
    // The prelude is passed as the first of two source strings. On failure, the info log is copied
    // into `error` up to its first NUL, and the shader is deleted.
    const auto compile = [&](GLenum stage, const char* prelude, const char* text, const char* what) -> GLuint {
        const GLuint shader = gl.glCreateShader(stage);
        const char* const parts[] = {prelude, text};
        gl.glShaderSource(shader, 2, parts, nullptr);
        gl.glCompileShader(shader);
        GLint compiled = GL_FALSE;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (compiled != GL_TRUE) {
            GLint length = 0;
            gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
            gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, &log[0]);
            error = std::string(what) + " stage does not compile: " + log.c_str();
            gl.glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexPrelude, vertexText, "vertex");
    if (vertex == 0) {
        return 0;
    }
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentPrelude, fragmentText, "fragment");
    if (fragment == 0) {
        gl.glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    // Deleting the shaders after linking only marks them; the program keeps what it needs, and
    // they are freed with it.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        GLint length = 0;
        gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        gl.glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, &log[0]);
        error = std::string("the program does not link: ") + log.c_str();
        gl.glDeleteProgram(program);
        return 0;
    }
    // The program must be in use for glUniform1i to set its samplers. It is unbound again before
    // returning.
    gl.glUseProgram(program);
    if (layout.uniformBlock != nullptr) {
        const GLuint block = gl.glGetUniformBlockIndex(program, layout.uniformBlock);
        if (block != GL_INVALID_INDEX) {
            // Binding point 0 matches the index that submit passes to glBindBufferRange. A block
            // name the program lacks is ignored.
            gl.glUniformBlockBinding(program, block, 0);
        }
    }
    for (std::size_t unit = 0; unit < kMaxTextures; ++unit) {
        if (layout.samplers[unit] != nullptr) {
            const GLint location = gl.glGetUniformLocation(program, layout.samplers[unit]);
            if (location >= 0) {
                // Sampler name i is tied to texture unit i, the unit submit activates for
                // draw.textures[i]. Unknown names give location −1 and are skipped.
                gl.glUniform1i(location, static_cast<GLint>(unit));
            }
        }
    }
    gl.glUseProgram(0);
    return s.add({Kind::Program, program, TextureFormat::Rgba8, 0, 0});
}

bool GlesRenderDevice::checkTarget(Handle color, Handle depth, std::string& error) {
    State& s = *_state;
    const Current current(s);
    if (!current.ok()) {
        error = "the OpenGL ES context cannot be made current";
        return false;
    }
    // Builds and caches the pair's framebuffer if needed. On success it is left bound to
    // GL_FRAMEBUFFER.
    const GLuint framebuffer = s.framebuffer(color, depth);
    if (framebuffer == 0) {
        error = "a render target is missing";
        return false;
    }
    s.api->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const GLenum complete = s.api->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (complete != GL_FRAMEBUFFER_COMPLETE) {
        char text[64];
        // The status is shown as four hex digits, so the error names the exact incomplete state.
        std::snprintf(text, sizeof text, "incomplete framebuffer (0x%04x)", static_cast<unsigned>(complete));
        error = text;
        return false;
    }
    return true;
}

void GlesRenderDevice::release(Handle handle) {
    State& s = *_state;
    const auto found = s.objects.find(handle);
    // An unknown handle returns without taking the lock. If the context cannot be made current,
    // the object stays tracked.
    if (found == s.objects.end()) {
        return;
    }
    const Current current(s);
    if (!current.ok()) {
        return;
    }
    const GlesApi& gl = *s.api;
    const Object& object = found->second;
    if (object.kind == Kind::Texture) {
        // Every cached framebuffer that uses this texture as its colour or its depth target is
        // deleted, so a later pass cannot reach a deleted attachment.
        for (auto at = s.framebuffers.begin(); at != s.framebuffers.end();) {
            if (at->first.first == handle || at->first.second == handle) {
                gl.glDeleteFramebuffers(1, &at->second);
                at = s.framebuffers.erase(at);
            } else {
                ++at;
            }
        }
        gl.glDeleteTextures(1, &object.name);
    } else if (object.kind == Kind::Buffer) {
        gl.glDeleteBuffers(1, &object.name);
    } else {
        gl.glDeleteProgram(object.name);
    }
    s.objects.erase(found);
}

void GlesRenderDevice::submit(const Pass* passes, std::size_t count) {
    State& s = *_state;
    if (passes == nullptr || count == 0) {
        return;
    }
    const Current current(s);
    if (!current.ok()) {
        return;
    }
    const GlesApi& gl = *s.api;
    // Every draw's uniforms first, in one upload: written between draws, they would make the
    // driver copy or wait for the draws before.
    const auto hasUniforms = [](const Draw& draw) { return draw.uniforms != nullptr && draw.uniformBytes > 0; };
    std::size_t uniformBytes = 0;
    // Places every draw's uniforms in submission order, including those of passes whose targets
    // are missing. The drawing loop below repeats exactly this sequence.
    for (std::size_t p = 0; p < count; ++p) {
        for (std::size_t d = 0; d < passes[p].drawCount; ++d) {
            const Draw& draw = passes[p].draws[d];
            if (hasUniforms(draw)) {
                const std::size_t offset = s.placeUniforms(draw, uniformBytes);
                // The host copy only grows. Bytes past this submit's end are left over from
                // earlier submits and are never uploaded.
                if (s.uniformBytes.size() < uniformBytes) {
                    s.uniformBytes.resize(uniformBytes);
                }
                std::memcpy(&s.uniformBytes[offset], draw.uniforms, draw.uniformBytes);
            }
        }
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, s.uniformBuffer);
    if (uniformBytes > 0) {
        // The store is reallocated only when it is too small; glBufferData with null gives
        // undefined contents, which the sub-upload then overwrites from offset 0.
        if (s.uniformCapacity < uniformBytes) {
            gl.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(uniformBytes), nullptr, GL_DYNAMIC_DRAW);
            s.uniformCapacity = uniformBytes;
        }
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(uniformBytes), s.uniformBytes.data());
    }
    std::size_t uniformEnd = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const Pass& pass = passes[p];
        const GLuint framebuffer = s.framebuffer(pass.colorTarget, pass.depthTarget);
        // A pass whose colour or depth target is missing draws nothing and clears nothing.
        if (framebuffer == 0) {
            // Its draws' uniforms keep their places, so later passes find theirs.
            for (std::size_t d = 0; d < pass.drawCount; ++d) {
                if (hasUniforms(pass.draws[d])) {
                    s.placeUniforms(pass.draws[d], uniformEnd);
                }
            }
            continue;
        }
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glViewport(pass.viewport[0], pass.viewport[1], pass.viewport[2], pass.viewport[3]);
        // Each pass sets its own fixed state, so nothing carries over from earlier passes or from
        // the thread's other GL use.
        gl.glDepthRangef(0.0f, 1.0f);
        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.glDisable(GL_CULL_FACE);
        gl.glDisable(GL_BLEND);
        gl.glDisable(GL_SCISSOR_TEST);
        // The colour attachment is always cleared to the pass's clear colour.
        gl.glClearBufferfv(GL_COLOR, 0, pass.clearColor.data());
        if (pass.depthTarget != 0) {
            gl.glEnable(GL_DEPTH_TEST);
            gl.glDepthFunc(GL_LEQUAL);
            // Depth writes must be enabled before the clear, because depth clears obey the depth
            // mask.
            gl.glDepthMask(GL_TRUE);
            gl.glClearBufferfv(GL_DEPTH, 0, &pass.clearDepth);
        } else {
            gl.glDisable(GL_DEPTH_TEST);
        }
        gl.glBindVertexArray(s.vertexArray);
        for (std::size_t d = 0; d < pass.drawCount; ++d) {
            const Draw& draw = pass.draws[d];
            if (hasUniforms(draw)) {
                // The offset is advanced before the program check so that a skipped draw still
                // keeps later draws' offsets in step with the upload.
                const std::size_t offset = s.placeUniforms(draw, uniformEnd);
                gl.glBindBufferRange(GL_UNIFORM_BUFFER, 0, s.uniformBuffer, static_cast<GLintptr>(offset),
                                     static_cast<GLsizeiptr>(draw.uniformBytes));
            }
            const Object* program = s.find(draw.program, Kind::Program);
            if (program == nullptr || draw.vertexCount < 1) {
                continue;
            }
            gl.glUseProgram(program->name);
            bool complete = true;
            for (std::size_t i = 0; i < kMaxVertexBuffers; ++i) {
                const VertexStream& stream = draw.vertices[i];
                // A handle of 0 disables its attribute and is allowed. A non-zero handle that
                // names no buffer marks the draw incomplete, so it is skipped.
                const Object* buffer = stream.buffer == 0 ? nullptr : s.find(stream.buffer, Kind::Buffer);
                if (buffer == nullptr) {
                    complete = complete && stream.buffer == 0;
                    gl.glDisableVertexAttribArray(static_cast<GLuint>(i));
                    continue;
                }
                gl.glBindBuffer(GL_ARRAY_BUFFER, buffer->name);
                // Stride 0 and a null offset read tightly packed floats from the start of the
                // buffer.
                gl.glVertexAttribPointer(static_cast<GLuint>(i), stream.components, GL_FLOAT, GL_FALSE, 0, nullptr);
                gl.glEnableVertexAttribArray(static_cast<GLuint>(i));
            }
            for (std::size_t unit = 0; unit < kMaxTextures; ++unit) {
                const TextureBinding& binding = draw.textures[unit];
                const Object* texture = binding.texture == 0 ? nullptr : s.find(binding.texture, Kind::Texture);
                gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                gl.glBindTexture(GL_TEXTURE_2D, texture != nullptr ? texture->name : 0);
                if (texture != nullptr) {
                    // The filter is stored on the texture object itself, so it stays as set until
                    // another draw changes it.
                    const GLint filter = binding.filter == Filter::Linear ? GL_LINEAR : GL_NEAREST;
                    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
                }
            }
            // A program with no vertex streams still draws, because `complete` only fails on a
            // named but unknown buffer.
            if (complete) {
                gl.glDrawArrays(GL_TRIANGLES, 0, draw.vertexCount);
            }
        }
        // Nothing stays bound that a later pass could sample and draw into at once.
        for (std::size_t unit = 0; unit < kMaxTextures; ++unit) {
            gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            gl.glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    // Leaves the default framebuffer bound after all passes.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlesRenderDevice::wait() {
    State& s = *_state;
    const Current current(s);
    if (current.ok()) {
        // Blocks until every command already queued on this context has finished.
        s.api->glFinish();
    }
}

bool GlesRenderDevice::readRegion(Handle texture, int x, int y, int width, int height, unsigned char* out) {
    State& s = *_state;
    const Object* object = s.find(texture, Kind::Texture);
    // Only Rgba8 textures can be read, and the region must lie wholly inside the texture. For
    // example, in a texture 64 wide, x 60 with width 4 passes, but width 5 fails.
    if (object == nullptr || object->format != TextureFormat::Rgba8 || out == nullptr || x < 0 || y < 0 ||
        width < 1 || height < 1 || x + width > object->width || y + height > object->height) {
        return false;
    }
    const Current current(s);
    if (!current.ok()) {
        return false;
    }
    const GlesApi& gl = *s.api;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s.readFramebuffer);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, object->name, 0);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Reading waits for the passes that drew the texture.
    gl.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The result reflects any GL error raised by the attach or the read.
    return gl.glGetError() == GL_NO_ERROR;
}

}  // namespace keldra::render
