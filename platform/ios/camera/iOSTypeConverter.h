#pragma once

// Conversions between the iOS layer's camera enumerations and the platform's, and of platform
// errors into call statuses. Every conversion is total: a value outside those listed becomes 0.

#include "common/core/CallStatus.h"
#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/ios/camera/AuthorizationStatus.h"
#include "platform/ios/camera/AutoFocusRangeRestriction.h"
#include "platform/ios/camera/ExposureMode.h"
#include "platform/ios/camera/FocusMode.h"
#include "platform/ios/camera/TorchMode.h"

namespace ovrix::ios {

// The domain of the failure made for a call that failed without saying why.
inline constexpr char kCameraControlsErrorDomain[] = "com.ovrix.camera_controls";

class iOSTypeConverter {
public:
    iOSTypeConverter() = delete;

    static AVCaptureFocusMode convertToNativeFocusMode(FocusMode mode);
    static FocusMode convertFromNativeFocusMode(AVCaptureFocusMode mode);
    static AVCaptureAutoFocusRangeRestriction convertToNativeAutoFocusRangeRestriction(
        AutoFocusRangeRestriction restriction);
    static AutoFocusRangeRestriction convertFromNativeAutoFocusRangeRestriction(
        AVCaptureAutoFocusRangeRestriction restriction);
    static AVCaptureExposureMode convertToNativeExposureMode(ExposureMode mode);
    static ExposureMode convertFromNativeExposureMode(AVCaptureExposureMode mode);
    static AVCaptureTorchMode convertToNativeTorchMode(TorchMode mode);
    static TorchMode convertFromNativeTorchMode(AVCaptureTorchMode mode);
    static AuthorizationStatus fromNativeAuthorizationStatus(AVAuthorizationStatus status);

    // Always a failure: the error's code (clamped to 32 bits), domain and localized description;
    // for nil, 1919 in kCameraControlsErrorDomain.
    static sdk::CallStatus convertNativeError(const NSError* error);
};

}  // namespace ovrix::ios
