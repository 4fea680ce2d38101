#pragma once

// The public object through which an app controls the device camera while the SDK runs: it
// switches between the back and the front camera, sets and reads focus, automatic-focus range,
// a fixed focus distance, zoom and torch, places focus and exposure on a screen point, and
// tells its delegate when the camera position changed or an operation failed.
//
// Every camera operation goes to the iOS camera module and, for settings, to the controls of
// its active camera; every member runs synchronously on the caller's thread. A setting that
// cannot be made reaches the delegate (when it responds) in "com.ovrix.native_sdk.capture_manager":
// 1001 the controls are unavailable (the camera is not capturing), 1003 no camera to switch to
// or the switch failed, 1004 the camera refused the setting, 1002 a retired member was used.
// The position notice arrives on the camera's frame-delivery queue when the frames' position
// changes.
//
// An app may keep the manager after it released the SDK, and call it on any thread: the SDK
// withdraws the camera module before the module goes (invalidateCameraModule), which waits for
// the calls into the module in progress, and from then on every member answers as with no camera.
// Each member tells the delegate of a failure once it is done with the module.

#include "common/camera/CameraPosition.h"
#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "common/core/Point.h"
#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/CameraFrameRate.h"
#include "platform/ios/CameraResolution.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class OXCaptureDeviceManagerDelegate;
class OXStartupConfiguration;

namespace ovrix::universal_sdk {
class CallGate;
}  // namespace ovrix::universal_sdk

namespace ovrix::ios {
class iOSCamera;
class iOSCameraControls;
class iOSCameraModule;
}  // namespace ovrix::ios

class OXCaptureDeviceManager : public virtual NSObject,
                               public std::enable_shared_from_this<OXCaptureDeviceManager> {
public:
    static constexpr char kErrorDomain[] = "com.ovrix.native_sdk.capture_manager";

    // initWithCameraModule: (not owned; it must outlive the manager or be withdrawn with
    // invalidateCameraModule before it goes). Back camera, 640x480 at 30 frames a second for
    // switches; a camera-position handler on the module's camera parameters, which holds the
    // manager weakly, stays registered until the module is withdrawn.
    static std::shared_ptr<OXCaptureDeviceManager> initWithCameraModule(ovrix::ios::iOSCameraModule* cameraModule);
    ~OXCaptureDeviceManager() override;

    std::weak_ptr<OXCaptureDeviceManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<OXCaptureDeviceManagerDelegate> delegate);

    // The active camera's position; unspecified while none is active.
    AVCaptureDevicePosition activeCaptureDevicePosition() const;
    // Switches to the camera at `position` with the resolution and frame rate configured last.
    void setActiveCaptureDevicePosition(AVCaptureDevicePosition position);

    // While the controls are unavailable (reported to the delegate): continuous auto focus.
    AVCaptureFocusMode focusMode();
    void setFocusMode(AVCaptureFocusMode focusMode);
    // The lens position; -1 while the controls are unavailable.
    float focusDistance();
    // Locks the focus at that lens position.
    void setFocusDistance(float focusDistance);
    // None while the controls are unavailable.
    AVCaptureAutoFocusRangeRestriction autoFocusRangeRestriction();
    void setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction restriction);
    // 0 while the controls are unavailable; the zoom factor without the upscale threshold.
    double zoomLevel();
    void setZoomLevel(double zoomLevel);
    double maxZoomLevel();
    // The device has a torch and it is available now.
    bool hasTorch();
    // Off while the controls are unavailable.
    AVCaptureTorchMode torchMode();
    void setTorchMode(AVCaptureTorchMode torchMode);
    // Horizontal, in degrees, from the camera parameters.
    double fieldOfView() const;
    // In screen points; the coordinates are truncated to integers. A point that is no finite
    // number is refused (1004).
    void focusAtPointOfInterest(CGPoint point);
    void exposeAtPointOfInterest(CGPoint point);
    // The mode is not used.
    void exposeAtPointOfInterest(CGPoint point, NSInteger mode);

    // Retired: each reports 1002 to the delegate; the getter answers 0.
    unsigned int cameraRenderingTargetTexture();
    void setCameraRenderingTargetTexture(unsigned int texture);

    // The SDK's own use (the Internal category).

    // Position, resolution and frame rate of `configuration` (zeros for nil) become the
    // manager's; the matching camera is made active, and its focus settings (a focus distance
    // only when above 0) are applied once it captures, at its next sample: a refusal then reaches
    // the delegate on the camera's frame-delivery queue.
    void applyStartupConfiguration(const std::shared_ptr<OXStartupConfiguration>& configuration);
    // The video authorization status is authorized.
    static bool isCameraAccessAuthorized();
    static AVAuthorizationStatus authorizationStatus();
    // 2, 3, 4 give 1280x720, 1920x1080, automatic; any other 640x480.
    static ovrix::sdk::CameraResolution convertFromNativeResolution(NSUInteger resolution);
    // A duration equal to 1/30 s gives 30, to 1/60 s 60 frames a second; any other automatic.
    static ovrix::sdk::CameraFrameRate convertFromNativeFrameRate(CMTime frameRate);
    // Null once withdrawn.
    ovrix::ios::iOSCameraModule* cameraModule() const { return _cameraModule.load(); }
    // The camera module is about to go: the manager lets go of it and takes its position handler
    // back. It returns once the calls into the module that run on other threads have left it, and
    // a position notice in progress has ended. Afterwards the position is unspecified, a switch
    // or a startup configuration only stores its settings, the controls are unavailable (1001,
    // getters at their defaults) and the field of view is 0; the delegate hears no more position
    // changes.
    void invalidateCameraModule();
    ovrix::sdk::CameraPosition cameraPosition() const { return _cameraPosition.load(); }
    ovrix::sdk::CameraResolution cameraResolution() const { return _cameraResolution.load(); }
    ovrix::sdk::CameraFrameRate cameraFrameRate() const { return _cameraFrameRate.load(); }
    // Reports 1001 "Unable to retrieve camera controls while trying to <operation>" over
    // `underlyingError` (may be null) to a delegate that responds.
    void callCameraControlsUnavailableErrorMethod(const std::string& operation,
                                                  const ovrix::sdk::Error* underlyingError);

