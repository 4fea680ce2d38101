/*
 * Maps the iOS layer's camera enumerations to and from the platform's, letting only the values 1
 * and 2 through unchanged. Folds the authorization status into four cases. Turns platform errors
 * into failed call statuses through the shared Apple type converter.
 */
#include "platform/ios/camera/iOSTypeConverter.h"

#include "platform/ios/TypeConverter.h"

namespace ovrix::ios {

namespace {

// 1 and 2 keep their number in both numberings; everything else is the first value, 0.
template <typename To, typename From>
To oneAndTwoKept(From value) {
    // Widening to long long lets one template serve every pair of enumerations, whatever their
    // underlying types. For example, 3 becomes 0 and 2 stays 2.
    const auto number = static_cast<long long>(value);
    return static_cast<To>(number == 1 || number == 2 ? number : 0);
}

}  // namespace

AVCaptureFocusMode iOSTypeConverter::convertToNativeFocusMode(FocusMode mode) {
    return oneAndTwoKept<AVCaptureFocusMode>(mode);
}

FocusMode iOSTypeConverter::convertFromNativeFocusMode(AVCaptureFocusMode mode) {
    return oneAndTwoKept<FocusMode>(mode);
}

AVCaptureAutoFocusRangeRestriction iOSTypeConverter::convertToNativeAutoFocusRangeRestriction(
    AutoFocusRangeRestriction restriction) {
    return oneAndTwoKept<AVCaptureAutoFocusRangeRestriction>(restriction);
}

AutoFocusRangeRestriction iOSTypeConverter::convertFromNativeAutoFocusRangeRestriction(
    AVCaptureAutoFocusRangeRestriction restriction) {
    return oneAndTwoKept<AutoFocusRangeRestriction>(restriction);
}

AVCaptureExposureMode iOSTypeConverter::convertToNativeExposureMode(ExposureMode mode) {
    return oneAndTwoKept<AVCaptureExposureMode>(mode);
}

ExposureMode iOSTypeConverter::convertFromNativeExposureMode(AVCaptureExposureMode mode) {
    return oneAndTwoKept<ExposureMode>(mode);
}

AVCaptureTorchMode iOSTypeConverter::convertToNativeTorchMode(TorchMode mode) {
    return oneAndTwoKept<AVCaptureTorchMode>(mode);
}

TorchMode iOSTypeConverter::convertFromNativeTorchMode(AVCaptureTorchMode mode) {
    return oneAndTwoKept<TorchMode>(mode);
}

AuthorizationStatus iOSTypeConverter::fromNativeAuthorizationStatus(AVAuthorizationStatus status) {
    switch (status) {
    case AVAuthorizationStatusRestricted:
        return AuthorizationStatus::Restricted;
    case AVAuthorizationStatusDenied:
        return AuthorizationStatus::Denied;
    case AVAuthorizationStatusAuthorized:
        return AuthorizationStatus::Authorized;
    // Every value not matched maps to NotDetermined, including the platform's own not-determined
    // status and any unknown value.
    default:
        return AuthorizationStatus::NotDetermined;
    }
}

sdk::CallStatus iOSTypeConverter::convertNativeError(const NSError* error) {
    // A nil error still gives a failure, so every call of this method reports the call as failed.
    if (error == nullptr) {
        return sdk::CallStatus::Failure(
            sdk::Error(1919, kCameraControlsErrorDomain, "Unable to converty underlying error."));
    }
    // The error is dereferenced only after the nil check, and its conversion is left to the shared
    // Apple converter.
    return sdk::CallStatus::Failure(apple::TypeConverter::errorFromNativeError(*error));
}

}  // namespace ovrix::ios
