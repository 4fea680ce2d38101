/*
 * Implements the capture-device manager by passing every module access through withModule.
 * withModule admits the call through a CallGate and hands over the module pointer, or null once
 * invalidateCameraModule has closed the gate. Camera settings go one step further through
 * withControls and changeSetting, which ask the active camera for its controls and turn
 * unavailability or a refusal into errors 1001 and 1004. Failures are first collected in local
 * std::optional values during the module call and are sent to the delegate afterwards. Switches
 * and the startup configuration first store the wanted position, resolution and frame rate in
 * atomics, which findConfiguredCamera then reads back.
 */
#include "api/OXCaptureDeviceManager.h"

#include "api/OXCaptureDeviceManagerDelegate.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/TypeConverter.h"
#include "platform/ios/camera/capture/OXStartupConfiguration.h"
#include "platform/ios/camera/CameraResolutionMatchMode.h"
#include "platform/ios/camera/iOSCamera.h"
#include "platform/ios/camera/iOSCameraControls.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/camera/iOSTypeConverter.h"
#include "sdk/runtime/support/CallGate.h"

#include <climits>
#include <cmath>
#include <utility>

namespace {

using ovrix::apple::TypeConverter;
using ovrix::ios::iOSCamera;
using ovrix::ios::iOSCameraControls;
using ovrix::ios::iOSTypeConverter;
using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;

// Both delegate messages are optional and are sent only after respondsToSelector confirms them.
constexpr char kFailureSelector[] = "captureDeviceManager:didFailToPerformOperationWithError:";
constexpr char kSwitchSelector[] = "captureDeviceManager:didSwitchToActiveCaptureDevicePosition:";

constexpr int kControlsUnavailableCode = 1001;
constexpr int kRetiredMemberCode = 1002;
constexpr int kCameraSwitchCode = 1003;
constexpr int kRefusedCode = 1004;

constexpr char kNoMatchingCamera[] = "Unable to find matching camera to switch to.";
constexpr char kActivationFailed[] = "Unable to activate matched camera.";
constexpr char kRetiredMember[] =
    "This method is abandoned. Please implement `cameraFrameRenderingTargetTextureId` from the "
    "OXOpenGLESRenderingMode protocol.";

// The single match mode used by findConfiguredCamera, both for switches and for the startup
// configuration.
constexpr auto kScoredMatch = ovrix::sdk::CameraResolutionMatchMode::ClosestMatch;

// Deep-copies an error into a new owner so it can serve as another Error's underlying cause; null
// stays null. The source is often a temporary or a callback argument that is gone before the
// report is made.
std::unique_ptr<Error> copyOf(const Error* error) {
    return error != nullptr ? std::make_unique<Error>(*error) : nullptr;
}

}  // namespace

// The manager is owned by a shared_ptr before the handler is registered so the handler can capture
// a weak pointer to it. Inside the constructor, weak_from_this would still be empty.
std::shared_ptr<OXCaptureDeviceManager> OXCaptureDeviceManager::initWithCameraModule(
    ovrix::ios::iOSCameraModule* cameraModule) {
    std::shared_ptr<OXCaptureDeviceManager> manager(new OXCaptureDeviceManager(cameraModule));
    if (cameraModule != nullptr) {
        const std::weak_ptr<OXCaptureDeviceManager> weakManager = manager;
        // The handler id is the manager's address, so invalidateCameraModule removes exactly this
        // entry.
        cameraModule->getCameraParameters().addCameraPositionChangedHandler(
            manager->positionHandlerId(), [weakManager](ovrix::sdk::CameraPosition position) {
                // Only the weak pointer is captured, so the registered handler never keeps the
                // manager alive.
                ovrix::compat::message(weakManager,
                                       [position](OXCaptureDeviceManager& m) { m.cameraPositionChanged(position); });
            });
    }
    return manager;
}

