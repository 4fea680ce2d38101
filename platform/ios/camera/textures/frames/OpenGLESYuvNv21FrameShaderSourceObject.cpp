/*
 * Describes the program that draws a two-plane YUV frame: the single-line vertex shader, a
 * fragment shader that converts luma and chroma to RGB, and the samplers texture_y and texture_uv.
 */
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21FrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace {

// Both textures are read at the same coordinate, and chroma is centred by subtracting 0.5 before
// the matrix is applied.
const char* const kNv21FragmentShader =
    "varying lowp vec2 TexCoordOut; uniform sampler2D texture_y; uniform sampler2D texture_uv; "
    "void main(void) { mediump vec3 yuv; lowp vec3 rgb; "
    "yuv.x = texture2D(texture_y, TexCoordOut).r; "
    "yuv.yz = texture2D(texture_uv, TexCoordOut).rg - vec2(0.5, 0.5); "
    "rgb = " OVRIX_BT709_MATRIX " * yuv; gl_FragColor = vec4(rgb, 1.0); }";

}  // namespace

OpenGLESYuvNv21FrameShaderSourceObject::OpenGLESYuvNv21FrameShaderSourceObject()
    : OpenGLESFrameShaderSourceObject(frame_shader_texts::kSingleLineVertexShader, kNv21FragmentShader,
                                      {"texture_y", "texture_uv"}) {}

}  // namespace ovrix::universal_sdk
