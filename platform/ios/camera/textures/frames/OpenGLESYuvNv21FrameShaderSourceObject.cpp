#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21FrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace texts = frame_shader_texts;

std::string OpenGLESYuvNv21FrameShaderSourceObject::getVertexShaderSource() const {
    return texts::kSingleLineVertexShader;
}

std::string OpenGLESYuvNv21FrameShaderSourceObject::getFragmentShaderSource() const {
    return "varying lowp vec2 TexCoordOut; uniform sampler2D texture_y; uniform sampler2D texture_uv; "
           "void main(void) { mediump vec3 yuv; lowp vec3 rgb; "
           "yuv.x = texture2D(texture_y, TexCoordOut).r; "
           "yuv.yz = texture2D(texture_uv, TexCoordOut).rg - vec2(0.5, 0.5); "
           "rgb = " OVRIX_BT709_MATRIX " * yuv; gl_FragColor = vec4(rgb, 1.0); }";
}

std::string OpenGLESYuvNv21FrameShaderSourceObject::getVertexPositionAttributeName() const {
    return texts::kPositionAttribute;
}

std::string OpenGLESYuvNv21FrameShaderSourceObject::getTextureCoordinateAttributeName() const {
    return texts::kTextureCoordinateAttribute;
}

std::vector<std::string> OpenGLESYuvNv21FrameShaderSourceObject::getTextureUniformNames() const {
    return {"texture_y", "texture_uv"};
}

}  // namespace ovrix::universal_sdk
