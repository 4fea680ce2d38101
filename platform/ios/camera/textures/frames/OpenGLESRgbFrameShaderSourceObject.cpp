#include "platform/ios/camera/textures/frames/OpenGLESRgbFrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace texts = frame_shader_texts;

std::string OpenGLESRgbFrameShaderSourceObject::getVertexShaderSource() const {
    return texts::kSingleLineVertexShader;
}

std::string OpenGLESRgbFrameShaderSourceObject::getFragmentShaderSource() const {
    return "varying lowp vec2 TexCoordOut; uniform sampler2D texture_rgb; "
           "void main(void) { mediump vec3 rgb = texture2D(texture_rgb, TexCoordOut).rgb; "
           "gl_FragColor = vec4(rgb, 1.0); }";
}

std::string OpenGLESRgbFrameShaderSourceObject::getVertexPositionAttributeName() const {
    return texts::kPositionAttribute;
}

std::string OpenGLESRgbFrameShaderSourceObject::getTextureCoordinateAttributeName() const {
    return texts::kTextureCoordinateAttribute;
}

std::vector<std::string> OpenGLESRgbFrameShaderSourceObject::getTextureUniformNames() const {
    return {"texture_rgb"};
}

}  // namespace ovrix::universal_sdk