private:
    explicit OXCaptureDeviceManager(ovrix::ios::iOSCameraModule* cameraModule);

    // The delegate when it responds to the failure message.
    std::shared_ptr<OXCaptureDeviceManagerDelegate> failureDelegate() const;
    void reportFailure(const ovrix::sdk::Error& error);
    // `use` with the camera module, admitted through the gate; null once withdrawn.
    template <typename Use>
    void withModule(Use&& use) const;
    // The camera of `module` (may be null) of the configured position, resolution and frame rate,
    // closest match; nil when there is no module, the search failed (`failure` is then 1003 for
    // a delegate that responds) or ended silently.
    ovrix::ios::iOSCamera* findConfiguredCamera(ovrix::ios::iOSCameraModule* module,
                                                std::optional<ovrix::sdk::Error>& failure);
    // The id of the position handler on the module's camera parameters.
    unsigned long positionHandlerId() const { return reinterpret_cast<unsigned long>(this); }
    // Runs `operation` with the active camera's controls; reports 1001 with `operationText` when
    // they are unavailable.
    template <typename Operation>
    void withControls(const char* operationText, Operation&& operation);
    // The startup configuration's focus as settings of the capturing camera's controls.
    std::function<void(ovrix::ios::iOSCameraControls&)> startupFocus(AVCaptureFocusMode focusMode, float focusDistance,
                                                                     AVCaptureAutoFocusRangeRestriction restriction);
    // A setting through the controls; a refusal reported as 1004.
    void changeSetting(const char* operationText,
                       const std::function<ovrix::sdk::CallStatus(ovrix::ios::iOSCameraControls&)>& change);
    // Reports 1004 "The camera refused to <operation>." over `refusal` (may be null).
    void reportRefusal(const char* operationText, const ovrix::sdk::Error* refusal);
    void setPointOfInterest(
        const char* operationText, CGPoint point,
        const std::function<ovrix::sdk::CallStatus(ovrix::ios::iOSCameraControls&, ovrix::sdk::Point<int>)>& set);
    void reportRetiredMember();
    void cameraPositionChanged(ovrix::sdk::CameraPosition position);

    // Every use of the module passes it; invalidateCameraModule closes it.
    const std::unique_ptr<ovrix::universal_sdk::CallGate> _moduleGate;
    // Written once to null by invalidateCameraModule (the thread releasing the SDK), after the
    // gate is closed, while members may run on other threads; read inside the gate.
    std::atomic<ovrix::ios::iOSCameraModule*> _cameraModule;
    std::weak_ptr<OXCaptureDeviceManagerDelegate> _delegate;
    mutable std::mutex _delegateMutex;
    // Written on the caller's thread, read by the position handler on the frame-delivery queue.
    std::atomic<ovrix::sdk::CameraPosition> _cameraPosition{ovrix::sdk::CameraPosition::Back};
    // Written by applyStartupConfiguration on the thread that starts the SDK, read by switches
    // on the app's.
    std::atomic<ovrix::sdk::CameraResolution> _cameraResolution{ovrix::sdk::CameraResolution::SD640x480};
    std::atomic<ovrix::sdk::CameraFrameRate> _cameraFrameRate{ovrix::sdk::CameraFrameRate::Fps30};
};
