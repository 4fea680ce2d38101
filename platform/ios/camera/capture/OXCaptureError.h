#pragma once

// The errors of the capture layer (capture devices and the capture session): one domain, whose
// errors carry their message as the localized description and nothing else.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

// "com.ovrix.vistrel.%@" with the component "services.camera".
inline constexpr char OXCaptureErrorDomain[] = "com.ovrix.vistrel.services.camera";

enum OXCaptureErrorCode : NSInteger {
    // No capture device (no camera permission, or capture not started); also a device input that
    // cannot be created.
    OXCaptureErrorCodeNoCaptureDevice = 106,
    OXCaptureErrorCodeInputNotAdded = 107,
    OXCaptureErrorCodeNoMatchingFormat = 110,
    OXCaptureErrorCodeNotAuthorized = 113,
    OXCaptureErrorCodeZoomFactorOutOfRange = 114,
    // A focus mode or focus range restriction the device does not support.
    OXCaptureErrorCodeFocusNotSupported = 115,
    OXCaptureErrorCodeConfigurationLockRefused = 117,
    OXCaptureErrorCodeTorchNotAvailable = 119,
    OXCaptureErrorCodeTorchNotSupported = 120,
    OXCaptureErrorCodeTorchLevelOutOfRange = 121,
    OXCaptureErrorCodeFocusPointNotSupported = 124,
    OXCaptureErrorCodeExposureModeNotSupported = 125,
    OXCaptureErrorCodeExposurePointNotSupported = 126,
    OXCaptureErrorCodeLensPositionOutOfRange = 127,
    OXCaptureErrorCodeAlreadyLocked = 140,
    OXCaptureErrorCodePositionChangeNotLocked = 141,
};

struct OXCaptureError {
    // An error of OXCaptureErrorDomain with `message` under NSLocalizedDescriptionKey.
    static NSError errorWithCode(OXCaptureErrorCode code, std::string message);

    // Writes the error through `error` when the caller passed one (the message is made only
    // then) and answers NO.
    template <typename MakeMessage>
    static bool fail(NSError* error, OXCaptureErrorCode code, MakeMessage&& makeMessage) {
        if (error != nullptr) {
            *error = errorWithCode(code, makeMessage());
        }
        return false;
    }
};
