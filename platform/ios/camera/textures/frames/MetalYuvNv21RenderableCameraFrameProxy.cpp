/*
 * Presents luma and chroma Metal textures held elsewhere as a two-plane YUV frame. Both shorter
 * constructors delegate to the three-argument one, which only stores the size and the shared
 * pointers. updateFrameData always throws, and bind sets the two textures without touching the
 * updated flag, so readiness stays whatever the proxy's creator set.
 */
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrameProxy.h"

#include <stdexcept>
#include <utility>

namespace ovrix::apple {

// Both textures stay null, and binding such a proxy passes null textures to the encoder.
MetalYuvNv21RenderableCameraFrameProxy::MetalYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize)
    : MetalYuvNv21RenderableCameraFrameProxy(frameSize, nullptr, nullptr) {}

MetalYuvNv21RenderableCameraFrameProxy::MetalYuvNv21RenderableCameraFrameProxy(
    std::shared_ptr<MTLTexture> lumaTexture, std::shared_ptr<MTLTexture> chromaTexture)
    : MetalYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int>{0, 0}, std::move(lumaTexture),
                                             std::move(chromaTexture)) {}

MetalYuvNv21RenderableCameraFrameProxy::MetalYuvNv21RenderableCameraFrameProxy(
    ovrix::sdk::Size<int> frameSize, std::shared_ptr<MTLTexture> lumaTexture, std::shared_ptr<MTLTexture> chromaTexture)
    : MetalRenderableCameraFrame(frameSize),
      _lumaTexture(std::move(lumaTexture)),
      _chromaTexture(std::move(chromaTexture)) {}

const MetalFrameShaderSourceObject* MetalYuvNv21RenderableCameraFrameProxy::getFrameShaderSourceObject() const {
    // This is a separate static from the two-plane frame's, so the pointer differs even though the
    // function names match.
    static const MetalFrameShaderSourceObject source("OXVertexCameraRenderer", "OXFragmentCameraRendererYuvNV21");
    return &source;
}

void MetalYuvNv21RenderableCameraFrameProxy::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>&) {
    throw std::logic_error("This method should not be called for YUVCameraFrameProxies.");
}

// Unlike the owning frames, bind leaves the updated flag alone.
void MetalYuvNv21RenderableCameraFrameProxy::bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    MTLRenderCommandEncoder& target = encoderOf(encoder);
    target.setFragmentTexture(_lumaTexture, 0);
    target.setFragmentTexture(_chromaTexture, 1);
}

}  // namespace ovrix::apple
