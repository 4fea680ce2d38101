/*
 * Implements the camera record. Identity fields are fixed at construction, while the chosen format
 * and the active binding change under one mutex. makeActive and makeInactive bind or clear the
 * video camera and the parameters. requestCameraControls copies the binding under the lock, checks
 * it, and builds a short-lived controls object on the stack for one synchronous handler call.
 */
#include "platform/ios/camera/iOSCameraInternal.h"

#include "platform/ios/camera/iOSCameraControlsInternal.h"
#include "platform/ios/camera/CameraModuleError.h"

#include <utility>

namespace ovrix::ios {

// The strings and the format set are moved in; the format pointers are stored as given.
iOSCameraInternal::iOSCameraInternal(std::string identifier, sdk::CameraPosition position,
                                     std::unordered_set<apple::CameraFormat*> availableFormats,
                                     std::string localizedName)
    : _identifier(std::move(identifier)),
      _position(position),
      _availableFormats(std::move(availableFormats)),
      _localizedName(std::move(localizedName)) {}

void iOSCameraInternal::setActiveFormat(apple::CameraFormat* format) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // The format is stored as given, with no check that it belongs to the available formats.
    _activeFormat = format;
}

apple::CameraFormat* iOSCameraInternal::getActiveFormat() {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _activeFormat;
}

void iOSCameraInternal::makeActive(std::weak_ptr<OXVideoCamera> videoCamera, sdk::CameraParameters* cameraParameters,
                                   sdk::RuntimeParameters* runtimeParameters) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Any earlier binding is replaced, not merged.
    _videoCamera = std::move(videoCamera);
    _cameraParameters = cameraParameters;
    _runtimeParameters = runtimeParameters;
}

void iOSCameraInternal::makeInactive() {
    const std::lock_guard<std::mutex> lock(_mutex);
    _videoCamera.reset();
    _cameraParameters = nullptr;
    _runtimeParameters = nullptr;
}

bool iOSCameraInternal::isActive() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Activity follows the weak pointer, so the record also stops being active once the video
    // camera is destroyed, even without makeInactive.
    return !_videoCamera.expired();
}

void iOSCameraInternal::requestCameraControls(std::function<void(iOSCameraControls&)> controlsHandler,
                                              std::function<void(const sdk::Error&)> errorHandler) {
    std::shared_ptr<OXVideoCamera> videoCamera;
    sdk::CameraParameters* cameraParameters = nullptr;
    sdk::RuntimeParameters* runtimeParameters = nullptr;
    {
        // The state is copied and the lock released before any handler runs, so a handler can call
        // back into this record without deadlocking.
        const std::lock_guard<std::mutex> lock(_mutex);
        videoCamera = _videoCamera.lock();
        cameraParameters = _cameraParameters;
        runtimeParameters = _runtimeParameters;
    }
    // Inactivity is checked before capturing state, so an inactive record always reports 1001.
    if (!videoCamera) {
        if (errorHandler) {
            errorHandler(CameraModuleError::make(1001,
                                                 "This camera object is currently not the active camera. Camera "
                                                 "controls are only available from the active camera."));
        }
        return;
    }
    if (!videoCamera->isCapturingRunning()) {
        if (errorHandler) {
            errorHandler(CameraModuleError::make(kCameraUnavailable, "Camera currently unavailable"));
        }
        return;
    }
    // Parameters that were never linked answer no sizes: points of interest then cannot be mapped.
    sdk::CameraParameters unlinkedCamera;
    sdk::RuntimeParameters unlinkedRuntime;
    // The locked video camera stays alive until this method returns. The controls object lives
    // only on this stack frame, so handlers must not keep it.
    iOSCameraControlsInternal controls(videoCamera->captureDevice(),
                                       cameraParameters != nullptr ? *cameraParameters : unlinkedCamera,
                                       runtimeParameters != nullptr ? *runtimeParameters : unlinkedRuntime);
    // A null handler is simply skipped, as are the error handlers above.
    if (controlsHandler) {
        controlsHandler(controls);
    }
}

}  // namespace ovrix::ios
