// The iOS camera module over the capture rig: conversions, camera access, the camera records an
// enumeration makes, the camera search (exact and scored), activation of a record on the capture
// device, the start path the SDK core drives, and the frames it hands the core's camera bridge.
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/camera/capture/OXCaptureError.h"
#include "platform/ios/camera/iOSCameraControls.h"
#include "platform/ios/camera/iOSCameraInternal.h"
#include "platform/ios/camera/iOSCameraParametersInternal.h"
#include "platform/ios/camera/iOSTypeConverter.h"
#include "tests/platform/ios/support/iOSCameraModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::ios::AuthorizationStatus;
using ovrix::ios::iOSCamera;
using ovrix::ios::iOSTypeConverter;
using ovrix::sdk::CameraFrameRate;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraResolution;
using ovrix::sdk::CameraResolutionMatchMode;

// "WxH@rate" of a format, "none" for null.
std::string formatText(ovrix::apple::CameraFormat* format) {
    // A null format becomes "none", so a record without a chosen format can be compared as text
    // like any other result.
    if (format == nullptr) {
        return "none";
    }
    // Expected texts such as "1280x720@29" show that getFrameRate yields a whole number here; a
    // floating value would print with six decimals through std::to_string.
    return std::to_string(format->getResolution().width) + "x" + std::to_string(format->getResolution().height) + "@" +
           std::to_string(format->getFrameRate());
}

// Turns every available format of a record into text and sorts it. Comparisons then do not depend
// on the order getAvailableFormats hands them out, and duplicates survive because a vector is used
// rather than a set.
std::vector<std::string> formatTexts(iOSCamera& camera) {
    std::vector<std::string> texts;
    for (ovrix::apple::CameraFormat* format : camera.getAvailableFormats()) {
        texts.push_back(formatText(format));
    }
    // The sort is by characters, not by size: "640x480@30" sorts after "2592x1936@30" because '6'
    // follows '2'. That is why each expected list below ends with the 640x480 entry.
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Checks all four enumerations in both directions. Values 1 and 2 come back unchanged, while 7
// (out of range) and 0 both come back as 0.
TEST(iOSTypeConverter, KeepsOneAndTwoOfEveryEnumerationBothWaysAndTurnsAnythingElseIntoZero) {
    // Each pair is the raw value to convert and the integer the conversion should give.
    for (const auto& [value, expected] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {7, 0}, {0, 0}}) {
        // Tags every failure inside the loop with the raw value, so a single bad case can be told
        // apart from the rest.
        SCOPED_TRACE(value);
        EXPECT_EQ(iOSTypeConverter::convertToNativeFocusMode(static_cast<ovrix::ios::FocusMode>(value)), expected);
        EXPECT_EQ(static_cast<int>(iOSTypeConverter::convertFromNativeFocusMode(static_cast<AVCaptureFocusMode>(value))),
                  expected);
        EXPECT_EQ(iOSTypeConverter::convertToNativeAutoFocusRangeRestriction(
                      static_cast<ovrix::ios::AutoFocusRangeRestriction>(value)),
                  expected);
        EXPECT_EQ(static_cast<int>(iOSTypeConverter::convertFromNativeAutoFocusRangeRestriction(
                      static_cast<AVCaptureAutoFocusRangeRestriction>(value))),
                  expected);
        EXPECT_EQ(iOSTypeConverter::convertToNativeExposureMode(static_cast<ovrix::ios::ExposureMode>(value)), expected);
        EXPECT_EQ(static_cast<int>(
                      iOSTypeConverter::convertFromNativeExposureMode(static_cast<AVCaptureExposureMode>(value))),
                  expected);
        EXPECT_EQ(iOSTypeConverter::convertToNativeTorchMode(static_cast<ovrix::ios::TorchMode>(value)), expected);
        EXPECT_EQ(static_cast<int>(iOSTypeConverter::convertFromNativeTorchMode(static_cast<AVCaptureTorchMode>(value))),
                  expected);
    }
    // The platform's custom exposure has no counterpart here.
    EXPECT_EQ(iOSTypeConverter::convertFromNativeExposureMode(AVCaptureExposureModeCustom),
              ovrix::ios::ExposureMode::Locked);
}

// The native statuses 0 to 3 map one to one onto the four answers. The unknown value 9 falls back
// to NotDetermined rather than to any refusal.
TEST(iOSTypeConverter, TakesTheAuthorizationStatusOverOnlyWhenItIsOneOfTheKnownAnswers) {
    for (const auto& [status, expected] : std::vector<std::pair<int, AuthorizationStatus>>{
             {0, AuthorizationStatus::NotDetermined},
             {1, AuthorizationStatus::Restricted},
             {2, AuthorizationStatus::Denied},
             {3, AuthorizationStatus::Authorized},
             {9, AuthorizationStatus::NotDetermined}}) {
        // Prints the raw status on failure, because the enum answers alone would not show which
        // input broke.
        EXPECT_EQ(iOSTypeConverter::fromNativeAuthorizationStatus(static_cast<AVAuthorizationStatus>(status)), expected)
            << status;
    }
}

