#pragma once

#include "platform/compat/metal/MTLDevice.h"
#include "platform/ios/camera/textures/ManagedCameraFrameConverter.h"

#include <memory>

namespace ovrix::apple {

// Turns managed frames into Metal renderable frames on the given device: RGB and RGBA and
// two-plane YUV; other colour spaces (YV12 among them) give nothing.
class MetalManagedCameraFrameConverter : public universal_sdk::ManagedCameraFrameConverter {
public:
    explicit MetalManagedCameraFrameConverter(std::shared_ptr<MTLDevice> device);

    std::shared_ptr<common_code::RenderableCameraFrame> createRenderableCameraFrame(
        ovrix::sdk::ManagedCameraFrame& frame) override;

private:
    const std::shared_ptr<MTLDevice> _device;
};

}  // namespace ovrix::apple
