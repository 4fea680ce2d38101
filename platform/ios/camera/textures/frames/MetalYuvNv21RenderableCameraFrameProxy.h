#pragma once

#include "platform/ios/camera/textures/frames/MetalRenderableCameraFrame.h"

namespace ovrix::apple {

// A two-plane YUV 4:2:0 frame over the luma and chroma textures of another owner (a camera frame
// of the storage), which fills them; the proxy keeps them alive while it exists. Its creator marks
// it updated; binding leaves that as it is.
class MetalYuvNv21RenderableCameraFrameProxy : public MetalRenderableCameraFrame {
public:
    // No textures.
    explicit MetalYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize);
    // Size 0 x 0.
    MetalYuvNv21RenderableCameraFrameProxy(std::shared_ptr<MTLTexture> lumaTexture,
                                           std::shared_ptr<MTLTexture> chromaTexture);
    MetalYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize, std::shared_ptr<MTLTexture> lumaTexture,
                                           std::shared_ptr<MTLTexture> chromaTexture);

    // The proxy's own program description, equal in content to the two-plane frame's.
    const MetalFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Refused: the textures' owner fills them. Throws std::logic_error.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using MetalRenderableCameraFrame::bind;
    // Sets luma at index 0 and chroma at index 1; readiness stays.
    void bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) override;

    const std::shared_ptr<MTLTexture>& lumaTexture() const { return _lumaTexture; }
    const std::shared_ptr<MTLTexture>& chromaTexture() const { return _chromaTexture; }

private:
    const std::shared_ptr<MTLTexture> _lumaTexture;
    const std::shared_ptr<MTLTexture> _chromaTexture;
};

}  // namespace ovrix::apple
