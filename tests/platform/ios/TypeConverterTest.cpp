/*
 * Tests TypeConverter's mappings between the SDK's camera enums and sizes and the platform's
 * capture resolutions, frame durations, session presets and device positions. Each test walks a
 * table of cases, including values cast outside the enums by anyOther, to fix how unknown input
 * falls back to Auto, a zero size or Unspecified. Conversions that start from a size or width are
 * checked by width, and the height is never varied in a way that changes the result.
 */
#include "platform/ios/TypeConverter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ovrix::apple::TypeConverter;
using ovrix::sdk::CameraFrameRate;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraResolution;
using ovrix::sdk::Size;

// The int is cast to the enum unchecked, to make values that no enumerator names.
template <typename Enum>
Enum anyOther(int value) {
    return static_cast<Enum>(value);
}

TEST(TypeConverter, CameraResolutionsAndSizes) {
    struct Case {
        CameraResolution resolution;
        Size<int> size;
    };
    const Case toSize[] = {
        {CameraResolution::SD640x480, {640, 480}},
        {CameraResolution::HD1280x720, {1280, 720}},
        {CameraResolution::FullHD1920x1080, {1920, 1080}},
        {CameraResolution::Auto, {0, 0}},
        {anyOther<CameraResolution>(-1), {0, 0}},
        {anyOther<CameraResolution>(9), {0, 0}},
    };
    for (const Case& c : toSize) {
        EXPECT_EQ(TypeConverter::sizeFromCameraResolution(c.resolution), c.size) << static_cast<int>(c.resolution);
    }
    // Sizes are matched by width, so 1280 × 1080 gives HD. Any unmatched width, including 0 and
    // negative widths, gives SD640x480 and not Auto. This is unlike the other direction, where
    // Auto gives {0, 0}.
    const Case fromSize[] = {
        {CameraResolution::SD640x480, {640, 480}},
        {CameraResolution::HD1280x720, {1280, 720}},
        {CameraResolution::FullHD1920x1080, {1920, 1080}},
        {CameraResolution::HD1280x720, {1280, 1080}},  // the height is not looked at
        {CameraResolution::SD640x480, {800, 600}},
        {CameraResolution::SD640x480, {0, 0}},
        {CameraResolution::SD640x480, {-1920, 1080}},
    };
    for (const Case& c : fromSize) {
        EXPECT_EQ(TypeConverter::resolutionFromSize(c.size), c.resolution) << c.size.width << "x" << c.size.height;
    }
}

// Device values that name no resolution, such as 0 or -3, give Auto.
TEST(TypeConverter, DeviceResolutionsCountFromOne) {
    struct Case {
        OXCaptureDeviceResolution device;
        CameraResolution resolution;
    };
    const Case cases[] = {
        {OXCaptureDeviceResolutionSD640x480, CameraResolution::SD640x480},
        {OXCaptureDeviceResolutionHD1280x720, CameraResolution::HD1280x720},
        {OXCaptureDeviceResolutionFullHD1920x1080, CameraResolution::FullHD1920x1080},
        {OXCaptureDeviceResolutionAuto, CameraResolution::Auto},
        {anyOther<OXCaptureDeviceResolution>(0), CameraResolution::Auto},
        {anyOther<OXCaptureDeviceResolution>(-3), CameraResolution::Auto},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeConverter::resolutionFromDeviceResolution(c.device), c.resolution) << c.device;
    }
}