// Checks that the native error's code, domain and localized description carry over unchanged. It
// also checks the null and out-of-range inputs.
TEST(iOSTypeConverter, ConvertsAnErrorIntoAFailureWithItsCodeDomainAndDescription) {
    // The text stored under NSLocalizedDescriptionKey is what becomes the converted error's
    // message.
    NSMutableDictionary info;
    info.setObject(std::string("The torch is busy."), NSLocalizedDescriptionKey);
    const NSError refused("com.example.camera", 119, info);
    const ovrix::sdk::CallStatus converted = iOSTypeConverter::convertNativeError(&refused);
    EXPECT_FALSE(converted.success);
    EXPECT_EQ(converted.error.getCode(), 119);
    EXPECT_EQ(converted.error.getDomain(), "com.example.camera");
    EXPECT_EQ(converted.error.getMessage(), "The torch is busy.");
    // The converted error carries no nested error of its own.
    EXPECT_EQ(converted.error.getUnderlyingError(), nullptr);

    // Even with no native error, the result is a failure with fixed code 1919 in the
    // camera_controls domain. A caller therefore never reads a null error as success.
    const ovrix::sdk::CallStatus none = iOSTypeConverter::convertNativeError(nullptr);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error.getCode(), 1919);
    EXPECT_EQ(none.error.getDomain(), "com.ovrix.camera_controls");
    EXPECT_EQ(none.error.getMessage(), "Unable to converty underlying error.");

    // A code beyond 32 bits is clamped, never wrapped into another code.
    const NSError huge("com.example.camera", NSInteger{1} << 40);
    // 1 << 40 is 1099511627776, far above 2147483647. The code therefore comes back as the int32
    // maximum instead of the low 32 bits.
    EXPECT_EQ(iOSTypeConverter::convertNativeError(&huge).error.getCode(), std::numeric_limits<int32_t>::max());
    const NSError hugeNegative("com.example.camera", -(NSInteger{1} << 40));
    // The negative case clamps the same way, to -2147483648.
    EXPECT_EQ(iOSTypeConverter::convertNativeError(&hugeNegative).error.getCode(), std::numeric_limits<int32_t>::min());
}

// The fixture adds enumeration and device helpers on top of the rig. The rig supplies rig(),
// build(), startOver(), find(), module, internal, bridge and lastError.
class iOSCameraModuleTest : public ovrix::test::iOSCameraModuleRig {
protected:
    // The enumeration's records and the errors it reported.
    struct Enumeration {
        // Set only when the success handler ran, so a silent enumeration and an empty one can be
        // told apart.
        bool handled = false;
        std::vector<iOSCamera*> cameras;
        // Error codes in the order the error handler received them.
        std::vector<int> errors;
    };

    // Both lambdas capture result by reference, and the tests read it right after the call. The
    // helper therefore relies on getAvailableCameras calling its handlers before it returns; a
    // deferred call would write into a destroyed local.
    Enumeration enumerate() {
        Enumeration result;
        internal->getAvailableCameras(
            [&result](std::unordered_set<iOSCamera*> cameras) {
                result.handled = true;
                result.cameras.assign(cameras.begin(), cameras.end());
                // Records arrive in an unordered_set. Sorting by id puts "com.ovrix.back" before
                // "com.ovrix.front" ('b' < 'f'), so index 0 is the back camera.
                std::sort(result.cameras.begin(), result.cameras.end(),
                          [](iOSCamera* a, iOSCamera* b) { return a->getId() < b->getId(); });
                return 0;
            },
            [&result](ovrix::sdk::Error& error) { result.errors.push_back(error.getCode()); });
        return result;
    }

    std::shared_ptr<AVCaptureDevice> backDevice() const {
        return rig().devices().at(0);
    }
};

// Only NotDetermined produces a report (1007). Restricted and Denied end with neither handler
// called. In none of the three does the success handler run.
TEST_F(iOSCameraModuleTest, EnumerationReportsUndeterminedAccessAndStaysSilentWhileAccessIsRefused) {
    addStandardCameras();
    build();
    for (const auto& [status, expectedErrors] : std::vector<std::pair<AVAuthorizationStatus, std::vector<int>>>{
             {AVAuthorizationStatusNotDetermined, {1007}},
             {AVAuthorizationStatusRestricted, {}},
             {AVAuthorizationStatusDenied, {}}}) {
        SCOPED_TRACE(status);
        // The status changes between enumerations on the same built module, so it is read on each
        // call and not once at build.
        rig().setAuthorizationStatus(status);
        const Enumeration result = enumerate();
        EXPECT_FALSE(result.handled);
        EXPECT_EQ(result.errors, expectedErrors);
    }
    ovrix::sdk::Error seen;
    rig().setAuthorizationStatus(AVAuthorizationStatusNotDetermined);
    // A null success handler is accepted; only the error handler is given. This call checks the
    // domain and message that go with code 1007.
    internal->getAvailableCameras(nullptr, [&seen](ovrix::sdk::Error& error) { seen = error; });
    EXPECT_EQ(seen.getDomain(), "com.ovrix.camera_module");
    EXPECT_EQ(seen.getMessage(), "Camera access is not determined yet.");
}

