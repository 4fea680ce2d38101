/*
 * Draws the current camera frame as an indexed textured quad with a shader program built from the
 * frame's shader source object. The program is rebuilt whenever that source object changes, and
 * the vertex buffer is created once and rewritten by the base class's rotation callback. render
 * and destroy share the data-source mutex, so teardown never overlaps a draw. All GL calls assume
 * the caller has made a context current.
 */
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"

using ovrix::compat::gles;

namespace ovrix::universal_sdk {

namespace {

// Four floats per vertex: two of position then two of texture coordinate, matching the attribute
// offsets of 0 and 8 bytes used in render.
constexpr GLsizei kVertexStride = 4 * sizeof(float);

}  // namespace

// The base class calls this back with each new rotation, scale and UV layout, and the quad
// geometry is rebuilt from them.
OpenGLESCameraFrameRenderer::OpenGLESCameraFrameRenderer()
    : CameraFrameRenderer([this](float angle, ovrix::sdk::Scale2D<float> scale, const std::array<float, 8>& uvLayout) {
          setCamGeometryForRotation(angle, scale, uvLayout);
      }) {}

OpenGLESCameraFrameRenderer::~OpenGLESCameraFrameRenderer() = default;

void OpenGLESCameraFrameRenderer::clearToBlack() {
    gles().glClearColor(0, 0, 0, 1);
    gles().glClear(GL_COLOR_BUFFER_BIT);
}

void OpenGLESCameraFrameRenderer::render(long frameId, bool suppressDrawing) {
    std::lock_guard<std::mutex> lock(_dataSourceMutex);
    // Drawing is suppressed, or there is nothing to draw from, so the target is cleared to black
    // instead.
    if (suppressDrawing || !_dataSource) {
        clearToBlack();
        return;
    }
    const std::shared_ptr<common_code::RenderableCameraFrame> frame =
        _dataSource->getRenderableCameraFrameForId(frameId);
    // Only OpenGL ES frames carry a shader source; any other frame type clears to black.
    auto* glFrame = dynamic_cast<OpenGLESRenderableCameraFrame*>(frame.get());
    const OpenGLESFrameShaderSourceObject* source = glFrame ? glFrame->getFrameShaderSourceObject() : nullptr;
    if (!source) {
        clearToBlack();
        return;
    }
    // Compared by pointer, so a new source object triggers a rebuild even if its shaders are
    // identical.
    if (source != _currentShaderSource) {
        const ovrix::sdk::Size<int> size = glFrame->getFrameSize();
        // A frame reporting, say, 0x720 clears to black and leaves the old program; since the
        // current source is unchanged, the next frame tries again.
        if (size.width <= 0 || size.height <= 0) {
            clearToBlack();
            return;
        }
        deleteShaderProgram();
        createShaderProgram(*source);
        // Returns early when the buffers already exist, so only the first program build allocates
        // them.
        createVertexBufferObject();
        _currentShaderSource = source;
    }

    const auto& gl = gles();
    // Depth test is turned off for the quad and turned back on after the draw; face culling is
    // left disabled.
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glUseProgram(_program);
    gl.glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    gl.glEnableVertexAttribArray(static_cast<GLuint>(_positionAttribute));
    gl.glEnableVertexAttribArray(static_cast<GLuint>(_textureCoordinateAttribute));
    gl.glVertexAttribPointer(static_cast<GLuint>(_positionAttribute), 2, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
    gl.glVertexAttribPointer(static_cast<GLuint>(_textureCoordinateAttribute), 2, GL_FLOAT, GL_FALSE, kVertexStride,
                             reinterpret_cast<const void*>(2 * sizeof(float)));
    // The frame binds its own textures to the program's samplers before the draw.
    glFrame->bind(_program);
    gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(kIndexData.size()), GL_UNSIGNED_SHORT, nullptr);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glEnable(GL_DEPTH_TEST);
}

void OpenGLESCameraFrameRenderer::setCamGeometryForRotation(float angle, ovrix::sdk::Scale2D<float> scale,
                                                            const std::array<float, 8>& uvLayout) {
    // The data is always kept; when no buffer exists yet, createVertexBufferObject uploads this
    // latest data later.
    _vertexData = quadVertices(angle, scale, uvLayout);
    if (_vertexBuffer != 0) {
        gles().glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
        gles().glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(_vertexData), _vertexData.data());
    }
}

