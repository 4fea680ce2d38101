/*
 * Wraps one shared managed frame from the ring for rendering modules; holding the shared pointer
 * keeps that frame alive while wrapped, and both getters forward to it.
 */
#include "sdk/runtime/camera/RenderableCameraFrameInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

RenderableCameraFrameInternal::RenderableCameraFrameInternal(std::shared_ptr<ovrix::sdk::ManagedCameraFrame> frame)
    : _frame(std::move(frame)) {}

std::vector<ovrix::sdk::CameraFramePlane> RenderableCameraFrameInternal::getData() {
    return _frame->getRequestedData();
}

ovrix::sdk::ColorCameraFrameMetadata RenderableCameraFrameInternal::getColorMetadata() const {
    return _frame->getColorMetadata();
}

}  // namespace ovrix::universal_sdk
