/*
 * Tests the capture device scripted through CaptureRig. addDevice validates a Device script and
 * turns it into an AVCaptureDevice, throwing std::invalid_argument for a script that cannot
 * describe a device. The device then accepts changes only inside lockForConfiguration and raises
 * named NSExceptions for changes it cannot make; raisedBy reduces such a raise to the exception's
 * name so that cases can compare plain strings. Discovery sessions list the rig's devices filtered
 * by type, media type and position, and the authorization status comes from the rig. The fixture
 * resets the shared rig around each test, so devices and status start empty every time.
 */
#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceDiscoverySession.h"
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/avfoundation/AVFrameRateRange.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/foundation/NSException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;

class CaptureRigTest : public ::testing::Test {
protected:
    void SetUp() override { CaptureRig::shared().reset(); }
    void TearDown() override { CaptureRig::shared().reset(); }

    // Only the ID, name and position are set; everything else keeps the script defaults, which
    // include exactly one format.
    static CaptureRig::Device rigCamera(std::string uniqueID, AVCaptureDevicePosition position) {
        CaptureRig::Device device;
        device.uniqueID = std::move(uniqueID);
        device.localizedName = "Camera " + device.uniqueID;
        device.position = position;
        return device;
    }
};

// The name of the exception `change` raises, "" when it raises none.
std::string raisedBy(const std::function<void()>& change) {
    // Only NSException is caught, so a std::invalid_argument passes through and fails the test.
    try {
        change();
    } catch (const NSException& exception) {
        return exception.name();
    }
    // The empty string marks "no raise", matching the "" entries in the case tables.
    return "";
}

