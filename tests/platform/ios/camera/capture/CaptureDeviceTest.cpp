/*
 * Exercises the camera capture layer against devices scripted through CaptureRigFixture's rig: the
 * defaults of OXCaptureDeviceConfiguration, reading sizes out of session preset names, the
 * comparison operators of CameraFormatInternal, and OXCaptureDevice's runtime lock, position
 * switching, focus application, format selection, format logging and applying of runtime
 * parameters. Devices added through the rig report how often they were locked and unlocked for
 * configuration, and the system log can be cleared and read back, so each test checks what
 * OXCaptureDevice actually wrote to the AVCaptureDevice. Position changes are made between
 * lockForRuntimeChanges and unlockFromRuntimeChanges. setFormatFramerate only records a format and
 * a frame duration in the configuration, and applyRuntimeParameter later writes them, with the
 * zoom, to the device.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/camera/capture/CameraFormatInternal.h"
#include "platform/ios/camera/capture/OXAVCaptureSessionPresetParser.h"
#include "platform/ios/camera/capture/OXCaptureDevice.h"
#include "platform/ios/camera/capture/OXCaptureDeviceConfiguration.h"
#include "platform/ios/camera/capture/OXCaptureError.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ovrix::apple::CameraFormatInternal;
using ovrix::compat::CaptureRig;
using ovrix::sdk::Size;

// CMTimeCompare compares the times as rationals, so 2/60 and 1/30 count as the same time here;
// tests that care about the exact fields also check value or timescale.
bool sameTime(CMTime a, CMTime b) {
    return CMTimeCompare(a, b) == 0;
}

// A fresh configuration has no format until a setFormatFramerate call succeeds, and its points of
// interest and focus distance start at -1.
TEST(OXCaptureDeviceConfiguration, StartsWithTheDefaultsOfACaptureDevice) {
    const OXCaptureDeviceConfiguration configuration;
    // sameTime alone would also accept 2/60, so the next two checks pin the stored fields to
    // exactly 1 and 30.
    EXPECT_TRUE(sameTime(configuration.targetFrameRate(), CMTimeMake(1, 30)));
    EXPECT_EQ(configuration.targetFrameRate().value, 1);
    EXPECT_EQ(configuration.targetFrameRate().timescale, 30);
    EXPECT_EQ(configuration.position(), AVCaptureDevicePositionBack);
    EXPECT_EQ(configuration.focusMode(), AVCaptureFocusModeContinuousAutoFocus);
    EXPECT_TRUE(CGPointEqualToPoint(configuration.focusPointOfInterest(), CGPointMake(-1, -1)));
    EXPECT_EQ(configuration.focusRangeRestriction(), AVCaptureAutoFocusRangeRestrictionNone);
    EXPECT_EQ(configuration.focusDistance(), -1.0f);
    EXPECT_EQ(configuration.exposureMode(), AVCaptureExposureModeContinuousAutoExposure);
    EXPECT_TRUE(CGPointEqualToPoint(configuration.exposurePointOfInterest(), CGPointMake(-1, -1)));
    EXPECT_EQ(configuration.zoomLevel(), 1.0);
    EXPECT_TRUE(configuration.considerZoomUpscaleThreshold());
    EXPECT_FALSE(configuration.torchActive());
    EXPECT_EQ(configuration.torchMode(), AVCaptureTorchModeOff);
    EXPECT_EQ(configuration.torchLevel(), 1.0f);
    EXPECT_FALSE(configuration.videoMirrored());
    EXPECT_FALSE(configuration.shouldExcludeBinnedVideoFormats());
    EXPECT_EQ(configuration.configuredFormat(), nullptr);
}

// The expectations show that letters before and after the size are ignored, that the separator may
// be "x" or "X", and that a missing, empty or sizeless name gives 0x0.
TEST(OXAVCaptureSessionPresetParser, ReadsTheSizeBetweenTheLettersOfAPresetName) {
    struct Case {
        std::optional<std::string> preset;
        CGSize size;
    };
    // In "Preset12a80x720" the width stops at the first non-digit, giving 12 rather than 1280, and
    // a width too large for NSInteger is capped at NSIntegerMax.
    const Case cases[] = {
        {std::string(AVCaptureSessionPreset1280x720), {1280, 720}},
        {std::string(AVCaptureSessionPreset640x480), {640, 480}},
        {std::string(AVCaptureSessionPreset1920x1080), {1920, 1080}},
        {std::string(AVCaptureSessionPreset352x288), {352, 288}},
        {std::string("Preset1280X720"), {1280, 720}},
        {std::nullopt, {0, 0}},
        {std::string(""), {0, 0}},
        // Quality presets name no size; a trailing "x" is one of the trimmed letters.
        {std::string("AVCaptureSessionPresetHigh"), {0, 0}},
        {std::string("AVCaptureSessionPreset1280x"), {0, 0}},
        {std::string("Preset12a80x720"), {12, 720}},
        {std::string("Preset99999999999999999999x1"), {static_cast<CGFloat>(NSIntegerMax), 1}},
    };
    for (const Case& c : cases) {
        const CGSize size = OXAVCaptureSessionPresetParser::presetSizeFromPreset(c.preset);
        // A nullopt preset prints as "nil" in the failure message, so every case can be told
        // apart.
        EXPECT_TRUE(CGSizeEqualToSize(size, c.size))
            << c.preset.value_or("nil") << " gave " << size.width << "x" << size.height;
    }
    // isPresetSize matches only exactly: swapping width and height fails, and a height of 720.5 is
    // not rounded to 720.
    EXPECT_TRUE(OXAVCaptureSessionPresetParser::isPresetSize({1280, 720}, {1280, 720}));
    EXPECT_FALSE(OXAVCaptureSessionPresetParser::isPresetSize({1280, 720}, {720, 1280}));
    EXPECT_FALSE(OXAVCaptureSessionPresetParser::isPresetSize({1280, 720.5}, {1280, 720}));
}

// The last block checks that diminishTargetFrameRate replaces only the frame rate, so a 1280x720
// format at 60 becomes equal to one at 30.
TEST(CameraFormatInternal, ComparesByFrameRateAtOneResolutionAndOtherwiseByWidthThenHeight) {
    const CameraFormatInternal wideLow({1280, 480}, 30);
    const CameraFormatInternal narrowTall({640, 720}, 30);
    // No ordering across resolutions: each is both smaller and greater than the other.
    EXPECT_TRUE(wideLow < narrowTall);
    EXPECT_TRUE(wideLow > narrowTall);
    EXPECT_TRUE(narrowTall < wideLow);
    EXPECT_TRUE(narrowTall > wideLow);
    EXPECT_FALSE(wideLow == narrowTall);

    // At one resolution the higher frame rate is greater: 60 against 30 gives fast > slow and slow
    // <= fast, while fast <= slow is false.
    const CameraFormatInternal fast({1280, 720}, 60);
    const CameraFormatInternal slow({1280, 720}, 30);
    EXPECT_TRUE(fast > slow);
    EXPECT_FALSE(fast < slow);
    EXPECT_FALSE(fast <= slow);
    EXPECT_TRUE(slow <= fast);
    EXPECT_TRUE(slow < fast);
    EXPECT_FALSE(slow == fast);

    // A 1920x1080 format at 30 ranks above a 1280x720 format at the same rate, in every operator
    // checked.
    const CameraFormatInternal wider({1920, 1080}, 30);
    EXPECT_TRUE(wider > slow);
    EXPECT_FALSE(wider < slow);
    EXPECT_FALSE(wider <= slow);
    EXPECT_TRUE(slow <= wider);

    CameraFormatInternal diminished({1280, 720}, 60);
    diminished.diminishTargetFrameRate(30);
    EXPECT_EQ(diminished.getFrameRate(), 30);
    EXPECT_TRUE(diminished == slow);
    EXPECT_TRUE(diminished <= slow);
    EXPECT_FALSE(diminished < slow);
    EXPECT_FALSE(diminished > slow);
    // The call takes the new value even when it is higher than the current one, here 30 up to 90,
    // and leaves the resolution at 1280x720.
    diminished.diminishTargetFrameRate(90);
    EXPECT_EQ(diminished.getFrameRate(), 90);
    EXPECT_TRUE((diminished.getResolution() == Size<int>{1280, 720}));
}

// Uses the fixture's rig, its camera scripts and its position helpers; each test adds its own
// devices.
class OXCaptureDeviceTest : public ovrix::test::CaptureRigFixture {};

// The runtime lock is a single flag, not a counter: extra lock calls still succeed, and one unlock
// clears it.
TEST_F(OXCaptureDeviceTest, ASecondRuntimeLockIsReportedButNotRefusedAndOneUnlockReleasesIt) {
    OXCaptureDevice captureDevice{std::weak_ptr<OXCaptureDeviceDelegate>()};
    EXPECT_FALSE(captureDevice.isLockedForRuntimeChanges());
    NSError first;
    EXPECT_TRUE(captureDevice.lockForRuntimeChanges(&first));
    EXPECT_EQ(first.code(), 0) << "the first lock writes no error";
    NSError second;
    // The second lock returns true yet writes code 140 into the out-parameter, so callers must
    // read the error to notice the unbalanced lock.
    EXPECT_TRUE(captureDevice.lockForRuntimeChanges(&second));
    EXPECT_EQ(second.domain(), "com.ovrix.vistrel.services.camera");
    EXPECT_EQ(second.code(), 140);
    EXPECT_EQ(second.localizedDescription(),
              "A lock was already aquired. Recursive locks are not supported. Balance calls of "
              "`lockForRuntimeChanges:` with `unlockFromRuntimeChanges`.");
    EXPECT_EQ(second.userInfo().count(), 1u);
    EXPECT_TRUE(captureDevice.lockForRuntimeChanges()) << "without an out-parameter";
    EXPECT_TRUE(captureDevice.isLockedForRuntimeChanges());
    // The first unlock returns true and the second returns false, because the three lock calls
    // left only one lock to release.
    EXPECT_TRUE(captureDevice.unlockFromRuntimeChanges());
    EXPECT_FALSE(captureDevice.unlockFromRuntimeChanges());
    EXPECT_FALSE(captureDevice.isLockedForRuntimeChanges());
}

// The first block checks that a position change without the lock fails with code 141 and keeps the
// default back position with no device yet.
TEST_F(OXCaptureDeviceTest, APositionChangeNeedsTheRuntimeLockAndCameraAccess) {
    rig().addDevice(camera("back.1"));
    rig().addDevice(camera("front.1", AVCaptureDevicePositionFront));
    OXCaptureDevice captureDevice{std::weak_ptr<OXCaptureDeviceDelegate>()};

    NSError notLocked;
    EXPECT_FALSE(captureDevice.setCaptureDevicePosition(AVCaptureDevicePositionFront, &notLocked));
    EXPECT_EQ(notLocked.code(), 141);
    EXPECT_EQ(notLocked.localizedDescription(),
              "Changing the capture device position requires a lock. Please call `lockForRuntimeChanges:` before "
              "calling this method and balance it with a call to `unlockFromRuntimeChanges` to finalize capture "
              "device position change.");
    EXPECT_EQ(captureDevice.internalCaptureDevice(), nullptr);
    EXPECT_EQ(captureDevice.captureDevicePosition(), AVCaptureDevicePositionBack);
    EXPECT_FALSE(captureDevice.setCaptureDevicePosition(AVCaptureDevicePositionFront)) << "without an out-parameter";

    // A locked change to the back position with camera access finds the back camera and reports
    // its localized name.
    moveTo(captureDevice, AVCaptureDevicePositionBack);
    ASSERT_NE(captureDevice.internalCaptureDevice(), nullptr);
    EXPECT_EQ(captureDevice.internalCaptureDevice()->uniqueID(), "back.1");
    EXPECT_EQ(captureDevice.localizedName(), "Back Camera");

    // Each of these three statuses refuses the change with code 113, even though the lock was
    // taken.
    for (AVAuthorizationStatus status :
         {AVAuthorizationStatusDenied, AVAuthorizationStatusRestricted, AVAuthorizationStatusNotDetermined}) {
        rig().setAuthorizationStatus(status);
        captureDevice.lockForRuntimeChanges();
        NSError refused;
        EXPECT_FALSE(captureDevice.setCaptureDevicePosition(AVCaptureDevicePositionFront, &refused)) << status;
        EXPECT_EQ(refused.code(), 113);
        EXPECT_EQ(refused.localizedDescription(),
                  "Camera authorization status is not determined or denied. Please show an alert or make the user "
                  "aware that he has to grant access to the camera in order to use the Ovrix SDK. Camera access can "
                  "be provided in Settings app.");
        // The unlock still returns true, so a refused position change leaves the runtime lock held
        // until it is released.
        EXPECT_TRUE(captureDevice.unlockFromRuntimeChanges());
        // The back camera stays in use, and so does the position it was found by.
        EXPECT_EQ(captureDevice.internalCaptureDevice()->uniqueID(), "back.1") << status;
        EXPECT_EQ(captureDevice.captureDevicePosition(), AVCaptureDevicePositionBack) << status;
    }

    // With access authorized again, the same locked change now switches to the front camera and
    // its name.
    rig().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    moveTo(captureDevice, AVCaptureDevicePositionFront);
    EXPECT_EQ(captureDevice.internalCaptureDevice()->uniqueID(), "front.1");
    EXPECT_EQ(captureDevice.captureDevicePosition(), AVCaptureDevicePositionFront);
    EXPECT_EQ(captureDevice.localizedName(), "Front Camera");
}

// A position without a camera is accepted: the change succeeds, the position is stored, and the
// device is left null.
TEST_F(OXCaptureDeviceTest, WithoutACameraAtThePositionThereIsNoDeviceAndTheControlsSaySo) {
    rig().addDevice(camera("back.1"));
    OXCaptureDevice captureDevice{std::weak_ptr<OXCaptureDeviceDelegate>()};
    captureDevice.lockForRuntimeChanges();
    NSError error;
    EXPECT_TRUE(captureDevice.setCaptureDevicePosition(AVCaptureDevicePositionFront, &error));
    EXPECT_EQ(error.code(), 0);
    captureDevice.unlockFromRuntimeChanges();
    EXPECT_EQ(captureDevice.internalCaptureDevice(), nullptr);
    EXPECT_EQ(captureDevice.localizedName(), std::nullopt);
    EXPECT_EQ(captureDevice.captureDevicePosition(), AVCaptureDevicePositionFront);
    NSError control;
    // With no device, a focus change fails with code 106 instead of acting on a missing device.
    EXPECT_FALSE(captureDevice.setCaptureDeviceFocusMode(AVCaptureFocusModeAutoFocus, &control));
    EXPECT_EQ(control.code(), 106);
    EXPECT_EQ(control.localizedDescription(),
              "Either the camera permission is not given or the camera is not started.");
}

// The discovery lists cameras in the order they were added, and a position resolves to the camera
// added last, so back.2 wins over back.1.
TEST_F(OXCaptureDeviceTest, TheDiscoveryFindsEveryCameraAndAPositionTakesTheLastCameraThere) {
    rig().addDevice(camera("back.1"));
    rig().addDevice(camera("front.1", AVCaptureDevicePositionFront));
    rig().addDevice(camera("back.2"));
    std::vector<std::string> found;
    for (const auto& device : OXCaptureDevice::videoCaptureDevices()) {
        found.push_back(device->uniqueID());
    }
    EXPECT_EQ(found, (std::vector<std::string>{"back.1", "front.1", "back.2"}));
    EXPECT_EQ(captureDeviceAt(AVCaptureDevicePositionBack)->internalCaptureDevice()->uniqueID(), "back.2");
}

// The configured focus is applied when the device is taken, and the field of view is read from the
// format the device has at that moment.
TEST_F(OXCaptureDeviceTest, ConfiguringANewDeviceRecordsItsFieldOfViewAndZoomAndAppliesTheConfiguredFocus) {
    CaptureRig::Device script = camera("back.1");
    // Format 0 is the device's first format; format 1 differs by its field of view and by reaching
    // 60 frames a second.
    script.formats = {CaptureRig::Format{}, CaptureRig::Format{}};
    script.formats[0].fieldOfView = 58.5f;
    script.formats[1].fieldOfView = 64.0f;
    script.formats[1].maxFrameRate = 60;
    script.minZoom = 1.5;
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);

    OXCaptureDevice captureDevice{std::weak_ptr<OXCaptureDeviceDelegate>()};
    const std::shared_ptr<OXCaptureDeviceConfiguration>& configuration = captureDevice.captureDeviceConfiguration();
    configuration->setFocusMode(AVCaptureFocusModeAutoFocus);
    configuration->setFocusDistance(0.5f);
    configuration->setFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionFar);
    // Before any device is in use, the field of view reads 0.
    EXPECT_EQ(captureDevice.videoFieldOfView(), 0.0f);
    moveTo(captureDevice, AVCaptureDevicePositionBack);

    EXPECT_EQ(captureDevice.videoFieldOfView(), 58.5f);
    // Focus mode 1 first, then the lock at the lens position turned it to 0.
    EXPECT_EQ(device->focusMode(), AVCaptureFocusModeLocked);
    EXPECT_EQ(device->lensPosition(), 0.5f);
    EXPECT_EQ(device->autoFocusRangeRestriction(), AVCaptureAutoFocusRangeRestrictionFar);
    EXPECT_EQ(configuration->focusMode(), AVCaptureFocusModeAutoFocus);
    // Configuring the device took three configuration locks, each balanced by an unlock.
    EXPECT_EQ(device->lockForConfigurationCount(), 3u);
    EXPECT_EQ(device->unlockForConfigurationCount(), 3u);

    // The recorded minimum zoom is applied at the start of capture; the field of view stays the
    // one of the format the device had when it was configured.
    ASSERT_TRUE(captureDevice.setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
    // Selecting 1280x720 at 60 picks format 1, the one that reaches 60; applying then also writes
    // the recorded minimum zoom of 1.5.
    captureDevice.applyRuntimeParameter();
    EXPECT_EQ(device->activeFormat(), device->formats()[1]);
    EXPECT_EQ(device->videoZoomFactor(), 1.5);
    EXPECT_EQ(captureDevice.videoFieldOfView(), 58.5f);
}

// The configured focus mode, lens position and range restriction are each checked against what the
// device supports, and none of them raises.
TEST_F(OXCaptureDeviceTest, AFocusTheDeviceCannotTakeIsLeftOutWithoutRaising) {
    CaptureRig::Device script = camera("back.1");
    script.focusModes = {AVCaptureFocusModeLocked, AVCaptureFocusModeContinuousAutoFocus};
    script.autoFocusRangeRestrictionSupported = false;
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
    OXCaptureDevice captureDevice{std::weak_ptr<OXCaptureDeviceDelegate>()};
    captureDevice.captureDeviceConfiguration()->setFocusMode(AVCaptureFocusModeAutoFocus);
    captureDevice.captureDeviceConfiguration()->setFocusDistance(1.5f);
    captureDevice.captureDeviceConfiguration()->setFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionNear);
    moveTo(captureDevice, AVCaptureDevicePositionBack);
    EXPECT_EQ(captureDevice.internalCaptureDevice(), device);
    // No configuration lock was taken at all, so the device keeps its own focus mode, lens
    // position and range restriction.
    EXPECT_EQ(device->focusMode(), AVCaptureFocusModeContinuousAutoFocus);
    EXPECT_EQ(device->lensPosition(), 1.0f) << "a lens position out of range is refused";
    EXPECT_EQ(device->autoFocusRangeRestriction(), AVCaptureAutoFocusRangeRestrictionNone);
    EXPECT_EQ(device->lockForConfigurationCount(), 0u);
}

// The formats of the selection tests, in this order.
class FormatSelection : public ovrix::test::CaptureRigFixture {
protected:
    // After the camera is added, the system log is cleared so that each test reads only the lines
    // its own calls produce.
    void SetUp() override {
        CaptureRigFixture::SetUp();
        CaptureRig::Device script = camera("back.1");
        const auto format = &CaptureRigFixture::captureFormat;
        // Only this video-range pixel format is eligible for selection; format 0 is full range and
        // format 6 is 32BGRA, so neither is ever chosen.
        constexpr FourCharCode v = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        script.formats = {
            format(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 1280, 720, 60, false),  // 0
            format(v, 1280, 720, 30, false),                                               // 1
            format(v, 1280, 720, 60, true),                                                // 2
            format(v, 1280, 720, 60, false),                                               // 3
            format(v, 640, 480, 30, true),                                                 // 4
            format(v, 640, 480, 60, true),                                                 // 5
            format(kCVPixelFormatType_32BGRA, 1920, 1080, 60, false),                      // 6
            format(v, 1920, 1080, 0, false),                                               // 7: no frame-rate range
        };
        device = rig().addDevice(script);
        captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        ovrix::compat::clearSystemLog();
    }

    // Returns the device's format at the given index in the table above, for comparing with what
    // was selected or applied.
    std::shared_ptr<AVCaptureDeviceFormat> format(std::size_t index) const { return device->formats()[index]; }

    std::shared_ptr<AVCaptureDevice> device;
    std::shared_ptr<OXCaptureDevice> captureDevice;
};

// Among eligible formats of the requested size, the first one that reaches the rate is taken, in
// table order.
TEST_F(FormatSelection, TakesTheFirstVideoRangeFormatOfTheSizeThatReachesTheRate) {
    struct Case {
        CMTime frameDuration;
        int32_t width;
        int32_t height;
        bool excludeBinned;
        std::size_t chosen;
    };
    // For example, 1/30 at 1280x720 takes format 1 before format 2, because format 1 already
    // reaches 30 and comes first.
    const Case cases[] = {
        {CMTimeMake(1, 60), 1280, 720, false, 2},  // the binned one comes first
        {CMTimeMake(1, 60), 1280, 720, true, 3},   // binned excluded: the next
        {CMTimeMake(1, 30), 1280, 720, false, 1},
        {CMTimeMake(1, 30), 1280, 720, true, 1},
        {CMTimeMake(1, 30), 640, 480, false, 4},
        // At 640 wide a binned format is taken when nothing else matches: the latest one.
        {CMTimeMake(1, 30), 640, 480, true, 5},
        {CMTimeMake(1, 60), 640, 480, true, 5},
        // A duration of 2/60 s asks for 60 frames a second: the timescale is the rate.
        {CMTimeMake(2, 60), 1280, 720, false, 2},
    };
    for (const Case& c : cases) {
        // The exclusion flag is read at each selection, so setting it per case changes the next
        // choice.
        captureDevice->captureDeviceConfiguration()->setShouldExcludeBinnedVideoFormats(c.excludeBinned);
        NSError error;
        ASSERT_TRUE(captureDevice->setFormatFramerate(c.frameDuration, c.width, c.height, &error))
            << c.width << "x" << c.height << "@" << c.frameDuration.timescale << ": " << error.description();
        EXPECT_EQ(captureDevice->captureDeviceConfiguration()->configuredFormat(), format(c.chosen))
            << c.width << "x" << c.height << "@" << c.frameDuration.timescale << " excluded " << c.excludeBinned;
        // The stored frame duration is the one requested, not reduced: 2/60 is kept as 2/60, which
        // the value check confirms.
        EXPECT_TRUE(sameTime(captureDevice->getFrameRate(), c.frameDuration));
        EXPECT_EQ(captureDevice->getFrameRate().value, c.frameDuration.value);
    }
    // setFormatFramerate never touches the device: it still has format 0, the one it started with.
    EXPECT_EQ(device->activeFormat(), format(0)) << "the device itself changes only at the start of capture";
}

// A failed selection writes code 110 with the requested rate in the message, and leaves the
// earlier selection in place.
TEST_F(FormatSelection, WithoutAMatchReportsTheRequestedRateAndChangesNothing) {
    // This first successful selection, format 2 at 1/60, is the state each failing case must leave
    // unchanged.
    ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
    struct Case {
        CMTime frameDuration;
        int32_t width;
        int32_t height;
        bool excludeBinned;
        int reportedRate;
    };
    // With its flags cleared this time is no longer marked valid, but its timescale stays 30,
    // which is what the message reports.
    CMTime markedInvalid = CMTimeMake(1, 30);
    markedInvalid.flags = 0;
    // The reported rate is the timescale in every case: kCMTimeInvalid and kCMTimePositiveInfinity
    // have a timescale of 0, and {1, -30} reports -30.
    const Case cases[] = {
        {CMTimeMake(1, 30), 1920, 1080, false, 30},   // only a 'BGRA' format and one without a rate
        {CMTimeMake(1, 120), 1280, 720, false, 120},  // none reaches 120
        {CMTimeMake(1, 60), 1280, 721, false, 60},
        {CMTimeMake(1, 60), -1280, -720, false, 60},
        {CMTimeMake(1, 120), 640, 480, true, 120},
        // Durations that are no positive number: no format fits them.
        {kCMTimeInvalid, 1280, 720, false, 0},
        {CMTime{1, -30, kCMTimeFlags_Valid, 0}, 1280, 720, false, -30},
        {CMTime{0, 30, kCMTimeFlags_Valid, 0}, 1280, 720, false, 30},
        {CMTime{-1, 30, kCMTimeFlags_Valid, 0}, 1280, 720, false, 30},
        {kCMTimePositiveInfinity, 1280, 720, false, 0},
        {markedInvalid, 1280, 720, false, 30},
    };
    for (const Case& c : cases) {
        captureDevice->captureDeviceConfiguration()->setShouldExcludeBinnedVideoFormats(c.excludeBinned);
        NSError error;
        EXPECT_FALSE(captureDevice->setFormatFramerate(c.frameDuration, c.width, c.height, &error))
            << c.width << "x" << c.height << "@" << c.frameDuration.timescale;
        EXPECT_EQ(error.code(), 110);
        EXPECT_EQ(error.localizedDescription(),
                  "No AVCaptureDeviceFormat found which fulfills the given target frame rate and size "
                  "requirements.\n\tRequested target frame rate: " +
                      std::to_string(c.reportedRate) +
                      "\n\tRequested capture device preset.\n\nConsider choosing one of these alternative "
                      "formats:\nFalling back to a default frame rate and capture device preset.");
        // The configured format stays format 2 and the frame duration stays 1/60 after every
        // failing call.
        EXPECT_EQ(captureDevice->captureDeviceConfiguration()->configuredFormat(), format(2));
        EXPECT_TRUE(sameTime(captureDevice->getFrameRate(), CMTimeMake(1, 60)));
        EXPECT_FALSE(captureDevice->setFormatFramerate(c.frameDuration, c.width, c.height))
            << "without an out-parameter";
    }
}

// The front camera offers three binned formats: one at 1280x720 and two at 640x480.
TEST_F(FormatSelection, WithBinnedFormatsExcludedOnlyTheSmallestPresetTakesABinnedOneAsALastResort) {
    CaptureRig::Device script = camera("front.1", AVCaptureDevicePositionFront);
    script.formats = {CaptureRig::Format{}, CaptureRig::Format{}, CaptureRig::Format{}};
    script.formats[0].binned = true;
    script.formats[1].binned = true;
    script.formats[1].width = 640;
    script.formats[1].height = 480;
    script.formats[2] = script.formats[1];
    const std::shared_ptr<AVCaptureDevice> front = rig().addDevice(script);
    moveTo(*captureDevice, AVCaptureDevicePositionFront);
    const std::shared_ptr<OXCaptureDeviceConfiguration>& configuration = captureDevice->captureDeviceConfiguration();

    // With binned formats allowed, 1280x720 takes the binned format 0.
    ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 30), 1280, 720));
    EXPECT_EQ(configuration->configuredFormat(), front->formats()[0]);
    configuration->setShouldExcludeBinnedVideoFormats(true);
    NSError error;
    // With them excluded, 1280x720 finds no format and fails with code 110.
    EXPECT_FALSE(captureDevice->setFormatFramerate(CMTimeMake(1, 30), 1280, 720, &error));
    EXPECT_EQ(error.code(), 110);
    // At 640x480 a binned format is still taken as a last resort, and it is the last one, format
    // 2, not format 1.
    ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 30), 640, 480));
    EXPECT_EQ(configuration->configuredFormat(), front->formats()[2]);
}

// The variable is set or unset before each case, and the log is cleared so that only that
// selection's lines are compared.
TEST_F(FormatSelection, WritesEachExaminedFormatToTheSystemLogUnlessTheVariableReadsFalse) {
    struct Case {
        const char* value;  // null: unset
        bool logged;
    };
    // Unset counts as on; among set values, "YES", "1", "true" and " +007" turn logging on, and
    // the others turn it off.
    const Case cases[] = {
        {nullptr, true}, {"YES", true}, {"1", true},      {"true", true}, {" +007", true},
        {"NO", false},   {"0", false},  {"false", false}, {"", false},    {"maybe", false},
    };
    // A 1/60 selection at 1280x720 examines formats 0, 1 and 2 and stops at the match, so exactly
    // these three descriptions are logged.
    const std::vector<std::string> examined{format(0)->description(), format(1)->description(),
                                            format(2)->description()};
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            ::setenv(kLogFormatsVariable, c.value, 1);
        } else {
            ::unsetenv(kLogFormatsVariable);
        }
        ovrix::compat::clearSystemLog();
        ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
        EXPECT_EQ(ovrix::compat::systemLogLines(), c.logged ? examined : std::vector<std::string>{})
            << (c.value ? c.value : "unset");
    }
    // The description shows the pixel format, size, maximum rate, binning, field of view and zoom
    // limits of a format.
    EXPECT_EQ(examined[1],
              "<AVCaptureDeviceFormat: '420v' 1280x720, up to 30 fps, binned: NO, fov: 60.000, zoom: up to 16.00, "
              "upscaled from 2.00>");
    // A failed selection logs every format it walked: all of them.
    ::unsetenv(kLogFormatsVariable);
    // With the variable unset, a failed 1920x1080 search logs one line for each of the device's
    // eight formats.
    ovrix::compat::clearSystemLog();
    EXPECT_FALSE(captureDevice->setFormatFramerate(CMTimeMake(1, 30), 1920, 1080));
    EXPECT_EQ(ovrix::compat::systemLogLines().size(), device->formats().size());
}

// Applying writes the selected format, sets the minimum and maximum frame durations both to the
// target, and sets the zoom.
TEST_F(FormatSelection, TheRuntimeParametersApplyTheFormatBothDurationsAndTheZoomUnderBalancedLocks) {
    ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
    ASSERT_TRUE(captureDevice->setCaptureDeviceZoomFactor(1.75, false));
    // Lock counts are taken after selection and zoom were set, so the check below counts only what
    // applying adds.
    const std::size_t locks = device->lockForConfigurationCount();
    ovrix::compat::clearSystemLog();
    captureDevice->applyRuntimeParameter();
    EXPECT_EQ(device->activeFormat(), format(2));
    EXPECT_TRUE(sameTime(device->activeVideoMinFrameDuration(), CMTimeMake(1, 60)));
    EXPECT_TRUE(sameTime(device->activeVideoMaxFrameDuration(), CMTimeMake(1, 60)));
    EXPECT_EQ(device->videoZoomFactor(), 1.75);
    // Two locks were added, and every lock was balanced by an unlock.
    EXPECT_EQ(device->lockForConfigurationCount(), locks + 2) << "the format and the zoom, one lock each";
    EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount());
    EXPECT_TRUE(ovrix::compat::systemLogLines().empty());
}

// Without a prior selection, applying leaves format 0 and its 1/60 durations, and the zoom goes to
// the device's minimum of 1.0.
TEST_F(FormatSelection, WithoutAConfiguredFormatTheDeviceKeepsItsFormatAndFrameRate) {
    captureDevice->applyRuntimeParameter();
    EXPECT_EQ(device->activeFormat(), format(0));
    EXPECT_TRUE(sameTime(device->activeVideoMinFrameDuration(), CMTimeMake(1, 60)));
    EXPECT_TRUE(sameTime(device->activeVideoMaxFrameDuration(), CMTimeMake(1, 60)));
    EXPECT_EQ(device->videoZoomFactor(), 1.0) << "the device's minimum zoom";
    EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount());
}

// A configured format of another device and a duration the format cannot run are each logged once
// and not applied.
TEST_F(FormatSelection, AFormatOfAnotherDeviceOrAnUnsupportedDurationIsNotApplied) {
    // A front camera whose only format is 1280x720 up to 30: the selection made for the back
    // camera stays configured when the switch's selection fails.
    const std::shared_ptr<AVCaptureDevice> front = rig().addDevice(camera("front.1", AVCaptureDevicePositionFront));
    ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
    moveTo(*captureDevice, AVCaptureDevicePositionFront);
    // The front camera reaches only 30, so this selection fails and format 2 of the back camera
    // stays configured.
    EXPECT_FALSE(captureDevice->setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
    ovrix::compat::clearSystemLog();
    // Applying checks that the configured format belongs to the current device; here it does not,
    // so the front camera keeps its format and 1/30.
    captureDevice->applyRuntimeParameter();
    EXPECT_EQ(front->activeFormat(), front->formats()[0]);
    EXPECT_TRUE(sameTime(front->activeVideoMinFrameDuration(), CMTimeMake(1, 30)));
    const std::vector<std::string> lines = ovrix::compat::systemLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "The configured capture format " + format(2)->description() + " is not one of the formats of " +
                            front->description() + "; the device keeps its format.");

    // A format and duration set by hand that the format cannot run.
    moveTo(*captureDevice, AVCaptureDevicePositionBack);
    // Format 1 reaches only 30 frames a second, so the 1/60 duration set next cannot run on it.
    captureDevice->captureDeviceConfiguration()->setConfiguredFormat(format(1));
    captureDevice->captureDeviceConfiguration()->setTargetFrameRate(CMTimeMake(1, 60));
    ovrix::compat::clearSystemLog();
    captureDevice->applyRuntimeParameter();
    // The duration check fails, so the device keeps format 0 as well: the format is not applied on
    // its own.
    EXPECT_EQ(device->activeFormat(), format(0));
    ASSERT_EQ(ovrix::compat::systemLogLines().size(), 1u);
    EXPECT_NE(ovrix::compat::systemLogLines()[0].find("The configured frame duration 1/60 is not supported"),
              std::string::npos)
        << ovrix::compat::systemLogLines()[0];
    // Even on these early returns, every configuration lock taken was released.
    EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount());
}

TEST_F(FormatSelection, AZoomBeyondTheFormatsLimitIsLoggedAndTheRestApplies) {
    // 3 passes against the maximum zoom (16); the later failing check remembers the upscale
    // threshold, whose limit (2) the next start holds 3 against.
    ASSERT_TRUE(captureDevice->setCaptureDeviceZoomFactor(3.0, false));
    NSError refused;
    // Asking for a zoom of 50 with the upscale threshold considered fails with code 114.
    EXPECT_FALSE(captureDevice->setCaptureDeviceZoomFactor(50.0, true, &refused));
    EXPECT_EQ(refused.code(), 114);
    ASSERT_TRUE(captureDevice->setFormatFramerate(CMTimeMake(1, 30), 1280, 720));
    ovrix::compat::clearSystemLog();
    captureDevice->applyRuntimeParameter();
    // The format is applied and the zoom of 3 is still set, while the log reports it against the 1
    // to 2 range.
    EXPECT_EQ(device->activeFormat(), format(1));
    EXPECT_EQ(device->videoZoomFactor(), 3.0);
    EXPECT_EQ(ovrix::compat::systemLogLines(),
              std::vector<std::string>{"Error setting zoom factor. The supplied value '3.000000' is not within the "
                                       "supported zoom factor range '1.000000 - 2.000000'."});
}

}  // namespace
