/*
 * Builds capture-layer errors whose only user info is the message, stored as the localized
 * description.
 */
#include "platform/ios/camera/capture/OXCaptureError.h"

#include <utility>

NSError OXCaptureError::errorWithCode(OXCaptureErrorCode code, std::string message) {
    return NSError(OXCaptureErrorDomain, code, NSDictionary{{NSLocalizedDescriptionKey, std::move(message)}});
}