// Each camera becomes one record carrying its id, name, position and formats. The back camera has
// six formats and the front camera two.
TEST_F(iOSCameraModuleTest, EnumerationMakesARecordPerCameraWithItsFullRangeFormatsOnly) {
    addStandardCameras();
    build();
    const Enumeration result = enumerate();
    ASSERT_TRUE(result.handled);
    ASSERT_EQ(result.cameras.size(), 2u);
    iOSCamera& back = *result.cameras[0];
    iOSCamera& front = *result.cameras[1];
    EXPECT_EQ(back.getId(), "com.ovrix.back");
    EXPECT_EQ(back.getLocalizedName(), "Back Camera");
    EXPECT_EQ(back.getPosition(), CameraPosition::Back);
    EXPECT_EQ(formatTexts(back), (std::vector<std::string>{"1280x720@30", "1280x720@60", "1920x1080@30",
                                                           "1920x1440@30", "2592x1936@30", "640x480@30"}));
    // Enumeration lists formats but picks none; a format is set on a record only by the search.
    EXPECT_EQ(back.getActiveFormat(), nullptr);
    EXPECT_EQ(front.getId(), "com.ovrix.front");
    EXPECT_EQ(front.getLocalizedName(), "Front Camera");
    EXPECT_EQ(front.getPosition(), CameraPosition::Front);
    EXPECT_EQ(formatTexts(front), (std::vector<std::string>{"1280x720@30", "640x480@30"}));

    // Every enumeration makes new records; the earlier ones stay usable.
    const Enumeration again = enumerate();
    // A second enumeration returns two fresh records: the pointers differ, yet the first back
    // record still answers its id.
    ASSERT_EQ(again.cameras.size(), 2u);
    EXPECT_NE(again.cameras[0], result.cameras[0]);
    EXPECT_EQ(back.getId(), "com.ovrix.back");
}

// A rate of 29.97 is cut to 29, not rounded to 30. The two identical 1280x720 formats both stay in
// the list, and a rate of 0 is kept rather than dropped.
TEST_F(iOSCameraModuleTest, EnumerationTruncatesFrameRatesAndKeepsEqualFormatsApart) {
    CaptureRig::Device device = camera("com.ovrix.odd");
    // Clears whatever formats camera() put in, so only the three added below count.
    device.formats.clear();
    addFormat(device, 1280, 720, 29.97, false);
    addFormat(device, 1280, 720, 29.97, false);
    // Rate 0 shows that the list does not filter out formats with no usable frame rate.
    addFormat(device, 640, 480, 0, false);
    rig().addDevice(device);
    build();
    const Enumeration result = enumerate();
    ASSERT_EQ(result.cameras.size(), 1u);
    EXPECT_EQ(formatTexts(*result.cameras[0]), (std::vector<std::string>{"1280x720@29", "1280x720@29", "640x480@0"}));
}

// Capture delivers '420v' and the capture device selects '420v' formats: a size and rate offered
// in '420v' only is a camera's format too (one with a '420f' twin is listed once), and a camera
// with nothing but '420v' starts.
TEST_F(iOSCameraModuleTest, EnumerationCountsVideoRangeFormatsWithoutAFullRangeTwinAndSuchACameraStarts) {
    // The first format goes in through addFormat; the rest are built by hand as '420v' entries.
    CaptureRig::Device device = camera("com.ovrix.video", AVCaptureDevicePositionBack);
    device.formats.clear();
    addFormat(device, 1280, 720, 30, true);
    CaptureRig::Format videoRange;
    videoRange.subtype = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    videoRange.width = 1280;
    videoRange.height = 720;
    videoRange.maxFrameRate = 60;
    // push_back stores a copy, so this entry keeps 1280x720 at 60 even after videoRange is changed
    // below.
    device.formats.push_back(videoRange);
    videoRange.width = 640;
    videoRange.height = 480;
    videoRange.maxFrameRate = 30;
    // Expected list: 1280x720@30 appears once and the two '420v'-only formats appear as well,
    // giving three in all.
    device.formats.push_back(videoRange);
    rig().addDevice(device);
    build();
    const Enumeration result = enumerate();
    ASSERT_EQ(result.cameras.size(), 1u);
    EXPECT_EQ(formatTexts(*result.cameras[0]), (std::vector<std::string>{"1280x720@30", "1280x720@60", "640x480@30"}));

    // startOver resets the rig so the second scenario starts with no devices.
    startOver();
    CaptureRig::Device onlyVideoRange = camera("com.ovrix.video", AVCaptureDevicePositionBack);
    // By now videoRange holds the last values set, 640x480 at 30, so this camera offers that
    // single '420v' format.
    onlyVideoRange.formats = {videoRange};
    rig().addDevice(onlyVideoRange);
    build();
    std::vector<bool> completions;
    // With no active camera, doStart runs the search itself. flushCaptureQueue lets the queued
    // capture work finish before the checks read its results.
    module->doStart([&completions](bool started) { completions.push_back(started); });
    flushCaptureQueue();
    ASSERT_NE(module->getActiveCamera(), nullptr);
    // The only format the camera has is the one chosen.
    EXPECT_EQ(formatText(module->getActiveCamera()->getActiveFormat()), "640x480@30");
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());
    // Stops capture so teardown does not meet a running session.
    stopCapture();
}

