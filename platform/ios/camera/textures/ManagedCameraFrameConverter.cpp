#include "platform/ios/camera/textures/ManagedCameraFrameConverter.h"

#include <exception>

namespace ovrix::universal_sdk {

std::shared_ptr<common_code::RenderableCameraFrame> ManagedCameraFrameConverter::filledFrame(
    ovrix::sdk::ManagedCameraFrame& frame, const FrameMaker& make) {
    const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame.getColorMetadata();
    const ovrix::sdk::ColorSpace colorSpace = metadata.getFrameColorSpace();
    const ovrix::sdk::Size<int> size = metadata.getPixelSize();

    KeptFrame* kept = nullptr;
    for (KeptFrame& entry : _keptFrames) {
        if (entry.colorSpace == colorSpace) {
            kept = &entry;
        }
    }
    std::shared_ptr<common_code::RenderableCameraFrame> renderable;
    if (kept && kept->size.width == size.width && kept->size.height == size.height && kept->frame.use_count() == 1) {
        renderable = kept->frame;
    } else {
        renderable = make(size);
        if (!renderable) {
            return nullptr;
        }
        if (kept) {
            kept->size = size;
            kept->frame = renderable;
        } else {
            _keptFrames.push_back(KeptFrame{colorSpace, size, renderable});
        }
    }
    // A refill that fails must not leave the previous image looking current.
    renderable->setUpdated(false);
    try {
        renderable->updateFrameData(frame.getRequestedData());
    } catch (const std::exception&) {
        return nullptr;
    }
    return renderable->readyForUse() ? renderable : nullptr;
}

}  // namespace ovrix::universal_sdk
