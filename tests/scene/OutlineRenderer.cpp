/*
 * Draws a green closed outline of four fixed corners. prepare builds the shader program and corner
 * buffer lazily for the current EAGL context. It reuses them while that context stays current and
 * rebuilds them when it changes. A failed build is remembered, so it is not retried every frame in
 * the same context. draw turns the depth test off around a line-loop draw through attribute 0,
 * then restores it. Two free helpers give a picture target's corners and multiply column-major
 * matrices.
 */
#include "tests/scene/OutlineRenderer.h"

#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"

namespace ovrix::test {

namespace {

using ovrix::compat::gles;

// GLSL ES 1.00: OpenGL ES 2 and 3 contexts both compile it.
constexpr const char* kVertexShader =
    "attribute vec3 position;\n"
    "uniform mat4 modelViewProjection;\n"
    "void main() { gl_Position = modelViewProjection * vec4(position, 1.0); }\n";
constexpr const char* kFragmentShader =
    "precision mediump float;\n"
    "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";

// Returns 0 when compiling fails, after deleting the shader; callers treat 0 as failure.
GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = gles().glCreateShader(kind);
    gles().glShaderSource(shader, 1, &source, nullptr);
    gles().glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gles().glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        gles().glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

OutlineRenderer::OutlineRenderer(const std::array<float, 12>& corners) : _corners(corners) {}

bool OutlineRenderer::prepare() {
    const std::shared_ptr<EAGLContext> current = EAGLContext::currentContext();
    if (!current) {
        return false;
    }
    // In the same context the cached outcome is returned, so a failure there stays a failure.
    if (_context.lock() == current) {
        return !_failed;
    }
    // A new context: the names made in another one mean nothing here.
    _context = current;
    _program = 0;
    _buffer = 0;
    // Marked failed first, so every early return below leaves the failure recorded.
    _failed = true;
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (vertex == 0 || fragment == 0) {
        // OpenGL ignores deleting name 0, so both can be deleted even when only one compiled.
        gles().glDeleteShader(vertex);
        gles().glDeleteShader(fragment);
        return false;
    }
    const GLuint program = gles().glCreateProgram();
    gles().glAttachShader(program, vertex);
    gles().glAttachShader(program, fragment);
    // Must be bound before linking to match attribute 0 used in draw.
    gles().glBindAttribLocation(program, 0, "position");
    gles().glLinkProgram(program);
    // The linked program keeps the attached shaders, so they can be flagged for deletion now.
    gles().glDeleteShader(vertex);
    gles().glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    gles().glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        gles().glDeleteProgram(program);
        return false;
    }
    _program = program;
    _matrixLocation = gles().glGetUniformLocation(program, "modelViewProjection");
    gles().glGenBuffers(1, &_buffer);
    gles().glBindBuffer(GL_ARRAY_BUFFER, _buffer);
    // Uploads all 12 floats (48 bytes) once; draw never touches the data again.
    gles().glBufferData(GL_ARRAY_BUFFER, sizeof _corners, _corners.data(), GL_STATIC_DRAW);
    gles().glBindBuffer(GL_ARRAY_BUFFER, 0);
    _failed = false;
    return true;
}

bool OutlineRenderer::draw(const std::array<float, 16>& modelViewProjection) {
    if (!prepare()) {
        return false;
    }
    // Over the camera image, whatever depth it left.
    const GLboolean depthTest = gles().glIsEnabled(GL_DEPTH_TEST);
    gles().glDisable(GL_DEPTH_TEST);
    gles().glUseProgram(_program);
    // Transpose is GL_FALSE because the matrix is already column-major.
    gles().glUniformMatrix4fv(_matrixLocation, 1, GL_FALSE, modelViewProjection.data());
    gles().glBindBuffer(GL_ARRAY_BUFFER, _buffer);
    gles().glEnableVertexAttribArray(0);
    gles().glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    // A line loop joins the fourth corner back to the first, closing the outline.
    gles().glDrawArrays(GL_LINE_LOOP, 0, 4);
    gles().glDisableVertexAttribArray(0);
    gles().glBindBuffer(GL_ARRAY_BUFFER, 0);
    gles().glUseProgram(0);
    // Restores the caller's depth state only if it was on before.
    if (depthTest == GL_TRUE) {
        gles().glEnable(GL_DEPTH_TEST);
    }
    return true;
}

std::array<float, 12> pictureTargetCorners(double aspect) {
    // Aspect 2 gives w 0.5, h 0.25; aspect 0.5 gives w 0.25, h 0.5, so the longer side is always
    // 1.
    const float w = static_cast<float>(aspect >= 1.0 ? 0.5 : 0.5 * aspect);
    const float h = static_cast<float>(aspect >= 1.0 ? 0.5 / aspect : 0.5);
    return {-w, h, 0.0f, w, h, 0.0f, w, -h, 0.0f, -w, -h, 0.0f};
}

std::array<float, 16> multiplyMatrices(const float* projection, const float* modelView) {
    std::array<float, 16> out{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                // Element (row, k) of a column-major matrix sits at k*4 + row, so this sums P(row,
                // k) times MV(k, column).
                sum += projection[k * 4 + row] * modelView[column * 4 + k];
            }
            out[static_cast<std::size_t>(column * 4 + row)] = sum;
        }
    }
    return out;
}

}  // namespace ovrix::test
