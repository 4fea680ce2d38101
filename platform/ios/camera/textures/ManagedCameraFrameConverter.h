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
    // space and size when nobody else holds it any more, else a new one from `make` (kept in its
    // place), so that a steady stream of frames allocates no textures. Empty when `make` gives
    // nothing or the planes do not fill the frame (a frame that throws, or stays not updated).
    std::shared_ptr<common_code::RenderableCameraFrame> filledFrame(ovrix::sdk::ManagedCameraFrame& frame,
                                                                    const FrameMaker& make);

private:
    struct KeptFrame {
        ovrix::sdk::ColorSpace colorSpace;
        ovrix::sdk::Size<int> size;
        std::shared_ptr<common_code::RenderableCameraFrame> frame;
    };
    std::vector<KeptFrame> _keptFrames;
};

}  // namespace ovrix::universal_sdk