TEST_F(CaptureRigTest, TheDeviceRaisesOnChangesItCannotMakeAsOnTheDevice) {
    CaptureRig::Device script = rigCamera("back.1", AVCaptureDevicePositionBack);
    // Two default formats, the second raised to 60 fps, so durations of 1/60 become legal only
    // once it is the active format.
    script.formats = {CaptureRig::Format{}, CaptureRig::Format{}};
    script.formats[1].maxFrameRate = 60;
    script.focusModes = {AVCaptureFocusModeLocked, AVCaptureFocusModeContinuousAutoFocus};
    script.exposureModes = {AVCaptureExposureModeContinuousAutoExposure};
    script.torchModes = {AVCaptureTorchModeOff, AVCaptureTorchModeOn};
    // With points of interest unsupported, setting the focus or exposure point raises
    // NSInvalidArgumentException.
    script.focusPointOfInterestSupported = false;
    script.exposurePointOfInterestSupported = false;
    const std::shared_ptr<AVCaptureDevice> device = CaptureRig::shared().addDevice(script);
    // A second device built from the same script: its formats look alike, yet setActiveFormat
    // still refuses them, so the check is for ownership, not equal content.
    const std::shared_ptr<AVCaptureDevice> other = CaptureRig::shared().addDevice(script);
    AVCaptureDevice& d = *device;
    struct Case {
        const char* name;
        std::function<void()> change;
        // Holds the exception name expected while locked, or an empty string when the change
        // succeeds.
        const char* raised;  // while locked; "" for a change the device makes
    };
    // Cases run in order and successful changes persist; for example "own format" switches to the
    // 60 fps format before the 1/60 duration case, and "duration shorter than the format's" fails
    // because 1/61 is shorter than 1/60.
    const Case cases[] = {
        {"supported focus mode", [&] { d.setFocusMode(AVCaptureFocusModeLocked); }, ""},
        {"unsupported focus mode", [&] { d.setFocusMode(AVCaptureFocusModeAutoFocus); }, NSInvalidArgumentException},
        {"focus point",
         [&] {
             d.setFocusPointOfInterest({0.5, 0.5});
         },
         NSInvalidArgumentException},
        {"range restriction", [&] { d.setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionFar); }, ""},
        {"unknown range restriction",
         [&] { d.setAutoFocusRangeRestriction(static_cast<AVCaptureAutoFocusRangeRestriction>(3)); },
         NSInvalidArgumentException},
        {"lens position", [&] { d.setFocusModeLockedWithLensPosition(1.0f, nullptr); }, ""},
        {"lens position beyond 1", [&] { d.setFocusModeLockedWithLensPosition(1.01f, nullptr); }, NSRangeException},
        {"lens position NaN", [&] { d.setFocusModeLockedWithLensPosition(std::nanf(""), nullptr); }, NSRangeException},
        {"unsupported exposure mode", [&] { d.setExposureMode(AVCaptureExposureModeLocked); },
         NSInvalidArgumentException},
        {"exposure point",
         [&] {
             d.setExposurePointOfInterest({0.5, 0.5});
         },
         NSInvalidArgumentException},
        {"zoom at the maximum", [&] { d.setVideoZoomFactor(16.0); }, ""},
        {"zoom below 1", [&] { d.setVideoZoomFactor(0.5); }, NSRangeException},
        {"zoom beyond the maximum", [&] { d.setVideoZoomFactor(16.5); }, NSRangeException},
        {"torch on", [&] { d.setTorchMode(AVCaptureTorchModeOn); }, ""},
        {"unsupported torch mode", [&] { d.setTorchMode(AVCaptureTorchModeAuto); }, NSInvalidArgumentException},
        {"torch level", [&] { d.setTorchModeOnWithLevel(0.25f, nullptr); }, ""},
        {"torch level beyond 1", [&] { d.setTorchModeOnWithLevel(1.5f, nullptr); }, NSInvalidArgumentException},
        {"own format", [&] { d.setActiveFormat(d.formats()[1]); }, ""},
        {"another device's format", [&] { d.setActiveFormat(other->formats()[1]); }, NSInvalidArgumentException},
        {"nil format", [&] { d.setActiveFormat(nullptr); }, NSInvalidArgumentException},
        {"duration of one frame at 60", [&] { d.setActiveVideoMinFrameDuration(CMTimeMake(1, 60)); }, ""},
        {"longer duration", [&] { d.setActiveVideoMaxFrameDuration(CMTimeMake(1, 15)); }, ""},
        {"duration shorter than the format's", [&] { d.setActiveVideoMinFrameDuration(CMTimeMake(1, 61)); },
         NSRangeException},
        {"zero duration",
         [&] {
             // A valid CMTime with value 0, that is a zero-length duration.
             d.setActiveVideoMaxFrameDuration(CMTime{0, 30, kCMTimeFlags_Valid, 0});
         },
         NSRangeException},
        {"infinite duration", [&] { d.setActiveVideoMaxFrameDuration(kCMTimePositiveInfinity); }, NSRangeException},
    };
    // Outside the lock, every case raises NSGenericException, even those that succeed when locked,
    // so the lock is checked before the argument.
    for (const Case& c : cases) {
        EXPECT_EQ(raisedBy(c.change), NSGenericException) << c.name << " outside the configuration lock";
    }
    ASSERT_TRUE(d.lockForConfiguration());
    for (const Case& c : cases) {
        EXPECT_EQ(raisedBy(c.change), c.raised) << c.name;
    }
    d.unlockForConfiguration();
    // After the unlock, changes raise again.
    EXPECT_EQ(raisedBy([&] { d.setVideoZoomFactor(2.0); }), NSGenericException) << "after the unlock";

    // What the changes that were made left.
    EXPECT_EQ(d.focusMode(), AVCaptureFocusModeLocked);
    // The 1.0 lens position stays; the rejected 1.01 and NaN changed nothing.
    EXPECT_EQ(d.lensPosition(), 1.0f);
    EXPECT_EQ(d.videoZoomFactor(), 16.0);
    EXPECT_EQ(d.torchMode(), AVCaptureTorchModeOn);
    EXPECT_EQ(d.torchLevel(), 0.25f);
    EXPECT_TRUE(d.isTorchActive());
    // The active format is the second one, from "own format"; the other device's format and nil
    // were refused.
    EXPECT_EQ(d.activeFormat(), d.formats()[1]);
    EXPECT_EQ(CMTimeCompare(d.activeVideoMinFrameDuration(), CMTimeMake(1, 60)), 0);
    EXPECT_EQ(CMTimeCompare(d.activeVideoMaxFrameDuration(), CMTimeMake(1, 15)), 0);
    // One lock and one unlock: the first pass over the cases never locked the device.
    EXPECT_EQ(d.lockForConfigurationCount(), 1u);
    EXPECT_EQ(d.unlockForConfigurationCount(), 1u);
}