TEST(TypeConverter, FrameRates) {
    struct Case {
        CameraFrameRate rate;
        int framesPerSecond;
    };
    const Case toInt[] = {{CameraFrameRate::Fps30, 30},
                          {CameraFrameRate::Fps60, 60},
                          {CameraFrameRate::Auto, 0},
                          {anyOther<CameraFrameRate>(5), 0}};
    for (const Case& c : toInt) {
        EXPECT_EQ(TypeConverter::intFromCameraFrameRate(c.rate), c.framesPerSecond);
    }
    // A frame rate other than 30 or 60, including a negative one, gives Auto.
    const Case fromInt[] = {{CameraFrameRate::Fps30, 30},
                            {CameraFrameRate::Fps60, 60},
                            {CameraFrameRate::Auto, 0},
                            {CameraFrameRate::Auto, 24},
                            {CameraFrameRate::Auto, -30}};
    for (const Case& c : fromInt) {
        EXPECT_EQ(TypeConverter::cameraFrameRateFromInt(c.framesPerSecond), c.rate) << c.framesPerSecond;
    }
    struct TimeCase {
        CMTime duration;
        CameraFrameRate rate;
    };
    // A duration of 1/25, an infinite duration and an invalid one all give Auto.
    const TimeCase fromTime[] = {
        {CMTimeMake(1, 30), CameraFrameRate::Fps30},
        {CMTimeMake(2, 60), CameraFrameRate::Fps60},  // the value is not looked at
        {CMTimeMake(1, 25), CameraFrameRate::Auto},
        {kCMTimePositiveInfinity, CameraFrameRate::Auto},
        {kCMTimeInvalid, CameraFrameRate::Auto},
    };
    for (const TimeCase& c : fromTime) {
        EXPECT_EQ(TypeConverter::cameraFrameRateFromCMTime(c.duration), c.rate)
            << c.duration.value << "/" << c.duration.timescale;
    }
}

// Widths below 640, including negative ones, give 352x288. Widths from 640 to 1279 give 640x480,
// and 1280 to 1919 give 1280x720. Only exactly 1920 gives 1920x1080, while a wider 2048 falls back
// to 640x480. The height is the same in every case, so only the width changes.
TEST(TypeConverter, CaptureSessionPresetsGoByTheWidth) {
    struct Case {
        int width;
        const char* preset;
    };
    const Case cases[] = {
        {100, AVCaptureSessionPreset352x288},   {639, AVCaptureSessionPreset352x288},
        {-5, AVCaptureSessionPreset352x288},    {640, AVCaptureSessionPreset640x480},
        {1000, AVCaptureSessionPreset640x480},  {1279, AVCaptureSessionPreset640x480},
        {1280, AVCaptureSessionPreset1280x720}, {1919, AVCaptureSessionPreset1280x720},
        {1920, AVCaptureSessionPreset1920x1080}, {2048, AVCaptureSessionPreset640x480},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeConverter::convertToNativeCaptureSessionPreset({c.width, 1536}), c.preset) << c.width;
    }
}

// An unknown position maps to Unspecified both in the native value and in the text. Converting
// back maps an unknown native position to Unspecified.
TEST(TypeConverter, CameraPositions) {
    struct Case {
        CameraPosition position;
        AVCaptureDevicePosition native;
        const char* text;
    };
    const Case cases[] = {
        {CameraPosition::Unspecified, AVCaptureDevicePositionUnspecified, "Unspecified"},
        {CameraPosition::Back, AVCaptureDevicePositionBack, "Back"},
        {CameraPosition::Front, AVCaptureDevicePositionFront, "Front"},
        {anyOther<CameraPosition>(7), AVCaptureDevicePositionUnspecified, "Unspecified"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeConverter::convertToNativeCaptureDevicePosition(c.position), c.native);
        EXPECT_EQ(TypeConverter::stringFromCameraPosition(c.position), c.text);
    }
    EXPECT_EQ(TypeConverter::convertFromNativeCaptureDevicePosition(AVCaptureDevicePositionBack), CameraPosition::Back);
    EXPECT_EQ(TypeConverter::convertFromNativeCaptureDevicePosition(AVCaptureDevicePositionFront), CameraPosition::Front);
    EXPECT_EQ(TypeConverter::convertFromNativeCaptureDevicePosition(anyOther<AVCaptureDevicePosition>(7)),
              CameraPosition::Unspecified);
}

}  // namespace
