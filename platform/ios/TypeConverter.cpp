/*
 * Stateless conversions between the SDK's core types and the platform's value types, each a static
 * function. A native error becomes a single core error. A core error chain becomes nested native
 * errors, built innermost first. The camera conversions are switches or width ranges, and they are
 * not all inverses of one another: an unlisted resolution gives 0x0, but a 0x0 size gives 640x480.
 */
#include "platform/ios/TypeConverter.h"

#include "platform/compat/foundation/NSMutableDictionary.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace ovrix::apple {

namespace {

// Saturates rather than truncating: 5000000000 becomes 2147483647, and −5000000000 becomes
// −2147483648.
int32_t clampedCode(NSInteger code) {
    if (code > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (code < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(code);
}

}  // namespace

sdk::Error TypeConverter::errorFromNativeError(const NSError& error) {
    return sdk::Error(clampedCode(error.code()), error.domain(), error.localizedDescription(), nullptr, false);
}

NSError TypeConverter::convertToNativeError(const sdk::Error& error) {
    // Innermost first, so a long chain needs no deep recursion here.
    std::vector<const sdk::Error*> chain;
    // chain[0] is the given error and the last entry is its innermost cause.
    for (const sdk::Error* link = &error; link != nullptr; link = link->getUnderlyingError()) {
        chain.push_back(link);
    }
    NSError converted;
    // Reverse order builds the root cause first. Each outer level then stores the error built just
    // before it as its cause. For a chain A → B → C, C is built alone, then B holding C, then A
    // holding B.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        NSMutableDictionary userInfo;
        userInfo.setObject((*link)->getMessage(), NSLocalizedDescriptionKey);
        // The innermost error has no cause, so the first pass leaves out NSUnderlyingErrorKey.
        // converted is moved from here and reassigned right below.
        if (link != chain.rbegin()) {
            userInfo.setObject(std::move(converted), NSUnderlyingErrorKey);
        }
        converted = NSError((*link)->getDomain(), (*link)->getCode(), std::move(userInfo));
    }
    return converted;
}

sdk::Size<int> TypeConverter::sizeFromCameraResolution(sdk::CameraResolution resolution) {
    switch (resolution) {
    case sdk::CameraResolution::SD640x480:
        return {640, 480};
    case sdk::CameraResolution::HD1280x720:
        return {1280, 720};
    case sdk::CameraResolution::FullHD1920x1080:
        return {1920, 1080};
    default:
        return {0, 0};
    }
}

sdk::CameraResolution TypeConverter::resolutionFromSize(sdk::Size<int> size) {
    // The height is ignored, so a size of 1280x1 gives HD1280x720.
    switch (size.width) {
    case 1280:
        return sdk::CameraResolution::HD1280x720;
    case 1920:
        return sdk::CameraResolution::FullHD1920x1080;
    default:
        return sdk::CameraResolution::SD640x480;
    }
}

sdk::CameraResolution TypeConverter::resolutionFromDeviceResolution(OXCaptureDeviceResolution resolution) {
    switch (resolution) {
    case OXCaptureDeviceResolutionSD640x480:
        return sdk::CameraResolution::SD640x480;
    case OXCaptureDeviceResolutionHD1280x720:
        return sdk::CameraResolution::HD1280x720;
    case OXCaptureDeviceResolutionFullHD1920x1080:
        return sdk::CameraResolution::FullHD1920x1080;
    default:
        return sdk::CameraResolution::Auto;
    }
}

int TypeConverter::intFromCameraFrameRate(sdk::CameraFrameRate frameRate) {
    switch (frameRate) {
    case sdk::CameraFrameRate::Fps30:
        return 30;
    case sdk::CameraFrameRate::Fps60:
        return 60;
    default:
        return 0;
    }
}

sdk::CameraFrameRate TypeConverter::cameraFrameRateFromInt(int framesPerSecond) {
    switch (framesPerSecond) {
    case 30:
        return sdk::CameraFrameRate::Fps30;
    case 60:
        return sdk::CameraFrameRate::Fps60;
    default:
        return sdk::CameraFrameRate::Auto;
    }
}

sdk::CameraFrameRate TypeConverter::cameraFrameRateFromCMTime(CMTime frameDuration) {
    // The value field is not read: value 1 with timescale 60 gives Fps60, and a timescale of 600
    // gives Auto.
    return cameraFrameRateFromInt(frameDuration.timescale);
}

AVCaptureSessionPreset TypeConverter::convertToNativeCaptureSessionPreset(sdk::Size<int> size) {
    // The tests run in order. Widths of 640–1279, and widths above 1920, fall through to 640x480;
    // for example, 800 and 2560 both give 640x480.
    if (size.width < 640) {
        return AVCaptureSessionPreset352x288;
    }
    if (size.width >= 1280 && size.width < 1920) {
        return AVCaptureSessionPreset1280x720;
    }
    if (size.width == 1920) {
        return AVCaptureSessionPreset1920x1080;
    }
    return AVCaptureSessionPreset640x480;
}

AVCaptureDevicePosition TypeConverter::convertToNativeCaptureDevicePosition(sdk::CameraPosition position) {
    switch (position) {
    case sdk::CameraPosition::Back:
        return AVCaptureDevicePositionBack;
    case sdk::CameraPosition::Front:
        return AVCaptureDevicePositionFront;
    default:
        return AVCaptureDevicePositionUnspecified;
    }
}

sdk::CameraPosition TypeConverter::convertFromNativeCaptureDevicePosition(AVCaptureDevicePosition position) {
    switch (position) {
    case AVCaptureDevicePositionBack:
        return sdk::CameraPosition::Back;
    case AVCaptureDevicePositionFront:
        return sdk::CameraPosition::Front;
    default:
        return sdk::CameraPosition::Unspecified;
    }
}

std::string TypeConverter::stringFromCameraPosition(sdk::CameraPosition position) {
    // The name comes from the core's own naming function.
    return sdk::cameraPositionName(position);
}

}  // namespace ovrix::apple
