/*
 * Checks a managed frame's planes, then fills a renderable frame with them. It reuses the one
 * frame kept per colour space when the size matches and nothing else holds it. Subclasses supply
 * the API's frame factory.
 */
#include "platform/ios/camera/textures/ManagedCameraFrameConverter.h"

#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <exception>

namespace ovrix::universal_sdk {

std::shared_ptr<common_code::RenderableCameraFrame> ManagedCameraFrameConverter::filledFrame(
    ovrix::sdk::ManagedCameraFrame& frame, int largestTextureSide, const FrameMaker& make) {
    const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame.getColorMetadata();
    const ovrix::sdk::ColorSpace colorSpace = metadata.getFrameColorSpace();
    const ovrix::sdk::Size<int> size = metadata.getPixelSize();
    const std::vector<ovrix::sdk::CameraFramePlane>& planes = frame.getRequestedData();
    if (!CameraFramePlaneChecks::refusal(colorSpace, size, planes, largestTextureSide).empty()) {
        return nullptr;
    }

    // An entry is pushed only when none matches the colour space, so the list holds at most one
    // entry per colour space.
    KeptFrame* kept = nullptr;
    for (KeptFrame& entry : _keptFrames) {
        if (entry.colorSpace == colorSpace) {
            kept = &entry;
        }
    }
    // A use_count of 1 means only this list holds the frame. A frame still held by the renderer
    // forces a new one, and the old frame lives until its last holder drops it.
    const bool reused = kept && kept->size == size && kept->frame.use_count() == 1;
    const std::shared_ptr<common_code::RenderableCameraFrame> renderable = reused ? kept->frame : make(size);
    if (!renderable) {
        return nullptr;
    }
    // A refill that fails must not leave the previous image looking current.
    renderable->setUpdated(false);
    try {
        renderable->updateFrameData(planes);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!renderable->readyForUse()) {
        return nullptr;
    }
    if (!reused) {
        if (kept) {
            kept->size = size;
            kept->frame = renderable;
        } else {
            _keptFrames.push_back(KeptFrame{colorSpace, size, renderable});
        }
    }
    return renderable;
}

}  // namespace ovrix::universal_sdk