TEST_F(CaptureRigTest, TheActiveFormatSetsTheDefaultDurationsWhichAnInvalidTimeRestores) {
    CaptureRig::Device script = rigCamera("back.1", AVCaptureDevicePositionBack);
    script.formats = {CaptureRig::Format{}, CaptureRig::Format{}, CaptureRig::Format{}};
    // 59.94 fps gives a minimum duration of 1/59, so the whole frame count is taken below the
    // fractional rate.
    script.formats[1].maxFrameRate = 59.94;
    script.formats[2].maxFrameRate = 0;
    // An index into formats that makes the second format active when the device is added.
    script.activeFormat = 1;
    const std::shared_ptr<AVCaptureDevice> device = CaptureRig::shared().addDevice(script);
    EXPECT_EQ(device->activeFormat(), device->formats()[1]);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), CMTimeMake(1, 59)), 0);
    ASSERT_TRUE(device->lockForConfiguration());
    device->setActiveFormat(device->formats()[0]);
    // The default format's 30 fps sets both the minimum and the maximum duration to 1/30.
    EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), CMTimeMake(1, 30)), 0);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMaxFrameDuration(), CMTimeMake(1, 30)), 0);
    device->setActiveVideoMinFrameDuration(CMTimeMake(1, 20));
    // Setting an invalid time restores the format's default of 1/30, not the 1/20 set just before.
    device->setActiveVideoMinFrameDuration(kCMTimeInvalid);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), CMTimeMake(1, 30)), 0);
    // A format without a frame-rate range runs no duration at all.
    device->setActiveFormat(device->formats()[2]);
    EXPECT_TRUE(device->formats()[2]->videoSupportedFrameRateRanges().empty());
    // A rate of 0 leaves no frame-rate range, so the durations are invalid and any duration that
    // is set raises NSRangeException.
    EXPECT_FALSE(CMTIME_IS_VALID(device->activeVideoMinFrameDuration()));
    EXPECT_EQ(raisedBy([&] { device->setActiveVideoMinFrameDuration(CMTimeMake(1, 1)); }), NSRangeException);
    device->unlockForConfiguration();
}

TEST_F(CaptureRigTest, ARefusedLockIsCountedAndReportedWithTheScriptedError) {
    CaptureRig::Device script = rigCamera("back.1", AVCaptureDevicePositionBack);
    // Every lock attempt fails with this error, and each attempt is still counted.
    script.lockRefusal = NSError(AVFoundationErrorDomain, AVErrorUnknown);
    script.refuseTorchLevel = NSError("torch", 7);
    const std::shared_ptr<AVCaptureDevice> device = CaptureRig::shared().addDevice(script);
    NSError error;
    EXPECT_FALSE(device->lockForConfiguration(&error));
    EXPECT_EQ(error.code(), AVErrorUnknown);
    EXPECT_FALSE(device->lockForConfiguration());
    EXPECT_EQ(device->lockForConfigurationCount(), 2u);
    // The refused lock left the device unlocked, so a change raises NSGenericException.
    EXPECT_EQ(raisedBy([&] { device->setFocusMode(AVCaptureFocusModeLocked); }), NSGenericException);

    // Built from an untouched default script.
    const std::shared_ptr<AVCaptureDevice> torch = CaptureRig::shared().addDevice([] {
        CaptureRig::Device d;
        d.refuseTorchLevel = NSError("torch", 7);
        return d;
    }());
    ASSERT_TRUE(torch->lockForConfiguration());
    NSError refused;
    // A refused torch level returns false with the scripted error and leaves the mode Off and the
    // level at 0.
    EXPECT_FALSE(torch->setTorchModeOnWithLevel(0.5f, &refused));
    EXPECT_EQ(refused.domain(), "torch");
    EXPECT_EQ(torch->torchMode(), AVCaptureTorchModeOff);
    EXPECT_EQ(torch->torchLevel(), 0.0f);
    torch->unlockForConfiguration();
}