// With no camera at all, enumeration calls neither handler. The search also returns null while
// leaving lastError null, so nothing is reported.
TEST_F(iOSCameraModuleTest, EnumerationWithoutAnyCameraEndsSilently) {
    build();
    const Enumeration result = enumerate();
    EXPECT_FALSE(result.handled);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(find(CameraPosition::Back, CameraResolution::Auto, CameraFrameRate::Auto,
                   CameraResolutionMatchMode::ClosestMatch),
              nullptr);
    EXPECT_EQ(lastError, nullptr);
}

struct SearchCase {
    const char* name;
    // When true, only the front camera is added, so a request for the back camera has nothing to
    // match.
    bool frontOnly;
    CameraPosition position;
    CameraResolution resolution;
    CameraFrameRate rate;
    CameraResolutionMatchMode mode;
    // Main screen bounds; 0 x 0 for the start's screen.
    double screenWidth;
    double screenHeight;
    // Written to "hw.cputype" through sysctl before build. The case names call the value 12 "32
    // bits".
    int32_t cpuType;
    // The chosen format, or the error code and message.
    std::string format;
    // 0 means the case expects a camera; any other value is the expected error code.
    int errorCode;
    std::string message;
};

TEST_F(iOSCameraModuleTest, SearchFindsTheCameraAndFormatThatFitTheRequest) {
    // In exact mode, 720p60 on the front fails with 1005 because the front camera only offers
    // 1280x720@30. In scored mode the same request falls back to 1280x720@30. The 375x667 screen
    // has a ratio of 667/375 ≈ 1.78, close to 16:9, and yields 1920x1080. The 768x1024 screen has
    // a ratio of 1.33, which is 4:3, and yields 1920x1440.
    const std::vector<SearchCase> cases = {
        {"exact full HD", false, CameraPosition::Back, CameraResolution::FullHD1920x1080, CameraFrameRate::Fps30,
         CameraResolutionMatchMode::Exact, 0, 0, CPU_TYPE_ARM64, "1920x1080@30", 0, ""},
        {"exact 720p60 on the front", false, CameraPosition::Front, CameraResolution::HD1280x720,
         CameraFrameRate::Fps60, CameraResolutionMatchMode::Exact, 0, 0, CPU_TYPE_ARM64, "", 1005,
         "No camera found that supports the given resolution {1280, 720}"},
        {"back on a front-only device", true, CameraPosition::Back, CameraResolution::HD1280x720,
         CameraFrameRate::Fps30, CameraResolutionMatchMode::Exact, 0, 0, CPU_TYPE_ARM64, "", 1004,
         "No camera found that matches camera position 'Back'"},
        {"unspecified position", false, CameraPosition::Unspecified, CameraResolution::HD1280x720,
         CameraFrameRate::Fps30, CameraResolutionMatchMode::Exact, 0, 0, CPU_TYPE_ARM64, "", 1004,
         "No camera found that matches camera position 'Unspecified'"},
        {"automatic resolution on 64 bits", false, CameraPosition::Back, CameraResolution::Auto,
         CameraFrameRate::Fps30, CameraResolutionMatchMode::Exact, 0, 0, CPU_TYPE_ARM64, "1920x1080@30", 0, ""},
        {"automatic resolution on 32 bits", false, CameraPosition::Back, CameraResolution::Auto,
         CameraFrameRate::Fps30, CameraResolutionMatchMode::Exact, 0, 0, 12, "640x480@30", 0, ""},
        {"automatic rate on 32 bits is 30", false, CameraPosition::Back, CameraResolution::HD1280x720,
         CameraFrameRate::Auto, CameraResolutionMatchMode::Exact, 0, 0, 12, "1280x720@30", 0, ""},
        {"scored full HD on a 16:9 screen", false, CameraPosition::Back, CameraResolution::FullHD1920x1080,
         CameraFrameRate::Fps30, CameraResolutionMatchMode::ClosestMatch, 375, 667, CPU_TYPE_ARM64, "1920x1080@30",
         0, ""},
        {"scored full HD on a 4:3 screen", false, CameraPosition::Back, CameraResolution::FullHD1920x1080,
         CameraFrameRate::Fps30, CameraResolutionMatchMode::ClosestMatch, 768, 1024, CPU_TYPE_ARM64, "1920x1440@30",
         0, ""},
        {"scored 720p at an automatic rate", false, CameraPosition::Back, CameraResolution::HD1280x720,
         CameraFrameRate::Auto, CameraResolutionMatchMode::ClosestMatch, 375, 667, CPU_TYPE_ARM64, "1280x720@60", 0,
         ""},
        {"scored automatic everything", false, CameraPosition::Back, CameraResolution::Auto, CameraFrameRate::Auto,
         CameraResolutionMatchMode::ClosestMatch, 375, 667, CPU_TYPE_ARM64, "1920x1080@30", 0, ""},
        {"scored 720p60 on the front", false, CameraPosition::Front, CameraResolution::HD1280x720,
         CameraFrameRate::Fps60, CameraResolutionMatchMode::ClosestMatch, 375, 667, CPU_TYPE_ARM64, "1280x720@30", 0,
         ""},
    };
    // Each case rebuilds the rig and the module from scratch, so no record or setting carries over
    // from the previous case.
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        if (!c.frontOnly) {
            // standardBack is added before standardFront, mirroring addStandardCameras.
            rig().addDevice(standardBack());
        }
        rig().addDevice(standardFront());
        // The CPU type and the screen are both set before build(), so the module under test is
        // made with them in place.
        ovrix::compat::setSysctlValue("hw.cputype", c.cpuType);
        if (c.screenWidth > 0) {
            ovrix::compat::setMainScreen(CGRectMake(0, 0, c.screenWidth, c.screenHeight), 2);
        } else {
            // A width of 0 means the case uses the screen the start provides, so a screen set by
            // an earlier case must be reset here.
            ovrix::compat::resetMainScreen();
        }
        build();
        iOSCamera* found = find(c.position, c.resolution, c.rate, c.mode);
        if (c.errorCode == 0) {
            // On failure, prints the search's error description, or "no answer" when it reported
            // nothing.
            ASSERT_NE(found, nullptr) << (lastError ? lastError->getDescription() : "no answer");
            // The found record must be at the requested position, not just be any camera with the
            // format.
            EXPECT_EQ(found->getPosition(), c.position);
            EXPECT_EQ(formatText(found->getActiveFormat()), c.format);
        } else {
            EXPECT_EQ(found, nullptr);
            ASSERT_NE(lastError, nullptr);
            EXPECT_EQ(lastError->getCode(), c.errorCode);
            EXPECT_EQ(lastError->getDomain(), "com.ovrix.camera_module");
            EXPECT_EQ(lastError->getMessage(), c.message);
        }
    }
}

