#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/camera/RenderableCameraFrame.h"

#include <memory>

namespace ovrix::universal_sdk {

// A renderable frame over one shared managed frame of the ring buffer.
class RenderableCameraFrameInternal : public ovrix::sdk::RenderableCameraFrame {
public:
    explicit RenderableCameraFrameInternal(std::shared_ptr<ovrix::sdk::ManagedCameraFrame> frame);

    // The managed frame's requested data: its deep copy of the planes.
    std::vector<ovrix::sdk::CameraFramePlane> getData() override;
    ovrix::sdk::ColorCameraFrameMetadata getColorMetadata() const override;

private:
    std::shared_ptr<ovrix::sdk::ManagedCameraFrame> _frame;
};

}  // namespace ovrix::universal_sdk
