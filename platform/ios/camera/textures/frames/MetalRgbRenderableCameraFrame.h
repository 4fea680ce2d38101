#pragma once

#include "platform/compat/metal/MTLBuffer.h"
#include "platform/ios/camera/textures/frames/CameraFrameTextureRows.h"
#include "platform/ios/camera/textures/frames/MetalRenderableCameraFrame.h"

namespace ovrix::apple {

// An RGB camera image in one RGBA8Unorm texture (fragment texture 0). With alpha the plane is
// RGBA and goes in as it is; without, its three-byte pixels are spread over four-byte texels
// (fourth byte 255) in a staging buffer first. Pixels and rows lie where the shared plane layout
// finds them, stated strides honoured.
class MetalRgbRenderableCameraFrame : public MetalRenderableCameraFrame {
public:
    MetalRgbRenderableCameraFrame(ovrix::sdk::Size<int> frameSize, bool alpha, const std::shared_ptr<MTLDevice>& device);

    const MetalFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Plane 0 required: too few planes, too short a plane or a side that is not positive throws
    // std::out_of_range (CameraFramePlaneChecks::refusal) and changes nothing.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using MetalRenderableCameraFrame::bind;
    // Sets the texture at index 0; the frame is drawn once per fill.
    void bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) override;

    const std::shared_ptr<MTLTexture>& texture() const { return _texture; }

private:
    const bool _alpha;
    const std::shared_ptr<MTLTexture> _texture;
    const std::shared_ptr<MTLBuffer> _stagingBuffer;
    universal_sdk::CameraFrameTextureRows _rows;
};

}  // namespace ovrix::apple