// The first scenario checks which of two equally scored formats is kept. The second checks that a
// camera offering nothing but its 2592x1936 formats yields no camera for an all-automatic scored
// request.
TEST_F(iOSCameraModuleTest, ScoredSearchKeepsTheSmallerOfTwoEqualScoresAndNeverPicksTheWidestSensorFormat) {
    // 1280x720 at 15 and at 60 score alike against 1280x720@30.
    CaptureRig::Device tie = camera("com.ovrix.tie");
    tie.formats.clear();
    // The 60 fps format is added before the 15 fps one, so 15 winning does not come merely from
    // being listed first.
    addFormat(tie, 1280, 720, 60, false);
    addFormat(tie, 1280, 720, 15, false);
    rig().addDevice(tie);
    build();
    iOSCamera* found = find(CameraPosition::Back, CameraResolution::HD1280x720, CameraFrameRate::Fps30,
                            CameraResolutionMatchMode::ClosestMatch);
    ASSERT_NE(found, nullptr);
    // Of the tied pair, the lower rate (15) is the one chosen.
    EXPECT_EQ(formatText(found->getActiveFormat()), "1280x720@15");

    startOver();
    CaptureRig::Device wide = camera("com.ovrix.wide");
    wide.formats.clear();
    addFormat(wide, 2592, 1936, 30, false);
    addFormat(wide, 2592, 1936, 15, false);
    rig().addDevice(wide);
    build();
    // The camera offers nothing but 2592x1936, and the scored automatic search turns that down
    // rather than choosing it.
    EXPECT_EQ(find(CameraPosition::Back, CameraResolution::Auto, CameraFrameRate::Auto,
                   CameraResolutionMatchMode::ClosestMatch),
              nullptr);
    ASSERT_NE(lastError, nullptr);
    // 1006 is the code for a failed 'Auto' resolution match, unlike 1004 (position) and 1005
    // (given resolution).
    EXPECT_EQ(lastError->getCode(), 1006);
    EXPECT_EQ(lastError->getMessage(), "No camera resolution found that matches the 'Auto' requirements.");
}

// A record found by the search is activated on the capture device: the position, the device id,
// the configured format and the target frame duration are checked after each switch.
TEST_F(iOSCameraModuleTest, ActivationSwitchesTheDeviceToTheRecordsPositionAndFormat) {
    addStandardCameras();
    build();
    EXPECT_EQ(internal->getActiveCamera(), nullptr);
    // A null record is refused with 1002 before the capture device is touched.
    const ovrix::sdk::CallStatus none = internal->setActiveCamera(nullptr);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error.getCode(), 1002);
    EXPECT_EQ(none.error.getMessage(), "The given active camera is nullptr. This is not valid.");

    iOSCamera* front = find(CameraPosition::Front, CameraResolution::SD640x480, CameraFrameRate::Fps30,
                            CameraResolutionMatchMode::Exact);
    ASSERT_NE(front, nullptr);
    ASSERT_TRUE(internal->setActiveCamera(front).success);
    // The same capture device is kept across activations, so this reference stays valid for the
    // later checks on the back camera.
    OXCaptureDevice& device = *internal->getInternalVideoCamera()->captureDevice();
    // Activation takes the runtime lock only for its changes and releases it before returning.
    EXPECT_FALSE(device.isLockedForRuntimeChanges());
    EXPECT_EQ(device.captureDevicePosition(), AVCaptureDevicePositionFront);
    ASSERT_NE(device.internalCaptureDevice(), nullptr);
    EXPECT_EQ(device.internalCaptureDevice()->uniqueID(), "com.ovrix.front");
    const std::shared_ptr<AVCaptureDeviceFormat> configured = device.captureDeviceConfiguration()->configuredFormat();
    ASSERT_NE(configured, nullptr);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(configured->formatDescription()).width, 640);
    const CMTime duration = device.captureDeviceConfiguration()->targetFrameRate();
    // 30 fps is stored as a frame duration of 1/30 s, so value is 1 and timescale is 30.
    EXPECT_EQ(duration.value, 1);
    EXPECT_EQ(duration.timescale, 30);
    EXPECT_EQ(internal->getActiveCamera(), front);

    // activateBack is a rig helper; the check below shows it configures the 1280-wide format.
    iOSCamera* back = activateBack();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(internal->getActiveCamera(), back);
    EXPECT_EQ(device.internalCaptureDevice()->uniqueID(), "com.ovrix.back");
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(device.captureDeviceConfiguration()->configuredFormat()->formatDescription())
                  .width,
              1280);
    // The replaced record answers controls requests with 1001.
    int frontError = 0;
    // The success handler must never run for a replaced record, so reaching it fails the test.
    front->requestCameraControls([](ovrix::ios::iOSCameraControls&) { ADD_FAILURE() << "controls of a replaced record"; },
                                 [&frontError](const ovrix::sdk::Error& error) { frontError = error.getCode(); });
    EXPECT_EQ(frontError, 1001);
    // The same record again: still the active one.
    EXPECT_TRUE(internal->setActiveCamera(back).success);
    EXPECT_EQ(internal->getActiveCamera(), back);
}