OXCaptureDeviceManager::OXCaptureDeviceManager(ovrix::ios::iOSCameraModule* cameraModule)
    : _moduleGate(std::make_unique<ovrix::universal_sdk::CallGate>()), _cameraModule(cameraModule) {}

OXCaptureDeviceManager::~OXCaptureDeviceManager() = default;

void OXCaptureDeviceManager::invalidateCameraModule() {
    // The gate closes before the pointer is cleared. New calls are turned away first, and no
    // admitted call sees the module disappear partway through its use.
    _moduleGate->close();
    // exchange makes the withdrawal one-shot: a second call gets null and skips the handler
    // removal.
    ovrix::ios::iOSCameraModule* module = _cameraModule.exchange(nullptr);
    if (module != nullptr) {
        // Waits for a position notice in progress (the parameters run handlers under their lock).
        module->getCameraParameters().removeCameraPositionChangedHandler(positionHandlerId());
    }
}

std::weak_ptr<OXCaptureDeviceManagerDelegate> OXCaptureDeviceManager::delegate() const {
    // A mutex guards the delegate because setDelegate may run on the app's thread while the
    // position handler reads the delegate on the frame-delivery queue.
    std::lock_guard<std::mutex> lock(_delegateMutex);
    return _delegate;
}

void OXCaptureDeviceManager::setDelegate(std::weak_ptr<OXCaptureDeviceManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(_delegateMutex);
    _delegate = std::move(delegate);
}

std::shared_ptr<OXCaptureDeviceManagerDelegate> OXCaptureDeviceManager::failureDelegate() const {
    // The delegate is locked once, so the returned pointer keeps it alive through the
    // respondsToSelector check and the message sent afterwards.
    std::shared_ptr<OXCaptureDeviceManagerDelegate> delegate = this->delegate().lock();
    return delegate && delegate->respondsToSelector(kFailureSelector) ? delegate : nullptr;
}

void OXCaptureDeviceManager::reportFailure(const Error& error) {
    if (const auto delegate = failureDelegate()) {
        delegate->captureDeviceManager(this, TypeConverter::convertToNativeError(error));
    }
}

template <typename Use>
void OXCaptureDeviceManager::withModule(Use&& use) const {
    // The Pass stays in scope for all of `use`. If the gate refuses the pass, `use` still runs,
    // but with null, so every caller must handle a missing module.
    const ovrix::universal_sdk::CallGate::Pass pass(*_moduleGate);
    use(pass ? _cameraModule.load() : nullptr);
}

AVCaptureDevicePosition OXCaptureDeviceManager::activeCaptureDevicePosition() const {
    // Stays unspecified when the module is withdrawn or no camera is active.
    AVCaptureDevicePosition position = AVCaptureDevicePositionUnspecified;
    withModule([&position](ovrix::ios::iOSCameraModule* module) {
        if (iOSCamera* camera = module != nullptr ? module->getActiveCamera() : nullptr) {
            position = TypeConverter::convertToNativeCaptureDevicePosition(camera->getPosition());
        }
    });
    return position;
}

void OXCaptureDeviceManager::setActiveCaptureDevicePosition(AVCaptureDevicePosition position) {
    // Stored first because findConfiguredCamera reads the position back from _cameraPosition
    // instead of taking it as an argument.
    _cameraPosition.store(TypeConverter::convertFromNativeCaptureDevicePosition(position));
    std::optional<Error> failure;
    withModule([this, &failure](ovrix::ios::iOSCameraModule* module) {
        iOSCamera* found = findConfiguredCamera(module, failure);
        if (found == nullptr) {
            return;
        }
        const CallStatus activation = module->setActiveCamera(found);
        // The 1003 error, with the activation error as its cause, is built only when a delegate
        // would receive it. Otherwise the failed switch goes unreported.
        if (!activation.success && failureDelegate()) {
            failure.emplace(kCameraSwitchCode, kErrorDomain, kActivationFailed, copyOf(&activation.error));
        }
    });
    // Reported only after withModule has returned, outside the gate.
    if (failure) {
        reportFailure(*failure);
    }
}