unsigned OpenGLESCameraFrameRenderer::compileShader(const std::string& source, unsigned shaderType) {
    const auto& gl = gles();
    const GLuint shader = gl.glCreateShader(shaderType);
    const GLchar* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    gl.glShaderSource(shader, 1, &text, &length);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // The shader is returned whether or not it compiled, and the log is only read into a local
    // buffer.
    if (compiled != GL_TRUE) {
        GLchar log[256];
        gl.glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    }
    return shader;
}

void OpenGLESCameraFrameRenderer::createShaderProgram(const OpenGLESFrameShaderSourceObject& source) {
    const auto& gl = gles();
    _vertexShader = compileShader(source.getVertexShaderSource(), GL_VERTEX_SHADER);
    _fragmentShader = compileShader(source.getFragmentShaderSource(), GL_FRAGMENT_SHADER);
    _program = gl.glCreateProgram();
    gl.glAttachShader(_program, _vertexShader);
    gl.glAttachShader(_program, _fragmentShader);
    gl.glLinkProgram(_program);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(_program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        GLchar log[256];
        gl.glGetProgramInfoLog(_program, sizeof(log), nullptr, log);
    }
    // The program must be in use for the glUniform1i calls below, which act on the current
    // program.
    gl.glUseProgram(_program);
    const GLint position = gl.glGetAttribLocation(_program, source.getVertexPositionAttributeName().c_str());
    const GLint textureCoordinate =
        gl.glGetAttribLocation(_program, source.getTextureCoordinateAttributeName().c_str());
    // Locations are stored only when both attributes are found; otherwise the previous values
    // stay.
    if (position >= 0 && textureCoordinate >= 0) {
        _positionAttribute = position;
        _textureCoordinateAttribute = textureCoordinate;
    }
    const std::vector<std::string> samplers = source.getTextureUniformNames();
    // Sampler i is bound to texture unit i in list order, e.g. the second name reads from unit 1.
    for (std::size_t unit = 0; unit < samplers.size(); ++unit) {
        gl.glUniform1i(gl.glGetUniformLocation(_program, samplers[unit].c_str()), static_cast<GLint>(unit));
    }
}

void OpenGLESCameraFrameRenderer::createVertexBufferObject() {
    // Returns if either buffer exists, so a half-built pair is never replaced.
    if (_vertexBuffer != 0 || _indexBuffer != 0) {
        return;
    }
    const auto& gl = gles();
    gl.glGenBuffers(1, &_vertexBuffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    // Dynamic, as rotations rewrite it through glBufferSubData; the indices never change, so they
    // are static.
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof(_vertexData), _vertexData.data(), GL_DYNAMIC_DRAW);
    gl.glGenBuffers(1, &_indexBuffer);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndexData), kIndexData.data(), GL_STATIC_DRAW);
}

void OpenGLESCameraFrameRenderer::deleteVertexBufferObject() {
    if (_vertexBuffer != 0) {
        gles().glDeleteBuffers(1, &_vertexBuffer);
        _vertexBuffer = 0;
    }
    if (_indexBuffer != 0) {
        gles().glDeleteBuffers(1, &_indexBuffer);
        _indexBuffer = 0;
    }
}

void OpenGLESCameraFrameRenderer::deleteShaderProgram() {
    if (_vertexShader != 0) {
        gles().glDeleteShader(_vertexShader);
        _vertexShader = 0;
    }
    if (_fragmentShader != 0) {
        gles().glDeleteShader(_fragmentShader);
        _fragmentShader = 0;
    }
    if (_program != 0) {
        gles().glDeleteProgram(_program);
        _program = 0;
    }
    // Clearing the source pointer makes the next render rebuild the program, even for the same
    // source object.
    _currentShaderSource = nullptr;
}

// Takes the render lock, so it never runs during a draw. Afterwards, with both buffers zero and no
// current source, the next render rebuilds the program and buffers.
void OpenGLESCameraFrameRenderer::destroy() {
    std::lock_guard<std::mutex> lock(_dataSourceMutex);
    deleteVertexBufferObject();
    deleteShaderProgram();
}

}  // namespace ovrix::universal_sdk
