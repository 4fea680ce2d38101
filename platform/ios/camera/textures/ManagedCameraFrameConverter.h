#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "common/camera/RenderableCameraFrame.h"

#include <functional>
#include <memory>
#include <vector>

namespace ovrix::universal_sdk {

// Turns a managed camera frame into a renderable frame of one graphics API, filled with the
// frame's copied planes. Runs on the rendering thread (with the API's context current).
class ManagedCameraFrameConverter {
public:
    ManagedCameraFrameConverter() = default;
    virtual ~ManagedCameraFrameConverter() = default;
    ManagedCameraFrameConverter(const ManagedCameraFrameConverter&) = delete;
    ManagedCameraFrameConverter& operator=(const ManagedCameraFrameConverter&) = delete;

    // Empty for a colour space the API does not draw, or when the frame's planes do not hold
    // the image its colour space and size call for.
    virtual std::shared_ptr<common_code::RenderableCameraFrame> createRenderableCameraFrame(
        ovrix::sdk::ManagedCameraFrame& frame) = 0;

protected:
    using FrameMaker = std::function<std::shared_ptr<common_code::RenderableCameraFrame>(ovrix::sdk::Size<int>)>;

    // The renderable frame for `frame` filled with its copied planes: the one kept for its colour
    // space and size when nobody else holds it any more, else a new one from `make`, kept in its
    // place once filled, so that a steady stream of frames allocates no textures. The planes are
    // checked first (CameraFramePlaneChecks::refusal, no texture side beyond
    // `largestTextureSide` when it is positive): a frame they cannot fill is refused before any
    // texture or buffer is made. Empty for a refused frame, when `make` gives nothing or when the
    // fill fails (throws, or leaves the frame not updated); a new frame that failed is not kept.
    std::shared_ptr<common_code::RenderableCameraFrame> filledFrame(ovrix::sdk::ManagedCameraFrame& frame,
                                                                    int largestTextureSide, const FrameMaker& make);

private:
    struct KeptFrame {
        ovrix::sdk::ColorSpace colorSpace;
        ovrix::sdk::Size<int> size;
        std::shared_ptr<common_code::RenderableCameraFrame> frame;
    };
    std::vector<KeptFrame> _keptFrames;
};

}  // namespace ovrix::universal_sdk
