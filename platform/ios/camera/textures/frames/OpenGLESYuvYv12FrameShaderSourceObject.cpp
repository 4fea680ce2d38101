#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12FrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace texts = frame_shader_texts;

std::string OpenGLESYuvYv12FrameShaderSourceObject::getVertexShaderSource() const {
    return texts::kMultiLineVertexShader;
}

std::string OpenGLESYuvYv12FrameShaderSourceObject::getFragmentShaderSource() const {
    return "varying highp vec2 TexCoordOut;\n"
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
}

std::string OpenGLESYuvYv12FrameShaderSourceObject::getVertexPositionAttributeName() const {
    return texts::kPositionAttribute;
}

std::string OpenGLESYuvYv12FrameShaderSourceObject::getTextureCoordinateAttributeName() const {
    return texts::kTextureCoordinateAttribute;
}

std::vector<std::string> OpenGLESYuvYv12FrameShaderSourceObject::getTextureUniformNames() const {
    return {"texture_y", "texture_u", "texture_v"};
}

}  // namespace ovrix::universal_sdk