TEST_F(CaptureRigTest, ADeviceStartsInTheModesItPrefersAndDescribesItself) {
    CaptureRig::Device script = rigCamera("back.1", AVCaptureDevicePositionBack);
    script.localizedName = "Back Camera";
    script.focusModes = {AVCaptureFocusModeLocked, AVCaptureFocusModeAutoFocus};
    script.exposureModes = {AVCaptureExposureModeCustom};
    script.formats[0].binned = true;
    script.formats[0].fieldOfView = 58.08f;
    script.formats[0].maxFrameRate = 29.97;
    script.minZoom = 1.25;
    script.hasTorch = false;
    const std::shared_ptr<AVCaptureDevice> device = CaptureRig::shared().addDevice(script);
    // The device starts in AutoFocus although Locked is listed first.
    EXPECT_EQ(device->focusMode(), AVCaptureFocusModeAutoFocus);
    EXPECT_EQ(device->exposureMode(), AVCaptureExposureModeCustom);
    EXPECT_EQ(device->torchMode(), AVCaptureTorchModeOff);
    // Without a torch, no torch mode is supported, not even Off, yet torchMode still reads Off.
    EXPECT_FALSE(device->isTorchModeSupported(AVCaptureTorchModeOff)) << "nothing without a torch";
    EXPECT_EQ(device->videoZoomFactor(), 1.0);
    EXPECT_EQ(device->minAvailableVideoZoomFactor(), 1.25);
    EXPECT_TRUE(device->respondsToSelector("lensPosition"));
    // The description shows the localized name and then the uniqueID.
    EXPECT_EQ(device->description(), "<AVCaptureDevice: [Back Camera][back.1]>");
    // The values not set here (the '420v' subtype, 1280x720, zoom up to 16 and the upscale from 2)
    // are the default format's; the field of view is printed to three decimals.
    EXPECT_EQ(device->formats()[0]->description(),
              "<AVCaptureDeviceFormat: '420v' 1280x720, up to 29.97 fps, binned: YES, fov: 58.080, zoom: up to "
              "16.00, upscaled from 2.00>");
    EXPECT_EQ(device->formats()[0]->videoSupportedFrameRateRanges()[0]->maxFrameRate(), 29.97);

    CaptureRig::Device odd = rigCamera("odd", AVCaptureDevicePositionFront);
    // A subtype like this one is printed as a decimal number rather than as a quoted code like
    // '420v'.
    odd.formats[0].subtype = 0x01020304;
    EXPECT_EQ(CaptureRig::shared()
                  .addDevice(odd)
                  ->formats()[0]
                  ->description()
                  .rfind("<AVCaptureDeviceFormat: 16909060 ", 0),
              0u);
}

TEST_F(CaptureRigTest, RefusesScriptsNoDeviceCouldHave) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each lambda breaks one rule of an otherwise default script: no formats, an active index past
    // the single format, a minZoom that is NaN or below 1, a non-positive size, a negative or NaN
    // rate, an infinite field of view, a maxZoom below 1, or an upscale threshold below 1 or above
    // the default maximum zoom of 16.
    const std::function<void(CaptureRig::Device&)> scripts[] = {
        [](CaptureRig::Device& d) { d.formats.clear(); },
        [](CaptureRig::Device& d) { d.activeFormat = 1; },
        [nan](CaptureRig::Device& d) { d.minZoom = nan; },
        [](CaptureRig::Device& d) { d.minZoom = 0.5; },
        [](CaptureRig::Device& d) { d.formats[0].width = 0; },
        [](CaptureRig::Device& d) { d.formats[0].height = -720; },
        [](CaptureRig::Device& d) { d.formats[0].maxFrameRate = -1; },
        [nan](CaptureRig::Device& d) { d.formats[0].maxFrameRate = nan; },
        [](CaptureRig::Device& d) { d.formats[0].fieldOfView = std::numeric_limits<float>::infinity(); },
        [](CaptureRig::Device& d) { d.formats[0].maxZoom = 0.5; },
        [](CaptureRig::Device& d) { d.formats[0].upscaleThreshold = 0.9; },
        [](CaptureRig::Device& d) { d.formats[0].upscaleThreshold = 17; },
    };
    int index = 0;
    for (const auto& change : scripts) {
        CaptureRig::Device script;
        change(script);
        EXPECT_THROW(CaptureRig::shared().addDevice(script), std::invalid_argument) << "script " << index++;
    }
    // A refused script adds no device.
    EXPECT_TRUE(CaptureRig::shared().devices().empty());
}

