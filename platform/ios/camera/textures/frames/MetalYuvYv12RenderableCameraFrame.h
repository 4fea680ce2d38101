#pragma once

#include "platform/ios/camera/textures/frames/MetalRenderableCameraFrame.h"

namespace ovrix::apple {

// A three-plane YUV 4:2:0 camera image from one contiguous YV12 buffer (Y, then V, then U):
// three R8Unorm textures, Y w x h at fragment index 0, U (Cb) w/2 x h/2 at index 1 and V (Cr)
// w/2 x h/2 at index 2.
class MetalYuvYv12RenderableCameraFrame : public MetalRenderableCameraFrame {
public:
    MetalYuvYv12RenderableCameraFrame(ovrix::sdk::Size<int> frameSize, const std::shared_ptr<MTLDevice>& device);

    const MetalFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Plane 0 required: too few planes or too short a plane throws std::out_of_range and changes
    // nothing.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using MetalRenderableCameraFrame::bind;
    void bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) override;

    const std::shared_ptr<MTLTexture>& yTexture() const { return _yTexture; }
    const std::shared_ptr<MTLTexture>& uTexture() const { return _uTexture; }
    const std::shared_ptr<MTLTexture>& vTexture() const { return _vTexture; }

private:
    const std::shared_ptr<MTLTexture> _yTexture;
    const std::shared_ptr<MTLTexture> _uTexture;
    const std::shared_ptr<MTLTexture> _vTexture;
};

}  // namespace ovrix::apple
