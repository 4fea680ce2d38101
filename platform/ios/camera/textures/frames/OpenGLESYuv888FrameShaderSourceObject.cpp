#include "platform/ios/camera/textures/frames/OpenGLESYuv888FrameShaderSourceObject.h"

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderTexts.h"

namespace ovrix::universal_sdk {

namespace {

// Luma is read at s scaled from the frame width to the row stride. The chroma coordinate snaps to
// the first byte of the pixel's chroma sample, so planes whose U and V samples interleave (pixel
// stride 2) give each texture only its own samples.
const char* const kYuv888FragmentShader =
    "varying highp vec2 TexCoordOut;\n"
    "uniform sampler2D texture_y;\n"
    "uniform sampler2D texture_u;\n"
    "uniform sampler2D texture_v;\n"
    "uniform highp float frameWidth;\n"
    "uniform highp float luminanceRowStride;\n"
    "uniform highp float chromaRowStride;\n"
    "uniform highp float chromaPixelStride;\n"
    "void main(void) {\n"
    "    highp float s = TexCoordOut.x;\n"
    "    highp float t = TexCoordOut.y;\n"
    "    mediump vec3 yuv;\n"
    "    lowp vec3 rgb;\n"
    "    yuv.x = texture2D(texture_y, vec2(s * frameWidth / luminanceRowStride, t)).r;\n"
    "    highp float chromaWidth = frameWidth * 0.5 * chromaPixelStride;\n"
    "    highp float x1 = s * chromaWidth / chromaRowStride;\n"
    "    highp float x2 = (floor(x1 * chromaRowStride / chromaPixelStride) * chromaPixelStride + 0.5) / "
    "chromaRowStride;\n"
    "    yuv.y = texture2D(texture_u, vec2(x2, t)).r - 0.5;\n"
    "    yuv.z = texture2D(texture_v, vec2(x2, t)).r - 0.5;\n"
    "    rgb = " OVRIX_BT709_MATRIX " * yuv;\n"
    "    gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

}  // namespace

OpenGLESYuv888FrameShaderSourceObject::OpenGLESYuv888FrameShaderSourceObject()
    : OpenGLESFrameShaderSourceObject(frame_shader_texts::kMultiLineVertexShader, kYuv888FragmentShader,
                                      {"texture_y", "texture_u", "texture_v"}) {}

}  // namespace ovrix::universal_sdk