TEST_F(CaptureRigTest, TheDiscoveryFindsVideoCamerasByPositionInTheOrderTheyWereAdded) {
    CaptureRig& rig = CaptureRig::shared();
    rig.addDevice(rigCamera("back.1", AVCaptureDevicePositionBack));
    rig.addDevice(rigCamera("front.1", AVCaptureDevicePositionFront));
    rig.addDevice(rigCamera("back.2", AVCaptureDevicePositionBack));
    // Lists the uniqueIDs a discovery session returns, so the results can be compared with string
    // lists.
    const auto found = [](std::vector<AVCaptureDeviceType> types, std::optional<AVMediaType> mediaType,
                          AVCaptureDevicePosition position) {
        std::vector<std::string> ids;
        for (const auto& device :
             AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(types, mediaType, position)->devices()) {
            ids.push_back(device->uniqueID());
        }
        return ids;
    };
    const std::vector<AVCaptureDeviceType> wide{AVCaptureDeviceTypeBuiltInWideAngleCamera};
    using Ids = std::vector<std::string>;
    // Unspecified position matches every position, in the order the devices were added.
    EXPECT_EQ(found(wide, std::string(AVMediaTypeVideo), AVCaptureDevicePositionUnspecified),
              (Ids{"back.1", "front.1", "back.2"}));
    // A std::nullopt media type applies no media filter.
    EXPECT_EQ(found(wide, std::nullopt, AVCaptureDevicePositionBack), (Ids{"back.1", "back.2"}));
    EXPECT_EQ(found(wide, std::nullopt, AVCaptureDevicePositionFront), (Ids{"front.1"}));
    // Rig cameras are found only as wide-angle cameras.
    EXPECT_EQ(found({"AVCaptureDeviceTypeBuiltInTelephotoCamera"}, std::nullopt, AVCaptureDevicePositionUnspecified),
              Ids{});
    // A media type other than video finds nothing.
    EXPECT_EQ(found(wide, std::string("soun"), AVCaptureDevicePositionUnspecified), Ids{});

    // A session answers with the devices of the moment.
    const auto session =
        AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(wide, std::nullopt,
                                                                         AVCaptureDevicePositionUnspecified);
    // A session lists the rig's devices as they are when asked, so the reset empties a session
    // made earlier.
    rig.reset();
    EXPECT_TRUE(session->devices().empty());
}

TEST_F(CaptureRigTest, TheAuthorizationStatusIsTheScriptsAndOnlyForVideo) {
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusNotDetermined);
    CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusRestricted);
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusRestricted);
    // Both the status query and the access request raise for any media type other than video.
    EXPECT_EQ(raisedBy([] { AVCaptureDevice::authorizationStatusForMediaType("soun"); }), NSInvalidArgumentException);
    EXPECT_EQ(raisedBy([] { AVCaptureDevice::requestAccessForMediaType("soun", [](bool) {}); }),
              NSInvalidArgumentException);
    // A null handler or a null queue is refused with std::invalid_argument, not with an
    // NSException.
    EXPECT_THROW(AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, nullptr), std::invalid_argument);
    EXPECT_THROW(CaptureRig::shared().answerAccessRequests(true, nullptr), std::invalid_argument);
    CaptureRig::shared().reset();
    // The reset returns the status to NotDetermined.
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusNotDetermined);
}

}  // namespace
