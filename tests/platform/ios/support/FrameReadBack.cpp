/*
 * Renders a camera frame with the shaders it supplies and reads the result back as RGBA pixels,
 * with a colour comparison for asserting on them. drawThroughOwnSources compiles the frame's
 * shader sources, binds attributes, links, points each sampler at a texture unit in list order and
 * lets the frame bind itself. It then draws a quad into a fresh texture-backed framebuffer, reads
 * the pixels and deletes the objects it made; after a compile or link failure it skips drawing and
 * returns only the error.
 */
#include "tests/platform/ios/support/FrameReadBack.h"

#include "platform/compat/egl/GlesApi.h"

#include <cstdlib>

namespace ovrix::test {

using ovrix::compat::gles;

namespace {

// Returns the shader name even when compilation fails, so the caller can still attach and delete
// it; failure shows only in error.
GLuint compile(GLenum kind, const std::string& source, std::string& error) {
    const ovrix::compat::GlesApi& gl = gles();
    const GLuint shader = gl.glCreateShader(kind);
    const char* text = source.c_str();
    const auto length = static_cast<GLint>(source.size());
    gl.glShaderSource(shader, 1, &text, &length);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char log[512] = {};
        gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        error = std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log;
    }
    return shader;
}

}  // namespace

FrameReadBack drawThroughOwnSources(universal_sdk::OpenGLESRenderableCameraFrame& frame, int width, int height) {
    const ovrix::compat::GlesApi& gl = gles();
    FrameReadBack result;
    result.width = width;
    result.height = height;
    const universal_sdk::OpenGLESFrameShaderSourceObject& source = *frame.getFrameShaderSourceObject();
    const GLuint vertex = compile(GL_VERTEX_SHADER, source.getVertexShaderSource(), result.error);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, source.getFragmentShaderSource(), result.error);
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    // Attribute locations take effect only if bound before glLinkProgram; indices 0 and 1 match
    // the glVertexAttribPointer calls below.
    gl.glBindAttribLocation(program, 0, source.getVertexPositionAttributeName().c_str());
    gl.glBindAttribLocation(program, 1, source.getTextureCoordinateAttributeName().c_str());
    gl.glLinkProgram(program);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A shader error is kept in preference: the link log is recorded only when nothing failed
    // earlier.
    if (linked != GL_TRUE && result.error.empty()) {
        char log[512] = {};
        gl.glGetProgramInfoLog(program, sizeof log, nullptr, log);
        result.error = std::string("program: ") + log;
    }
    if (result.error.empty()) {
        gl.glUseProgram(program);
        const std::vector<std::string> samplers = source.getTextureUniformNames();
        for (std::size_t unit = 0; unit < samplers.size(); ++unit) {
            gl.glUniform1i(gl.glGetUniformLocation(program, samplers[unit].c_str()), static_cast<GLint>(unit));
        }
        // Called with the program in use and its samplers already set to units 0, 1, ...
        frame.bind(program);

        GLuint target = 0;
        // Unit 7 holds the target texture, away from the low units just given to the samplers, so
        // binding it does not replace a frame texture.
        gl.glActiveTexture(GL_TEXTURE7);
        gl.glGenTextures(1, &target);
        gl.glBindTexture(GL_TEXTURE_2D, target);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        GLuint framebuffer = 0;
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        gl.glViewport(0, 0, width, height);

        // A strip over the whole target: position (x, y), texture coordinate (s, t).
        const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
        GLuint buffer = 0;
        gl.glGenBuffers(1, &buffer);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        gl.glEnableVertexAttribArray(0);
        gl.glEnableVertexAttribArray(1);
        // Each vertex is 4 floats (16 bytes): position at byte offset 0, texture coordinate at
        // byte offset 8.
        gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                                 reinterpret_cast<const void*>(2 * sizeof(float)));
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        // Rows are read tightly packed; the GL default of 4 is restored afterwards so later code
        // sees the usual state.
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Each 4 bytes become one Rgba of ints; the first row read is the framebuffer's bottom
        // row, where texture coordinate t is 0.
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            result.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
        }

        gl.glDisableVertexAttribArray(0);
        gl.glDisableVertexAttribArray(1);
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl.glDeleteBuffers(1, &buffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glDeleteTextures(1, &target);
        gl.glUseProgram(0);
    }
    gl.glDeleteProgram(program);
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    return result;
}

::testing::AssertionResult colourNear(const Rgba& actual, const Rgba& expected, int tolerance) {
    // Only channels 0 to 2 are compared, so alpha is ignored. With tolerance 2, (100, 50, 0) is
    // near (102, 48, 1) but not near (103, 50, 0).
    for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(actual[channel] - expected[channel]) > tolerance) {
            return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                                 << ") is not within " << tolerance << " of (" << expected[0] << ", "
                                                 << expected[1] << ", " << expected[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ovrix::test
