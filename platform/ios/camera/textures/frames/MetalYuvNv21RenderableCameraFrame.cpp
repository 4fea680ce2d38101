/*
 * Fills and binds a two-plane YUV 4:2:0 frame: an R8Unorm luma texture and an RG8Unorm interleaved
 * chroma texture sized by CameraFramePlaneChecks::chromaSizeOf. updateFrameData asks the shared
 * checks for both plane layouts and, when they fit, uploads both textures and marks the frame
 * updated. bind sets luma at fragment index 0 and chroma at 1, then clears the flag.
 */
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrame.h"

#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <optional>

namespace ovrix::apple {

using universal_sdk::CameraFramePlaneChecks;

MetalYuvNv21RenderableCameraFrame::MetalYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                     const std::shared_ptr<MTLDevice>& device)
    : MetalRenderableCameraFrame(frameSize),
      _lumaTexture(createTexture(device, MTLPixelFormatR8Unorm, frameSize.width, frameSize.height)),
      _chromaTexture(createTexture(device, MTLPixelFormatRG8Unorm,
                                   CameraFramePlaneChecks::chromaSizeOf(frameSize).width,
                                   CameraFramePlaneChecks::chromaSizeOf(frameSize).height)) {}

const MetalFrameShaderSourceObject* MetalYuvNv21RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const MetalFrameShaderSourceObject source("OXVertexCameraRenderer", "OXFragmentCameraRendererYuvNV21");
    return &source;
}

void MetalYuvNv21RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    // Unlike the RGB and YV12 frames this update never throws: missing textures and an unusable
    // plane list both return with nothing changed.
    if (!_lumaTexture || !_chromaTexture) {
        return;
    }
    const std::optional<CameraFramePlaneChecks::TwoPlaneLayouts> layouts =
        CameraFramePlaneChecks::twoPlaneLayoutsOf(getFrameSize(), planes);
    if (!layouts) {
        return;
    }
    // Metal takes rows any number of bytes apart: padded rows are read where they are.
    const universal_sdk::CameraFrameTextureRows::Rows luma = _lumaRows.rowsOf(layouts->luma, layouts->lumaShape, true);
    const universal_sdk::CameraFrameTextureRows::Rows chroma =
        _chromaRows.rowsOf(layouts->chroma, layouts->chromaShape, true);
    // Both textures are replaced before setUpdated, so the frame is marked updated only when luma
    // and chroma come from the same call.
    replaceTexture(*_lumaTexture, luma.data, static_cast<unsigned long>(luma.rowStride));
    replaceTexture(*_chromaTexture, chroma.data, static_cast<unsigned long>(chroma.rowStride));
    setUpdated(true);
}

void MetalYuvNv21RenderableCameraFrame::bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    MTLRenderCommandEncoder& target = encoderOf(encoder);
    target.setFragmentTexture(_lumaTexture, 0);
    target.setFragmentTexture(_chromaTexture, 1);
    // Clearing the flag after binding leaves the frame updated only until its first bind after
    // each fill.
    setUpdated(false);
}

}  // namespace ovrix::apple