iOSCamera* OXCaptureDeviceManager::findConfiguredCamera(ovrix::ios::iOSCameraModule* module,
                                                        std::optional<Error>& failure) {
    // With no module there is no camera and no failure, so the caller reports nothing.
    if (module == nullptr) {
        return nullptr;
    }
    iOSCamera* found = nullptr;
    // The callbacks write the locals `found` and `failure` by reference. This relies on them
    // running before this call returns, because both locals end with the call.
    module->findCameraMatchingCharacteristics(
        _cameraPosition.load(), _cameraResolution.load(), _cameraFrameRate.load(), kScoredMatch,
        [&found](iOSCamera* camera) { found = camera; },
        [this, &failure](Error& error) {
            if (failureDelegate()) {
                failure.emplace(kCameraSwitchCode, kErrorDomain, kNoMatchingCamera, copyOf(&error));
            }
        });
    return found;
}

// Announces the position the frames carry, not the one asked for last: after a failed switch the
// two differ, and the frames' camera is what the app sees.
void OXCaptureDeviceManager::cameraPositionChanged(ovrix::sdk::CameraPosition position) {
    std::shared_ptr<OXCaptureDeviceManagerDelegate> delegate = this->delegate().lock();
    if (delegate && delegate->respondsToSelector(kSwitchSelector)) {
        delegate->captureDeviceManager(this, TypeConverter::convertToNativeCaptureDevicePosition(position));
    }
}

template <typename Operation>
void OXCaptureDeviceManager::withControls(const char* operationText, Operation&& operation) {
    // `unavailable` covers two cases: no active camera, which gives no cause, and a controls
    // request that failed, which gives its error as cause.
    bool unavailable = false;
    std::optional<Error> cause;
    withModule([&](ovrix::ios::iOSCameraModule* module) {
        iOSCamera* camera = module != nullptr ? module->getActiveCamera() : nullptr;
        if (camera == nullptr) {
            unavailable = true;
            return;
        }
        // `operation` runs inside the gate, with the controls of the camera found while the gate
        // is held.
        camera->requestCameraControls([&](iOSCameraControls& controls) { operation(controls); },
                                      [&](const Error& error) {
                                          unavailable = true;
                                          cause = error;
                                      });
    });
    if (unavailable) {
        // Reported after the gate is left. With no cause, the 1001 error carries no underlying
        // error.
        callCameraControlsUnavailableErrorMethod(operationText, cause ? &*cause : nullptr);
    }
}

void OXCaptureDeviceManager::callCameraControlsUnavailableErrorMethod(const std::string& operation,
                                                                      const Error* underlyingError) {
    // The delegate is looked up here, before the message text is built, and again inside
    // reportFailure.
    if (failureDelegate()) {
        reportFailure(Error(kControlsUnavailableCode, kErrorDomain,
                            "Unable to retrieve camera controls while trying to " + operation,
                            copyOf(underlyingError)));
    }
}

void OXCaptureDeviceManager::reportRefusal(const char* operationText, const Error* refusal) {
    if (failureDelegate()) {
        reportFailure(Error(kRefusedCode, kErrorDomain, std::string("The camera refused to ") + operationText + ".",
                            copyOf(refusal)));
    }
}

void OXCaptureDeviceManager::changeSetting(const char* operationText,
                                           const std::function<CallStatus(iOSCameraControls&)>& change) {
    std::optional<Error> refusal;
    // When the controls are unavailable, withControls has already reported 1001 and `change` never
    // runs. A call therefore yields at most one of 1001 and 1004.
    withControls(operationText, [&](iOSCameraControls& controls) {
        CallStatus status = change(controls);
        if (!status.success) {
            // The refusal's error is moved out and reported only after withControls has returned.
            refusal = std::move(status.error);
        }
    });
    if (refusal) {
        reportRefusal(operationText, &*refusal);
    }
}

