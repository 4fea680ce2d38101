#pragma once

// Conversions between the SDK's values and the platform's: errors both ways, camera sizes,
// frame rates, capture presets and camera positions. Every conversion is total: a value outside
// those listed takes the "any other" answer.

#include "common/camera/CameraPosition.h"
#include "common/core/Error.h"
#include "common/core/Size.h"
#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/ios/CameraFrameRate.h"
#include "platform/ios/CameraResolution.h"
#include "platform/ios/OXCaptureDeviceResolution.h"

#include <string>

namespace ovrix::apple {

class TypeConverter {
public:
    TypeConverter() = delete;

    // Code, domain and localized description; the platform error's underlying error is not
    // carried over. The new error is logged, as every new SDK error is. A code beyond 32 bits
    // becomes INT32_MIN or INT32_MAX.
    static sdk::Error errorFromNativeError(const NSError& error);
    // The whole chain: each error's message under NSLocalizedDescriptionKey and its cause under
    // NSUnderlyingErrorKey.
    static NSError convertToNativeError(const sdk::Error& error);

    // 640x480, 1280x720, 1920x1080; 0x0 for any other.
    static sdk::Size<int> sizeFromCameraResolution(sdk::CameraResolution resolution);
    // By the width alone: 640, 1280, 1920; any other width gives 640x480.
    static sdk::CameraResolution resolutionFromSize(sdk::Size<int> size);
    // 1, 2, 3 give the SDK's 0, 1, 2; any other gives Auto.
    static sdk::CameraResolution resolutionFromDeviceResolution(OXCaptureDeviceResolution resolution);
    // 30, 60; 0 for any other.
    static int intFromCameraFrameRate(sdk::CameraFrameRate frameRate);
    static sdk::CameraFrameRate cameraFrameRateFromInt(int framesPerSecond);
    // By the timescale alone (a duration of 1/30 s reads as 30 frames per second).
    static sdk::CameraFrameRate cameraFrameRateFromCMTime(CMTime frameDuration);
    // By the width alone: below 640 the 352x288 preset, 1280 to 1919 the 1280x720 one, 1920 the
    // 1920x1080 one, any other the 640x480 one.
    static AVCaptureSessionPreset convertToNativeCaptureSessionPreset(sdk::Size<int> size);
    static AVCaptureDevicePosition convertToNativeCaptureDevicePosition(sdk::CameraPosition position);
    static sdk::CameraPosition convertFromNativeCaptureDevicePosition(AVCaptureDevicePosition position);
    // "Back", "Front", "Unspecified".
    static std::string stringFromCameraPosition(sdk::CameraPosition position);
};

}  // namespace ovrix::apple
