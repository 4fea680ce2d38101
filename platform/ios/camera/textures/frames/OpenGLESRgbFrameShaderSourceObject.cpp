/*
 * Describes the program that draws an RGB or RGBA frame: the shared single-line vertex shader, a
 * fragment shader that reads one texture, and the one sampler name, texture_rgb.
 */
#include "platform/ios/camera/textures/frames/OpenGLESRgbFrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace {

// Only the rgb channels are read, and the output alpha is fixed at 1.
const char* const kRgbFragmentShader =
    "varying lowp vec2 TexCoordOut; uniform sampler2D texture_rgb; "
    "void main(void) { mediump vec3 rgb = texture2D(texture_rgb, TexCoordOut).rgb; "
    "gl_FragColor = vec4(rgb, 1.0); }";

}  // namespace

OpenGLESRgbFrameShaderSourceObject::OpenGLESRgbFrameShaderSourceObject()
    : OpenGLESFrameShaderSourceObject(frame_shader_texts::kSingleLineVertexShader, kRgbFragmentShader,
                                      {"texture_rgb"}) {}

}  // namespace ovrix::universal_sdk