AVCaptureFocusMode OXCaptureDeviceManager::focusMode() {
    // This default is returned when the controls cannot be reached, after 1001 has gone to the
    // delegate.
    AVCaptureFocusMode mode = AVCaptureFocusModeContinuousAutoFocus;
    withControls("read focus mode", [&](iOSCameraControls& controls) {
        mode = iOSTypeConverter::convertToNativeFocusMode(controls.getFocusMode());
    });
    return mode;
}

void OXCaptureDeviceManager::setFocusMode(AVCaptureFocusMode focusMode) {
    changeSetting("change focus mode", [&](iOSCameraControls& controls) {
        return controls.setFocusMode(iOSTypeConverter::convertFromNativeFocusMode(focusMode));
    });
}

float OXCaptureDeviceManager::focusDistance() {
    float distance = -1.0f;
    withControls("read focus distance",
                 [&](iOSCameraControls& controls) { distance = controls.getLockedLensPosition(); });
    return distance;
}

void OXCaptureDeviceManager::setFocusDistance(float focusDistance) {
    changeSetting("change focus distance", [&](iOSCameraControls& controls) {
        return controls.setLockedFocusModeWithLensPosition(focusDistance);
    });
}

AVCaptureAutoFocusRangeRestriction OXCaptureDeviceManager::autoFocusRangeRestriction() {
    AVCaptureAutoFocusRangeRestriction restriction = AVCaptureAutoFocusRangeRestrictionNone;
    withControls("read auto focus range restriction", [&](iOSCameraControls& controls) {
        restriction =
            iOSTypeConverter::convertToNativeAutoFocusRangeRestriction(controls.getAutoFocusRangeRestriction());
    });
    return restriction;
}

void OXCaptureDeviceManager::setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction restriction) {
    changeSetting("change auto focus range restriction", [&](iOSCameraControls& controls) {
        return controls.setAutoFocusRangeRestriction(
            iOSTypeConverter::convertFromNativeAutoFocusRangeRestriction(restriction));
    });
}

double OXCaptureDeviceManager::zoomLevel() {
    double level = 0;
    withControls("read zoom level", [&](iOSCameraControls& controls) { level = controls.getZoomFactor(); });
    return level;
}

void OXCaptureDeviceManager::setZoomLevel(double zoomLevel) {
    changeSetting("change zoom level", [&](iOSCameraControls& controls) {
        // Narrowed to float, so precision beyond float is lost; for example, 2.0000000001 arrives
        // as 2.0f.
        return controls.setZoomFactor(static_cast<float>(zoomLevel), false);
    });
}

double OXCaptureDeviceManager::maxZoomLevel() {
    double level = 0;
    withControls("read max zoom level",
                 [&](iOSCameraControls& controls) { level = controls.getMaximumZoomFactor(false); });
    return level;
}

bool OXCaptureDeviceManager::hasTorch() {
    bool torch = false;
    withControls("check torch availability", [&](iOSCameraControls& controls) {
        // Both checks must succeed. A torch that exists but is not available now reads as false,
        // and so does a failing check.
        torch = controls.hasTorch().success && controls.isTorchAvailable().success;
    });
    return torch;
}

AVCaptureTorchMode OXCaptureDeviceManager::torchMode() {
    AVCaptureTorchMode mode = AVCaptureTorchModeOff;
    withControls("read torch mode", [&](iOSCameraControls& controls) {
        mode = iOSTypeConverter::convertToNativeTorchMode(controls.getTorchMode());
    });
    return mode;
}

void OXCaptureDeviceManager::setTorchMode(AVCaptureTorchMode torchMode) {
    changeSetting("change torch mode", [&](iOSCameraControls& controls) {
        return controls.setTorchMode(iOSTypeConverter::convertFromNativeTorchMode(torchMode));
    });
}

double OXCaptureDeviceManager::fieldOfView() const {
    double fieldOfView = 0.0;
    // Read from the camera parameters rather than the controls. It needs no active camera, never
    // reports 1001 and stays 0 only when there is no module.
    withModule([&fieldOfView](ovrix::ios::iOSCameraModule* module) {
        if (module != nullptr) {
            fieldOfView = module->getCameraParameters().getHorizontalFieldOfView();
        }
    });
    return fieldOfView;
}