// When the device is already locked, activation fails with 1003. The holder's lock, the back
// position and the active record all stay as they were.
TEST_F(iOSCameraModuleTest, ActivationRefusesALockHeldElsewhereAndLeavesThatLockAlone) {
    addStandardCameras();
    build();
    iOSCamera* back = activateBack();
    iOSCamera* front = find(CameraPosition::Front, CameraResolution::SD640x480, CameraFrameRate::Fps30,
                            CameraResolutionMatchMode::Exact);
    ASSERT_NE(front, nullptr);
    OXCaptureDevice& device = *internal->getInternalVideoCamera()->captureDevice();
    // The test takes the runtime lock itself, standing in for a holder outside the module.
    ASSERT_TRUE(device.lockForRuntimeChanges());
    const ovrix::sdk::CallStatus status = internal->setActiveCamera(front);
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), 1003);
    EXPECT_EQ(status.error.getDomain(), "com.ovrix.camera_module");
    EXPECT_EQ(status.error.getMessage(), "The internal camera implementation could not be locked for setting changes.");
    // The failed activation must not release a lock it did not take.
    EXPECT_TRUE(device.isLockedForRuntimeChanges());
    EXPECT_EQ(device.captureDevicePosition(), AVCaptureDevicePositionBack);
    EXPECT_EQ(internal->getActiveCamera(), back);
    // Releases the test's lock so teardown finds the device unlocked.
    device.unlockFromRuntimeChanges();
}

TEST_F(iOSCameraModuleTest, AFormatTheDeviceRefusesPutsThePreviousCameraBack) {
    addStandardCameras();
    // The 4:3 screen is set before build so the scored search below sees it.
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 768, 1024), 2);
    build();
    iOSCamera* front = find(CameraPosition::Front, CameraResolution::SD640x480, CameraFrameRate::Fps30,
                            CameraResolutionMatchMode::Exact);
    // The front camera is activated first, so the failed switch has a previous camera to fall back
    // to.
    ASSERT_TRUE(internal->setActiveCamera(front).success);
    // On a 4:3 screen the scored search picks the format that exists only in full range.
    iOSCamera* back = find(CameraPosition::Back, CameraResolution::FullHD1920x1080, CameraFrameRate::Fps30,
                           CameraResolutionMatchMode::ClosestMatch);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(formatText(back->getActiveFormat()), "1920x1440@30");
    const ovrix::sdk::CallStatus status = internal->setActiveCamera(back);
    EXPECT_FALSE(status.success);
    // The code and domain come from the capture layer, passed through as they are rather than
    // rewritten into the camera_module domain.
    EXPECT_EQ(status.error.getCode(), OXCaptureErrorCodeNoMatchingFormat);
    EXPECT_EQ(status.error.getDomain(), OXCaptureErrorDomain);
    OXCaptureDevice& device = *internal->getInternalVideoCamera()->captureDevice();
    // After the refusal the device is unlocked and back on the front camera, and the front record
    // is active again.
    EXPECT_FALSE(device.isLockedForRuntimeChanges());
    EXPECT_EQ(device.captureDevicePosition(), AVCaptureDevicePositionFront);
    EXPECT_EQ(device.internalCaptureDevice()->uniqueID(), "com.ovrix.front");
    EXPECT_EQ(internal->getActiveCamera(), front);
    int backError = 0;
    // The success handler does nothing; only the error code matters. A record whose activation
    // failed answers 1001, like a replaced one.
    back->requestCameraControls([](ovrix::ios::iOSCameraControls&) {},
                                [&backError](const ovrix::sdk::Error& error) { backError = error.getCode(); });
    EXPECT_EQ(backError, 1001);
}

