#pragma once

#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorCameraFrameMetadata.h"

#include <vector>

namespace ovrix::sdk {

// One camera frame as a rendering plug-in module sees it during a render call: the frame's
// deep-copied planes and its colour metadata.
class RenderableCameraFrame {
public:
    virtual ~RenderableCameraFrame() = default;

    virtual std::vector<CameraFramePlane> getData() = 0;
    virtual ColorCameraFrameMetadata getColorMetadata() const = 0;
};

}  // namespace ovrix::sdk
