#pragma once

#include "platform/ios/camera/textures/frames/CameraFrameTextureRows.h"
#include "platform/ios/camera/textures/frames/MetalRenderableCameraFrame.h"

namespace ovrix::apple {

// A two-plane YUV 4:2:0 camera image: luma R8Unorm w x h (fragment texture 0) and interleaved
// chroma RG8Unorm (w + 1) / 2 x (h + 1) / 2 (texture 1). Chroma comes from plane 1, or from plane
// 0 after its luma rows when one plane holds both; samples and rows lie where the shared plane
// layout finds them (CameraFramePlaneChecks::twoPlaneLayoutsOf), stated strides honoured.
class MetalYuvNv21RenderableCameraFrame : public MetalRenderableCameraFrame {
public:
    MetalYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize, const std::shared_ptr<MTLDevice>& device);

    const MetalFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // No planes, more than two or planes too short for the frame: nothing changes and the frame
    // stays not updated.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using MetalRenderableCameraFrame::bind;
    void bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) override;

    const std::shared_ptr<MTLTexture>& lumaTexture() const { return _lumaTexture; }
    const std::shared_ptr<MTLTexture>& chromaTexture() const { return _chromaTexture; }

private:
    const std::shared_ptr<MTLTexture> _lumaTexture;
    const std::shared_ptr<MTLTexture> _chromaTexture;
    universal_sdk::CameraFrameTextureRows _lumaRows;
    universal_sdk::CameraFrameTextureRows _chromaRows;
};

}  // namespace ovrix::apple