TEST_F(iOSCameraModuleTest, ActivationRefusesRecordsItCannotSwitchTo) {
    addStandardCameras();
    build();
    // A record the module did not make, and one of the module's without a chosen format.
    ovrix::ios::iOSCameraInternal stranger("com.ovrix.back", CameraPosition::Back, {}, "Back Camera");
    const ovrix::sdk::CallStatus foreign = internal->setActiveCamera(&stranger);
    EXPECT_FALSE(foreign.success);
    EXPECT_EQ(foreign.error.getCode(), 1008);
    // Enumerated records have no chosen format until a search sets one, so whichever record the
    // set yields first lacks a format.
    iOSCamera* unformatted = nullptr;
    internal->getAvailableCameras(
        [&unformatted](std::unordered_set<iOSCamera*> cameras) {
            unformatted = *cameras.begin();
            return 0;
        },
        nullptr);
    ASSERT_NE(unformatted, nullptr);
    EXPECT_EQ(internal->setActiveCamera(unformatted).error.getCode(), 1008);
    // Neither refusal leaves a camera active or the device locked.
    EXPECT_EQ(internal->getActiveCamera(), nullptr);
    EXPECT_FALSE(internal->getInternalVideoCamera()->captureDevice()->isLockedForRuntimeChanges());
}

TEST_F(iOSCameraModuleTest, ActivationWhileCapturingRestartsCaptureOnTheNewCamera) {
    addStandardCameras();
    build();
    iOSCamera* back = activateBack();
    ASSERT_NE(back, nullptr);
    // The log counts capture session events; none before capture starts.
    ASSERT_EQ(log->count("system.willStart"), 0u);
    startCapture();
    ASSERT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());
    EXPECT_EQ(log->count("system.willStart"), 1u);
    iOSCamera* front = find(CameraPosition::Front, CameraResolution::HD1280x720, CameraFrameRate::Fps30,
                            CameraResolutionMatchMode::Exact);
    // Activating while capture runs stops the session and starts it again. After the flush there
    // is one willStop and a second willStart.
    ASSERT_TRUE(internal->setActiveCamera(front).success);
    flushCaptureQueue();
    EXPECT_EQ(log->count("system.willStop"), 1u);
    EXPECT_EQ(log->count("system.willStart"), 2u);
    EXPECT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());
    // A sample delivered after the restart comes from the front device.
    ASSERT_TRUE(rig().deliverSample());
    EXPECT_EQ(internal->getInternalVideoCamera()->captureDevice()->internalCaptureDevice()->uniqueID(),
              "com.ovrix.front");
    stopCapture();
}

// Authorized calls the grant handler at once. Denied and Restricted call the denial handler, then
// report 1001 to the lifecycle error handler, in that order.
TEST_F(iOSCameraModuleTest, AccessIsGrantedAtOnceOrRefusedWithAReportToTheErrorHandler) {
    addStandardCameras();
    build();
    std::vector<std::string> heard;
    // Only the error handler is set; the first two lifecycle handlers are null.
    module->setLifecycleHandlers(nullptr, nullptr, [&heard](const ovrix::sdk::Error& error) {
        heard.push_back("error " + std::to_string(error.getCode()) + " " + error.getDomain() + " " +
                        error.getMessage());
    });
    for (const auto& [status, expected] : std::vector<std::pair<AVAuthorizationStatus, std::vector<std::string>>>{
             {AVAuthorizationStatusAuthorized, {"granted"}},
             {AVAuthorizationStatusDenied,
              {"denied", "error 1001 com.ovrix.camera_module Camera access is not authorized."}},
             {AVAuthorizationStatusRestricted,
              {"denied", "error 1001 com.ovrix.camera_module Camera access is not authorized."}}}) {
        SCOPED_TRACE(status);
        heard.clear();
        rig().setAuthorizationStatus(status);
        // The module's status is the converter's mapping of the rig's native status.
        EXPECT_EQ(module->getAuthorizationStatus(), iOSTypeConverter::fromNativeAuthorizationStatus(status));
        module->requestAccess([&heard] { heard.push_back("granted"); }, [&heard] { heard.push_back("denied"); });
        EXPECT_EQ(heard, expected);
    }
}

// With nothing active, doStart searches for the back camera itself and picks 1920x1080@30, then
// completes once with true.
TEST_F(iOSCameraModuleTest, StartSearchesACameraWhenNoneIsActiveAndStartsCapture) {
    addStandardCameras();
    build();
    std::vector<bool> completions;
    module->doStart([&completions](bool started) { completions.push_back(started); });
    flushCaptureQueue();
    ASSERT_NE(module->getActiveCamera(), nullptr);
    EXPECT_EQ(module->getActiveCamera()->getPosition(), CameraPosition::Back);
    EXPECT_EQ(formatText(module->getActiveCamera()->getActiveFormat()), "1920x1080@30");
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());

    // Stopped and started again: the active camera is kept.
    iOSCamera* active = module->getActiveCamera();
    // Stop and a second start each complete with true. The active record is the same pointer
    // afterwards, so the restart does not search again.
    module->doStop([&completions](bool stopped) { completions.push_back(stopped); });
    flushCaptureQueue();
    module->doStart([&completions](bool started) { completions.push_back(started); });
    flushCaptureQueue();
    EXPECT_EQ(completions, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(module->getActiveCamera(), active);
    stopCapture();
}

