/*
 * Describes the program that draws a YV12 frame: the multi-line vertex shader, a fragment shader
 * that converts three separate planes to RGB, and the samplers texture_y, texture_u and texture_v,
 * for units 0 to 2.
 */
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12FrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace {

// A single normalized coordinate addresses all three textures, so the half-size U and V textures
// stretch over the whole frame.
const char* const kYv12FragmentShader =
    "varying highp vec2 TexCoordOut;\n"
    "uniform sampler2D texture_y;\n"
    "uniform sampler2D texture_u;\n"
    "uniform sampler2D texture_v;\n"
    "void main(void) {\n"
    "    mediump vec3 yuv;\n"
    "    lowp vec3 rgb;\n"
    "    yuv.x = texture2D(texture_y, TexCoordOut).r;\n"
    "    yuv.y = texture2D(texture_u, TexCoordOut).r - 0.5;\n"
    "    yuv.z = texture2D(texture_v, TexCoordOut).r - 0.5;\n"
    "    rgb = " OVRIX_BT709_MATRIX " * yuv;\n"
    "    gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

}  // namespace

OpenGLESYuvYv12FrameShaderSourceObject::OpenGLESYuvYv12FrameShaderSourceObject()
    : OpenGLESFrameShaderSourceObject(frame_shader_texts::kMultiLineVertexShader, kYv12FragmentShader,
                                      {"texture_y", "texture_u", "texture_v"}) {}

}  // namespace ovrix::universal_sdk
