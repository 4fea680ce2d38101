#include "platform/ios/camera/textures/frames/MetalFrameShaderSourceObject.h"

#include <utility>

namespace ovrix::apple {

namespace {

// The vertex function passes the renderer's quad through (position x, y; texture coordinate);
// the fragment functions sample with the sampler at index 0 and turn YUV into RGB with BT.709 on
// the sampled values, columns in order: R = Y + 1.57481 V, G = Y - 0.18732 U - 0.46813 V,
// B = Y + 1.8556 U, chroma less 0.5, luma as sampled (no video range expansion), as the OpenGL ES
// programs do.
constexpr char kLibrarySource[] = R"(#include <metal_stdlib>
using namespace metal;

struct OXCameraVertexIn {
    float2 position;
    float2 texCoord;
};

struct OXCameraVertexOut {
    float4 position [[position]];
    float2 texCoord [[user(textureCoor)]];
};

constant half3x3 OXYuvToRgb = half3x3(half3(1.0h, 1.0h, 1.0h),
                                      half3(0.0h, -0.18732h, 1.8556h),
                                      half3(1.57481h, -0.46813h, 0.0h));

vertex OXCameraVertexOut OXVertexCameraRenderer(uint vid [[vertex_id]],
                                                const device OXCameraVertexIn* vertices [[buffer(0)]]) {
    OXCameraVertexOut out;
    out.position = float4(vertices[vid].position, 0.0, 1.0);
    out.texCoord = vertices[vid].texCoord;
    return out;
}

fragment half4 OXFragmentCameraRendererYuvNV21(OXCameraVertexOut in [[stage_in]],
                                               texture2d<half> lumaTexture [[texture(0)]],
                                               texture2d<half> chromaTexture [[texture(1)]],
                                               sampler textureSampler [[sampler(0)]]) {
    half3 yuv;
    yuv.x = lumaTexture.sample(textureSampler, in.texCoord).r;
    yuv.yz = chromaTexture.sample(textureSampler, in.texCoord).rg - half2(0.5h, 0.5h);
    return half4(OXYuvToRgb * yuv, 1.0h);
}

fragment half4 OXFragmentCameraRendererYuvYV12(OXCameraVertexOut in [[stage_in]],
                                               texture2d<half> lumaTexture [[texture(0)]],
                                               texture2d<half> chromaRedTexture [[texture(1)]],
                                               texture2d<half> chromaBlueTexture [[texture(2)]],
                                               sampler textureSampler [[sampler(0)]]) {
    half3 yuv;
    yuv.x = lumaTexture.sample(textureSampler, in.texCoord).r;
    yuv.y = chromaRedTexture.sample(textureSampler, in.texCoord).r - 0.5h;
    yuv.z = chromaBlueTexture.sample(textureSampler, in.texCoord).r - 0.5h;
    return half4(OXYuvToRgb * yuv, 1.0h);
}

fragment half4 OXFragmentCameraRendererRgb(OXCameraVertexOut in [[stage_in]],
                                           texture2d<half> rgbTexture [[texture(0)]],
                                           sampler textureSampler [[sampler(0)]]) {
    return half4(rgbTexture.sample(textureSampler, in.texCoord).rgb, 1.0h);
}
)";

}  // namespace

MetalFrameShaderSourceObject::MetalFrameShaderSourceObject(std::string vertexFunctionName,
                                                           std::string fragmentFunctionName)
    : _vertexFunctionName(std::move(vertexFunctionName)), _fragmentFunctionName(std::move(fragmentFunctionName)) {}

std::string MetalFrameShaderSourceObject::getLibraryShaderSource() const {
    return kLibrarySource;
}

}  // namespace ovrix::apple
