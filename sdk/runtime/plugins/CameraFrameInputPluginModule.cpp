/*
 * Implements the camera-input module's link to the SDK: each register call stores the SDK's
 * handler in the SharedHandler slot for its kind, and each protected notify call the derived
 * module makes forwards its argument to the slot of the same kind. The slots live in a Handlers
 * struct on the heap, owned through a const unique_ptr created in the constructor, which keeps
 * SharedHandler out of the header.
 */
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"

#include "sdk/runtime/support/SharedHandler.h"

#include <utility>

namespace ovrix::sdk {

// One slot per callback kind: a single frame and a batch of frames go to separate handlers, so
// each notify call reaches only its own handler.
struct CameraFrameInputPluginModule::Handlers {
    universal_sdk::SharedHandler<> cameraReleased;
    universal_sdk::SharedHandler<const CameraFrame&> frame;
    universal_sdk::SharedHandler<const std::vector<CameraFrame>&> frames;
    universal_sdk::SharedHandler<float> angle;
    universal_sdk::SharedHandler<const Error&> error;
};

// _handlers is never reset after construction, so every method below dereferences it without a
// check.
CameraFrameInputPluginModule::CameraFrameInputPluginModule(bool requestsCameraFrameRendering)
    : _requestsCameraFrameRendering(requestsCameraFrameRendering), _handlers(std::make_unique<Handlers>()) {}

// Defined here, where Handlers is complete, because unique_ptr needs the full type to destroy it.
CameraFrameInputPluginModule::~CameraFrameInputPluginModule() = default;

// Base default: ignores the mode and changes nothing.
CallStatus CameraFrameInputPluginModule::setFocusMode(CameraFocusMode /*mode*/) {
    return CallStatus::Failure(Error(1000, kErrorDomain, "SetFocusMode implementation not found"));
}

void CameraFrameInputPluginModule::registerOnPluginCameraReleasedHandler(std::function<void()> handler) {
    _handlers->cameraReleased.set(std::move(handler));
}

void CameraFrameInputPluginModule::registerNotifyNewUnmanagedCameraFrameHandler(
    std::function<void(const CameraFrame&)> handler) {
    _handlers->frame.set(std::move(handler));
}

void CameraFrameInputPluginModule::registerNotifyNewUnmanagedCameraFramesHandler(
    std::function<void(const std::vector<CameraFrame>&)> handler) {
    _handlers->frames.set(std::move(handler));
}

void CameraFrameInputPluginModule::registerCameraToSurfaceAngleChangedHandler(std::function<void(float)> handler) {
    _handlers->angle.set(std::move(handler));
}

void CameraFrameInputPluginModule::registerOnPluginCameraErrorHandler(std::function<void(const Error&)> handler) {
    _handlers->error.set(std::move(handler));
}

// The frame is passed on by reference, not copied here.
void CameraFrameInputPluginModule::notifyNewUnmanagedCameraFrameToSDK(const CameraFrame& frame) const {
    _handlers->frame.call(frame);
}

void CameraFrameInputPluginModule::notifyNewUnmanagedCameraFramesToSDK(const std::vector<CameraFrame>& frames) const {
    _handlers->frames.call(frames);
}

void CameraFrameInputPluginModule::notifyPluginCameraReleased() const {
    _handlers->cameraReleased.call();
}

// The angle is passed through unchanged.
void CameraFrameInputPluginModule::setCameraToSurfaceAngle(float angle) const {
    _handlers->angle.call(angle);
}

void CameraFrameInputPluginModule::onPluginCameraError(const Error& error) const {
    _handlers->error.call(error);
}

}  // namespace ovrix::sdk