void OXCaptureDeviceManager::focusAtPointOfInterest(CGPoint point) {
    setPointOfInterest("change focus point of interest", point,
                       [](iOSCameraControls& controls, ovrix::sdk::Point<int> screenPoint) {
                           return controls.setFocusPointOfInterest(screenPoint);
                       });
}

void OXCaptureDeviceManager::exposeAtPointOfInterest(CGPoint point) {
    setPointOfInterest("change exposure point of interest", point,
                       [](iOSCameraControls& controls, ovrix::sdk::Point<int> screenPoint) {
                           return controls.setExposurePointOfInterest(screenPoint);
                       });
}

void OXCaptureDeviceManager::exposeAtPointOfInterest(CGPoint point, NSInteger /*mode*/) {
    exposeAtPointOfInterest(point);
}

void OXCaptureDeviceManager::setPointOfInterest(
    const char* operationText, CGPoint point,
    const std::function<CallStatus(iOSCameraControls&, ovrix::sdk::Point<int>)>& set) {
    // Truncating to int is defined only for finite values within its range.
    const auto fitsInt = [](CGFloat v) {
        // Each bound lies one past the int limit because truncation toward zero still lands in
        // range. For example, -2147483648.7 becomes INT_MIN and 2147483647.9 becomes INT_MAX. NaN
        // and infinities fail isfinite.
        return std::isfinite(v) && v > static_cast<CGFloat>(INT_MIN) - 1 && v < static_cast<CGFloat>(INT_MAX) + 1;
    };
    if (!fitsInt(point.x) || !fitsInt(point.y)) {
        // Refused as 1004 with no cause, without ever reaching the module.
        reportRefusal(operationText, nullptr);
        return;
    }
    // Truncation toward zero: (12.9, -3.7) becomes (12, -3).
    const ovrix::sdk::Point<int> screenPoint{static_cast<int>(point.x), static_cast<int>(point.y)};
    changeSetting(operationText, [&](iOSCameraControls& controls) { return set(controls, screenPoint); });
}

unsigned int OXCaptureDeviceManager::cameraRenderingTargetTexture() {
    reportRetiredMember();
    return 0;
}

void OXCaptureDeviceManager::setCameraRenderingTargetTexture(unsigned int /*texture*/) {
    reportRetiredMember();
}

void OXCaptureDeviceManager::reportRetiredMember() {
    if (const auto delegate = failureDelegate()) {
        delegate->captureDeviceManager(
            this, NSError(kErrorDomain, kRetiredMemberCode,
                          NSDictionary{{NSLocalizedDescriptionKey, std::string(kRetiredMember)}}));
    }
}

void OXCaptureDeviceManager::applyStartupConfiguration(const std::shared_ptr<OXStartupConfiguration>& configuration) {
    // A nil configuration reads as zeros, as a message to nil does.
    AVCaptureDevicePosition position = AVCaptureDevicePositionUnspecified;
    // With a nil configuration, resolution 0 falls to the default case of
    // convertFromNativeResolution and gives 640x480.
    NSUInteger resolution = 0;
    CMTime frameRate{};
    NSInteger focusMode = 0;
    float focusDistance = 0;
    NSInteger rangeRestriction = 0;
    if (configuration) {
        position = configuration->captureDevicePosition();
        resolution = configuration->captureDeviceResolution();
        frameRate = configuration->targetFrameRate();
        focusMode = configuration->captureDeviceFocusMode();
        focusDistance = configuration->captureDeviceFocusDistance();
        rangeRestriction = configuration->captureDeviceFocusRangeRestriction();
    }
    // Stored before the gate is tried, so findConfiguredCamera searches with these values, and
    // they still become the manager's after withdrawal.
    _cameraPosition.store(TypeConverter::convertFromNativeCaptureDevicePosition(position));
    _cameraResolution.store(convertFromNativeResolution(resolution));
    _cameraFrameRate.store(convertFromNativeFrameRate(frameRate));

    std::optional<Error> failure;
    // The failure is collected inside the gate and reported after it, the same as for a switch.
    withModule([&](ovrix::ios::iOSCameraModule* module) {
        iOSCamera* found = findConfiguredCamera(module, failure);
        if (found == nullptr) {
            return;
        }
        module->setActiveCamera(found);
        // The controls work only while the camera captures, which the SDK's start is yet to begin.
        module->applyAtNextSample(startupFocus(static_cast<AVCaptureFocusMode>(focusMode), focusDistance,
                                               static_cast<AVCaptureAutoFocusRangeRestriction>(rangeRestriction)));
    });
    if (failure) {
        reportFailure(*failure);
    }
}

