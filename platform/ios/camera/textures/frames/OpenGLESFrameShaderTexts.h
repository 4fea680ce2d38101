#pragma once

// What the OpenGL ES frames' shaders share: the vertex shader, which passes the quad's positions
// and texture coordinates through (one line for the RGB and two-plane programs, several for the
// three-plane ones), and the YUV to RGB conversion.

namespace ovrix::universal_sdk::frame_shader_texts {

inline constexpr char kSingleLineVertexShader[] =
    "attribute vec4 Position; attribute vec2 TexCoordIn; varying vec2 TexCoordOut; "
    "void main(void) { gl_Position = Position; TexCoordOut = TexCoordIn; }";

inline constexpr char kMultiLineVertexShader[] =
    "attribute vec4 Position;\n"
    "attribute vec2 TexCoordIn;\n"
    "varying vec2 TexCoordOut;\n"
    "void main(void) {\n"
    "    gl_Position = Position;\n"
    "    TexCoordOut = TexCoordIn;\n"
    "}\n";

}  // namespace ovrix::universal_sdk::frame_shader_texts

// BT.709 on the sampled values, columns in order: R = Y + 1.57481 V, G = Y - 0.18732 U - 0.46813 V,
// B = Y + 1.8556 U, with U and V the chroma samples less 0.5. Luma is used as sampled (no video
// range expansion). A macro: the fragment shaders are string literals put together at compile time.
#define OVRIX_BT709_MATRIX "mat3(1.0, 1.0, 1.0, 0.0, -0.18732, 1.8556, 1.57481, -0.46813, 0.0)"