TEST_F(iOSCameraModuleTest, StartFailuresCompleteWithFalseAfterTheirReport) {
    // Access refused: the 1001 report comes first.
    addStandardCameras();
    build();
    std::vector<std::string> heard;
    module->setLifecycleHandlers(nullptr, nullptr,
                                 [&heard](const ovrix::sdk::Error& error) { heard.push_back(std::to_string(error.getCode())); });
    // With access denied, doStart reports 1001 and then completes with false, both before
    // returning; no queue flush is needed.
    rig().setAuthorizationStatus(AVAuthorizationStatusDenied);
    module->doStart([&heard](bool started) { heard.push_back(started ? "true" : "false"); });
    EXPECT_EQ(heard, (std::vector<std::string>{"1001", "false"}));
    // A refused start chooses no camera.
    EXPECT_EQ(module->getActiveCamera(), nullptr);

    // No back camera: the line on standard output, then the completion.
    startOver();
    rig().addDevice(standardFront());
    build();
    heard.clear();
    // Captures standard output so the search failure line can be checked.
    testing::internal::CaptureStdout();
    module->doStart([&heard](bool started) { heard.push_back(started ? "true" : "false"); });
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(heard, std::vector<std::string>{"false"});
    // rfind with position 0 only matches at the start, so this checks that the line begins with
    // the prefix.
    EXPECT_EQ(output.rfind("Error matching camera. ", 0), 0u) << output;
    EXPECT_NE(output.find("No camera found that matches camera position 'Back'"), std::string::npos) << output;
    // The printed line ends with a newline.
    EXPECT_EQ(output.back(), '\n');
    // A failed search does not start capture.
    EXPECT_FALSE(internal->getInternalVideoCamera()->isCapturingRunning());
}

// After forced cancellation, capture still starts but the completion is not called. Once handlers
// are enabled again, the next start completes with true.
TEST_F(iOSCameraModuleTest, CancelledCompletionsAreCalledAgainOnceEnabled) {
    addStandardCameras();
    build();
    activateBack();
    std::vector<bool> completions;
    module->doForceAsyncHandlersCancellation();
    module->doStart([&completions](bool started) { completions.push_back(started); });
    flushCaptureQueue();
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());
    stopCapture();

    module->doEnableAsyncHandlers();
    module->doStart([&completions](bool started) { completions.push_back(started); });
    flushCaptureQueue();
    EXPECT_EQ(completions, std::vector<bool>{true});
    stopCapture();
}

TEST_F(iOSCameraModuleTest, FramesReachTheConnectedBridgeUntilTheModuleGoes) {
    addStandardCameras();
    build();
    // Each entry is the frame id and the label of the queue that ran the handler.
    std::vector<std::pair<long, std::string>> frames;
    // The handler can run on a queue other than the test thread, so both writers and readers take
    // this lock.
    std::mutex framesMutex;
    bridge->setNotifyNewUnmanagedCameraFrameHandler([&](ovrix::sdk::CameraFrame frame) {
        const std::lock_guard<std::mutex> lock(framesMutex);
        // DISPATCH_CURRENT_QUEUE_LABEL names the queue running the handler, which shows where
        // frames are delivered.
        frames.emplace_back(frame.getId(), dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
    });
    activateBack();
    startCapture();
    ASSERT_TRUE(rig().deliverSample());
    ASSERT_TRUE(rig().deliverSample());
    {
        const std::lock_guard<std::mutex> lock(framesMutex);
        // The frames are numbered 1 and 2 in delivery order, and both arrive on the lifecycle
        // queue.
        EXPECT_EQ(frames, (std::vector<std::pair<long, std::string>>{{1, "com.ovrix.camera_lifecycle_queue"},
                                                                     {2, "com.ovrix.camera_lifecycle_queue"}}));
    }
    // The frame's metadata reached the module's parameters through the bridge.
    EXPECT_EQ(module->getCameraParameters().getCameraFrameSize().width, 1280);
    EXPECT_EQ(module->getCameraParameters().getCameraPosition(), CameraPosition::Back);
    stopCapture();

    // Gone, the module lets no frame through; the internal module still delivers safely.
    module->disconnect();
    module.reset();
    // An empty frame is enough, since the check only counts handler calls.
    internal->forwardExternalCameraFrame(ovrix::sdk::CreateEmptyCameraFrame());
    const std::lock_guard<std::mutex> lock(framesMutex);
    EXPECT_EQ(frames.size(), 2u);
}

// The module's parameters read 0 until the internal parameters are linked in. A value set before
// linking becomes visible only once setInternaliOSCameraParameters is called.
TEST_F(iOSCameraModuleTest, ModuleParametersOfferTheInternalFocusPointOnceLinked) {
    build();
    EXPECT_EQ(module->getCameraParameters().getFocusPointOfInterest().x, 0);
    internal->getInternaliOSCameraParameters()->setFocusPointOfInterest({12, 34});
    // Setting the internal focus point alone does not change what the module reports.
    EXPECT_EQ(module->getCameraParameters().getFocusPointOfInterest().x, 0);
    module->getCameraParameters().setInternaliOSCameraParameters(internal->getInternaliOSCameraParameters());
    EXPECT_EQ(module->getCameraParameters().getFocusPointOfInterest().x, 12);
    EXPECT_EQ(module->getCameraParameters().getFocusPointOfInterest().y, 34);
}

}  // namespace