std::function<void(iOSCameraControls&)> OXCaptureDeviceManager::startupFocus(
    AVCaptureFocusMode focusMode, float focusDistance, AVCaptureAutoFocusRangeRestriction restriction) {
    // The settings are copied and the manager is held weakly because the closure runs later, at
    // the camera's next sample, when the manager may already be gone.
    return [weakSelf = weak_from_this(), focusMode, focusDistance, restriction](iOSCameraControls& controls) {
        const auto reportIfRefused = [&weakSelf](const char* operationText, const CallStatus& status) {
            if (!status.success) {
                // Each refused setting is reported separately as 1004, so one sample can produce
                // up to three reports.
                ovrix::compat::message(weakSelf, [operationText, &status](OXCaptureDeviceManager& manager) {
                    manager.reportRefusal(operationText, &status.error);
                });
            }
        };
        reportIfRefused("change focus mode",
                        controls.setFocusMode(iOSTypeConverter::convertFromNativeFocusMode(focusMode)));
        // A distance of 0 or below leaves the lens unlocked, so the zero default of a nil
        // configuration never locks the focus.
        if (focusDistance > 0) {
            reportIfRefused("change focus distance", controls.setLockedFocusModeWithLensPosition(focusDistance));
        }
        reportIfRefused("change auto focus range restriction",
                        controls.setAutoFocusRangeRestriction(
                            iOSTypeConverter::convertFromNativeAutoFocusRangeRestriction(restriction)));
    };
}

bool OXCaptureDeviceManager::isCameraAccessAuthorized() {
    return authorizationStatus() == AVAuthorizationStatusAuthorized;
}

AVAuthorizationStatus OXCaptureDeviceManager::authorizationStatus() {
    // Only the video authorization status is consulted.
    return AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo);
}

// For example, 3 gives 1920x1080, while 0 and 1 both give 640x480, the same as an unknown value.
ovrix::sdk::CameraResolution OXCaptureDeviceManager::convertFromNativeResolution(NSUInteger resolution) {
    switch (resolution) {
    case 2:
        return ovrix::sdk::CameraResolution::HD1280x720;
    case 3:
        return ovrix::sdk::CameraResolution::FullHD1920x1080;
    case 4:
        return ovrix::sdk::CameraResolution::Auto;
    default:
        return ovrix::sdk::CameraResolution::SD640x480;
    }
}

ovrix::sdk::CameraFrameRate OXCaptureDeviceManager::convertFromNativeFrameRate(CMTime frameRate) {
    // Compared as durations, so CMTimeMake(2, 60) also equals 1/30 s and gives 30 frames a second,
    // while 1/25 s falls through to automatic.
    if (CMTimeCompare(frameRate, CMTimeMake(1, 30)) == 0) {
        return ovrix::sdk::CameraFrameRate::Fps30;
    }
    if (CMTimeCompare(frameRate, CMTimeMake(1, 60)) == 0) {
        return ovrix::sdk::CameraFrameRate::Fps60;
    }
    return ovrix::sdk::CameraFrameRate::Auto;
}
