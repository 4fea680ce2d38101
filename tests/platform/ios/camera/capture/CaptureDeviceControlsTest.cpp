/*
 * Drives OXCaptureDevice's focus, exposure, zoom and torch controls against devices scripted on
 * the capture rig. One table of controls feeds four tests: no device gives error 106; a plain
 * camera gets the change under exactly one balanced configuration lock; a camera or value the
 * check refuses gives a control-specific code and message with nothing changed; a refused lock
 * gives 117 naming the control. configurationState and deviceState flatten all the relevant fields
 * into strings, so one string comparison shows whether anything changed. The later tests pin down
 * the behaviour of points of interest, zoom limits, the torch and lens positions.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVError.h"
#include "platform/ios/camera/capture/OXCaptureDevice.h"
#include "platform/ios/camera/capture/OXCaptureDeviceConfiguration.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;

// Every field of a configuration, to see that a refused control changed none.
std::string configurationState(const OXCaptureDeviceConfiguration& c) {
    // Every configuration field is joined into one string, so a single equality check catches a
    // change to any of them.
    std::ostringstream text;
    text << c.targetFrameRate().value << "/" << c.targetFrameRate().timescale << " " << c.position() << " "
         << c.focusMode() << " " << c.focusPointOfInterest().x << "," << c.focusPointOfInterest().y << " "
         << c.focusRangeRestriction() << " " << c.focusDistance() << " " << c.exposureMode() << " "
         << c.exposurePointOfInterest().x << "," << c.exposurePointOfInterest().y << " " << c.zoomLevel() << " "
         << c.considerZoomUpscaleThreshold() << " " << c.torchActive() << " " << c.torchMode() << " " << c.torchLevel()
         << " " << c.videoMirrored() << " " << c.shouldExcludeBinnedVideoFormats() << " " << c.configuredFormat();
    return text.str();
}

// Everything a control may change on the device, and its configuration-lock count.
std::string deviceState(const AVCaptureDevice& d) {
    // Includes the lock count, so a refused control that still locked the device would change this
    // string.
    std::ostringstream text;
    text << d.focusMode() << " " << d.focusPointOfInterest().x << "," << d.focusPointOfInterest().y << " "
         << d.autoFocusRangeRestriction() << " " << d.lensPosition() << " " << d.exposureMode() << " "
         << d.exposurePointOfInterest().x << "," << d.exposurePointOfInterest().y << " " << d.videoZoomFactor() << " "
         << d.torchMode() << " " << d.torchLevel() << " locks " << d.lockForConfigurationCount();
    return text.str();
}

// The device description that refusal messages quote for the camera the rig adds as "back.1".
const std::string kBackCamera = "<AVCaptureDevice: [Back Camera][back.1]>";

// One setter of the controls table: a call that succeeds on a plain camera, what it changes, a
// camera (or a value) its check refuses and how, and the label of its locked configuration.
struct Control {
    const char* name;
    // Expected to succeed on an unmodified "back.1" camera.
    std::function<bool(OXCaptureDevice&, NSError*)> set;
    // Checks both the device and the recorded configuration, so a setter that only records or only
    // applies the value fails.
    std::function<bool(const AVCaptureDevice&, const OXCaptureDeviceConfiguration&)> applied;
    // Edits the device script before the device is added. It is empty for range-checked controls,
    // whose refusedSet passes an out-of-range value instead.
    std::function<void(CaptureRig::Device&)> refusingCamera;
    std::function<bool(OXCaptureDevice&, NSError*)> refusedSet;
    // Error code and exact localized description expected from refusedSet; the domain is the same
    // for all controls.
    NSInteger refusalCode;
    std::string refusalMessage;
    // The change name that the lock-refusal message puts before "changes could not be applied".
    const char* label;
};

std::vector<Control> controls() {
    // One point, used by both point-of-interest controls and compared on device and configuration.
    const CGPoint point{0.25, 0.75};
    return {
        {"focus mode",
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceFocusMode(AVCaptureFocusModeAutoFocus, e); },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             // The refusal message shows the mode's raw value: '1' is auto focus, and exposure's
             // '3' below is custom.
             return d.focusMode() == AVCaptureFocusModeAutoFocus && c.focusMode() == AVCaptureFocusModeAutoFocus;
         },
         [](CaptureRig::Device& d) { d.focusModes = {AVCaptureFocusModeContinuousAutoFocus}; },
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceFocusMode(AVCaptureFocusModeAutoFocus, e); },
         115,
         "Error setting focus mode. The focus mode '1' is not supported by the current capture device '" + kBackCamera +
             "'.",
         "Focus mode"},
        {"focus point", [point](OXCaptureDevice& c, NSError* e) { return c.setFocusPointOfInterest(point, e); },
         [point](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             return CGPointEqualToPoint(d.focusPointOfInterest(), point) &&
                    CGPointEqualToPoint(c.focusPointOfInterest(), point);
         },
         [](CaptureRig::Device& d) { d.focusPointOfInterestSupported = false; },
         [point](OXCaptureDevice& c, NSError* e) { return c.setFocusPointOfInterest(point, e); }, 124,
         "Error setting focus point of interest. Setting a focus point of interested is not supported by the current "
         "capture device '" +
             kBackCamera + "'",
         "Point to focus"},
        {"focus range restriction",
         [](OXCaptureDevice& c, NSError* e) {
             return c.setCaptureDeviceFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionNear, e);
         },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             return d.autoFocusRangeRestriction() == AVCaptureAutoFocusRangeRestrictionNear &&
                    c.focusRangeRestriction() == AVCaptureAutoFocusRangeRestrictionNear;
         },
         [](CaptureRig::Device& d) { d.autoFocusRangeRestrictionSupported = false; },
         [](OXCaptureDevice& c, NSError* e) {
             return c.setCaptureDeviceFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionNear, e);
         },
         115,
         "Error setting focus range restriction. Focus range restrictions are not supported by the current capture "
         "device '" +
             kBackCamera + "'.",
         "Auto focus range restriction"},
        {"focus locked at a lens position",
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceFocusModeLockedWithLensPosition(0.25f, e); },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             // Locking focus at a lens position records that position as the configuration's focus
             // distance and sets the device to locked mode.
             return d.lensPosition() == 0.25f && d.focusMode() == AVCaptureFocusModeLocked &&
                    c.focusDistance() == 0.25f;
         },
         [](CaptureRig::Device&) {},
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceFocusModeLockedWithLensPosition(1.5f, e); }, 127,
         "Error setting lens position. The supplied value '1.500000' is not within the supported lens position range "
         "'0.000000 - 1.000000'.",
         "Focus mode locked with lens position"},
        {"exposure mode",
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceExposureMode(AVCaptureExposureModeCustom, e); },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             return d.exposureMode() == AVCaptureExposureModeCustom && c.exposureMode() == AVCaptureExposureModeCustom;
         },
         [](CaptureRig::Device& d) { d.exposureModes = {AVCaptureExposureModeContinuousAutoExposure}; },
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceExposureMode(AVCaptureExposureModeCustom, e); },
         125,
         "Error setting exposure mode. The exposure mode '3' is not supported by the current capture device '" +
             kBackCamera + "'.",
         "Exposure mode"},
        {"exposure point", [point](OXCaptureDevice& c, NSError* e) { return c.setExposurePointOfInterest(point, e); },
         [point](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             return CGPointEqualToPoint(d.exposurePointOfInterest(), point) &&
                    CGPointEqualToPoint(c.exposurePointOfInterest(), point);
         },
         [](CaptureRig::Device& d) { d.exposurePointOfInterestSupported = false; },
         [point](OXCaptureDevice& c, NSError* e) { return c.setExposurePointOfInterest(point, e); }, 126,
         "Error setting exposure point. Setting a exposure point of interested is not supported by the current "
         "capture device '" +
             kBackCamera + "'",
         "Point to expose"},
        {"zoom", [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceZoomFactor(1.5, true, e); },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             return d.videoZoomFactor() == 1.5 && c.zoomLevel() == 1.5;
         },
         [](CaptureRig::Device&) {},
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceZoomFactor(0.5, true, e); }, 114,
         "Error setting zoom factor. The supplied value '0.500000' is not within the supported zoom factor range "
         "'1.000000 - 2.000000'.",
         "Zoom factor"},
        {"torch mode",
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceTorchMode(AVCaptureTorchModeOn, e); },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             // Turning the torch on must also make the device report it as active.
             return d.torchMode() == AVCaptureTorchModeOn && d.isTorchActive() && c.torchMode() == AVCaptureTorchModeOn;
         },
         [](CaptureRig::Device& d) { d.torchModes = {AVCaptureTorchModeOff}; },
         [](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceTorchMode(AVCaptureTorchModeOn, e); }, 120,
         "Error setting torch mode. Torch is not supported by the current capture device '" + kBackCamera + "'.",
         "Torch mode"},
        {"torch level", [](OXCaptureDevice& c, NSError* e) { return c.setTorchLevel(0.5f, e); },
         [](const AVCaptureDevice& d, const OXCaptureDeviceConfiguration& c) {
             // Setting a level also puts the device's torch mode on.
             return d.torchLevel() == 0.5f && d.torchMode() == AVCaptureTorchModeOn && c.torchLevel() == 0.5f;
         },
         [](CaptureRig::Device&) {}, [](OXCaptureDevice& c, NSError* e) { return c.setTorchLevel(1.01f, e); }, 121,
         "Error setting torch level. The supplied value '1.010000' is not within the supported torch level range "
         "'0.000000 - 1.000000'.",
         "Torch level"},
    };
}

class OXCaptureDeviceControls : public ovrix::test::CaptureRigFixture {};

TEST_F(OXCaptureDeviceControls, WithoutADeviceEverySetterAndCheckFailsWith106AndChangesNothing) {
    // Built with an empty delegate and never given a device, so every control and check fails its
    // device check.
    OXCaptureDevice captureDevice{std::weak_ptr<OXCaptureDeviceDelegate>()};
    const std::string before = configurationState(*captureDevice.captureDeviceConfiguration());
    const auto expect106 = [&](const char* name, bool result, const NSError& error) {
        EXPECT_FALSE(result) << name;
        EXPECT_EQ(error.domain(), "com.ovrix.vistrel.services.camera") << name;
        EXPECT_EQ(error.code(), 106) << name;
        EXPECT_EQ(error.localizedDescription(),
                  "Either the camera permission is not given or the camera is not started.")
            << name;
    };
    for (const Control& control : controls()) {
        NSError error;
        expect106(control.name, control.set(captureDevice, &error), error);
        // A null error pointer must still give a plain false, with no error to fill.
        EXPECT_FALSE(control.set(captureDevice, nullptr)) << control.name;
    }
    const struct {
        const char* name;
        std::function<bool(NSError*)> check;
    } checks[] = {
        {"focus mode",
         [&](NSError* e) { return captureDevice.isCaptureDeviceFocusModeSupported(AVCaptureFocusModeLocked, e); }},
        {"focus point", [&](NSError* e) { return captureDevice.isFocusPointOfInterestSupported(e); }},
        {"range", [&](NSError* e) { return captureDevice.isCaptureDeviceFocusRangeRestrictionSupported(e); }},
        {"lens", [&](NSError* e) { return captureDevice.isLockingFocusWithCustomLensPositionSupported(e); }},
        {"exposure mode",
         [&](NSError* e) { return captureDevice.isExposureModeSupported(AVCaptureExposureModeLocked, e); }},
        {"exposure point", [&](NSError* e) { return captureDevice.isExposurePointOfInterestSupported(e); }},
        {"zoom", [&](NSError* e) { return captureDevice.isZoomFactorSupported(1.0, false, e); }},
        {"torch mode", [&](NSError* e) { return captureDevice.isTorchModeSupported(AVCaptureTorchModeOff, e); }},
        {"torch level", [&](NSError* e) { return captureDevice.isTorchLevelSupported(0.5f, e); }},
        {"has torch", [&](NSError* e) { return captureDevice.hasTorch(e); }},
        {"torch available", [&](NSError* e) { return captureDevice.isTorchAvailable(e); }},
        {"torch active", [&](NSError* e) { return captureDevice.isTorchActive(e); }},
        {"locked configuration",
         [&](NSError* e) {
             // Even the generic locked configuration fails with 106 when there is no device.
             return captureDevice.performLockedConfiguration([] {}, [] { return std::string("x"); }, e);
         }},
    };
    for (const auto& check : checks) {
        NSError error;
        expect106(check.name, check.check(&error), error);
    }
    EXPECT_EQ(configurationState(*captureDevice.captureDeviceConfiguration()), before);
    // Getters without a device: 0, or the configuration's value.
    EXPECT_EQ(captureDevice.captureDeviceFocusMode(), 0);
    EXPECT_EQ(captureDevice.captureDeviceFocusRangeRestriction(), 0);
    EXPECT_EQ(captureDevice.captureDeviceLensPosition(), 0.0f);
    EXPECT_EQ(captureDevice.captureDeviceExposureMode(), 0);
    EXPECT_EQ(captureDevice.captureDeviceTorchMode(), 0);
    EXPECT_EQ(captureDevice.zoomFactor(), 0.0);
    EXPECT_EQ(captureDevice.supportedMaxZoomFactor(true), 0.0);
    EXPECT_TRUE(CGPointEqualToPoint(captureDevice.focusPointOfInterest(), CGPointMake(-1, -1)));
    EXPECT_TRUE(CGPointEqualToPoint(captureDevice.exposurePointOfInterest(), CGPointMake(-1, -1)));
    EXPECT_EQ(captureDevice.torchLevel(), 1.0f);
}

TEST_F(OXCaptureDeviceControls, EverySetterChangesTheDeviceUnderItsLockAndRecordsTheValue) {
    for (const Control& control : controls()) {
        // startOver resets the rig, so each control gets a fresh camera with default settings.
        startOver();
        const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(camera("back.1"));
        const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        // The lock count is taken after the capture device is created, so only the setter's own
        // locking is measured.
        const std::size_t locks = device->lockForConfigurationCount();
        NSError error;
        EXPECT_TRUE(control.set(*captureDevice, &error)) << control.name << ": " << error.description();
        EXPECT_EQ(error.code(), 0) << control.name;
        EXPECT_TRUE(control.applied(*device, *captureDevice->captureDeviceConfiguration())) << control.name;
        // Exactly one lock for the change, and every lock so far balanced by an unlock.
        EXPECT_EQ(device->lockForConfigurationCount(), locks + 1) << control.name;
        EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount()) << control.name;
    }
}

TEST_F(OXCaptureDeviceControls, ACheckThatFailsExplainsWhyAndNothingChanges) {
    for (const Control& control : controls()) {
        startOver();
        CaptureRig::Device script = camera("back.1");
        // The refusing script must be edited before addDevice, which builds the device from it.
        control.refusingCamera(script);
        const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
        const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        const std::string deviceBefore = deviceState(*device);
        const std::string configurationBefore = configurationState(*captureDevice->captureDeviceConfiguration());
        NSError error;
        EXPECT_FALSE(control.refusedSet(*captureDevice, &error)) << control.name;
        EXPECT_EQ(error.domain(), "com.ovrix.vistrel.services.camera") << control.name;
        EXPECT_EQ(error.code(), control.refusalCode) << control.name;
        EXPECT_EQ(error.localizedDescription(), control.refusalMessage) << control.name;
        // The refusal's userInfo holds a single entry.
        EXPECT_EQ(error.userInfo().count(), 1u) << control.name;
        EXPECT_FALSE(control.refusedSet(*captureDevice, nullptr)) << control.name;
        // The device string includes the lock count, so this also shows the check refused before
        // any configuration lock.
        EXPECT_EQ(deviceState(*device), deviceBefore) << control.name;
        EXPECT_EQ(configurationState(*captureDevice->captureDeviceConfiguration()), configurationBefore)
            << control.name;
    }
}

TEST_F(OXCaptureDeviceControls, ARefusedConfigurationLockNamesTheChangeAndThePlatformsReason) {
    for (const Control& control : controls()) {
        startOver();
        CaptureRig::Device script = camera("back.1");
        // Every lockForConfiguration on this device fails with this platform error.
        script.lockRefusal = NSError(AVFoundationErrorDomain, AVErrorUnknown,
                                     NSDictionary{{NSLocalizedDescriptionKey, std::string("The device is in use")}});
        const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
        const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        const std::string configurationBefore = configurationState(*captureDevice->captureDeviceConfiguration());
        const std::size_t locks = device->lockForConfigurationCount();
        NSError error;
        EXPECT_FALSE(control.set(*captureDevice, &error)) << control.name;
        // Code 117 whatever the control; the message joins the control's label with the platform's
        // reason.
        EXPECT_EQ(error.code(), 117) << control.name;
        EXPECT_EQ(error.localizedDescription(), std::string("Error locking capture device for configuration. ") +
                                                    control.label +
                                                    " changes could not be applied.\nUnderlying error: 'The device is "
                                                    "in use'")
            << control.name;
        // The lock was tried once; because it failed, nothing was unlocked.
        EXPECT_EQ(device->lockForConfigurationCount(), locks + 1) << control.name;
        EXPECT_EQ(device->unlockForConfigurationCount(), 0u) << control.name;
        // The value reached neither the device nor the recorded configuration.
        EXPECT_FALSE(control.applied(*device, *captureDevice->captureDeviceConfiguration())) << control.name;
        EXPECT_EQ(configurationState(*captureDevice->captureDeviceConfiguration()), configurationBefore)
            << control.name;
    }
}

TEST_F(OXCaptureDeviceControls, APointOfInterestSetsTheModeAgainSoTheDeviceRefocusesOrReexposes) {
    struct FocusCase {
        std::vector<AVCaptureFocusMode> supported;
        AVCaptureFocusMode before;
        AVCaptureFocusMode after;
    };
    const std::vector<AVCaptureFocusMode> allFocus{AVCaptureFocusModeLocked, AVCaptureFocusModeAutoFocus,
                                                   AVCaptureFocusModeContinuousAutoFocus};
    // Setting a point re-applies the focus mode so the device refocuses. Locked becomes auto focus
    // when auto focus is supported; otherwise it stays locked. Auto focus and continuous focus
    // keep their mode.
    const FocusCase focusCases[] = {
        {allFocus, AVCaptureFocusModeLocked, AVCaptureFocusModeAutoFocus},
        {allFocus, AVCaptureFocusModeAutoFocus, AVCaptureFocusModeAutoFocus},
        {allFocus, AVCaptureFocusModeContinuousAutoFocus, AVCaptureFocusModeContinuousAutoFocus},
        // A device that cannot focus once keeps its locked focus.
        {{AVCaptureFocusModeLocked, AVCaptureFocusModeContinuousAutoFocus},
         AVCaptureFocusModeLocked,
         AVCaptureFocusModeLocked},
    };
    for (const FocusCase& c : focusCases) {
        startOver();
        CaptureRig::Device script = camera("back.1");
        script.focusModes = c.supported;
        const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
        const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        ASSERT_TRUE(captureDevice->setCaptureDeviceFocusMode(c.before));
        EXPECT_TRUE(captureDevice->setFocusPointOfInterest({0.1, 0.2}));
        EXPECT_EQ(device->focusMode(), c.after) << "from " << c.before;
        EXPECT_EQ(captureDevice->captureDeviceFocusMode(), c.after);
        // Only the device's mode is switched; the configuration keeps the mode the caller set.
        EXPECT_EQ(captureDevice->captureDeviceConfiguration()->focusMode(), c.before) << "the device's mode only";
        EXPECT_TRUE(CGPointEqualToPoint(captureDevice->focusPointOfInterest(), CGPointMake(0.1, 0.2)));
    }

    struct ExposureCase {
        std::vector<AVCaptureExposureMode> supported;
        AVCaptureExposureMode before;
        AVCaptureExposureMode after;
    };
    const std::vector<AVCaptureExposureMode> allExposure{AVCaptureExposureModeLocked, AVCaptureExposureModeAutoExpose,
                                                         AVCaptureExposureModeContinuousAutoExposure,
                                                         AVCaptureExposureModeCustom};
    // Exposure works the same way. Locked and custom become auto expose when auto expose is
    // supported, and stay custom when it is not. Auto expose and continuous keep their mode.
    const ExposureCase exposureCases[] = {
        {allExposure, AVCaptureExposureModeLocked, AVCaptureExposureModeAutoExpose},
        {allExposure, AVCaptureExposureModeCustom, AVCaptureExposureModeAutoExpose},
        {allExposure, AVCaptureExposureModeAutoExpose, AVCaptureExposureModeAutoExpose},
        {allExposure, AVCaptureExposureModeContinuousAutoExposure, AVCaptureExposureModeContinuousAutoExposure},
        {{AVCaptureExposureModeCustom, AVCaptureExposureModeContinuousAutoExposure},
         AVCaptureExposureModeCustom,
         AVCaptureExposureModeCustom},
    };
    for (const ExposureCase& c : exposureCases) {
        startOver();
        CaptureRig::Device script = camera("back.1");
        script.exposureModes = c.supported;
        const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
        const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        ASSERT_TRUE(captureDevice->setCaptureDeviceExposureMode(c.before));
        EXPECT_TRUE(captureDevice->setExposurePointOfInterest({0.3, 0.4}));
        EXPECT_EQ(device->exposureMode(), c.after) << "from " << c.before;
        EXPECT_EQ(captureDevice->captureDeviceExposureMode(), c.after);
        EXPECT_TRUE(CGPointEqualToPoint(captureDevice->exposurePointOfInterest(), CGPointMake(0.3, 0.4)));
    }
}

TEST_F(OXCaptureDeviceControls, TheZoomLimitIsTheUpscaleThresholdOrTheMaximumAndTheFlagIsRemembered) {
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(camera("back.1"));
    const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
    // With the threshold the limit is the rig's 2.0; without it the limit is the device maximum of
    // 16.0.
    EXPECT_EQ(captureDevice->supportedMaxZoomFactor(true), 2.0);
    EXPECT_EQ(captureDevice->supportedMaxZoomFactor(false), 16.0);
    struct Case {
        double factor;
        bool considerUpscaleThreshold;
        bool supported;
    };
    // Both bounds are inclusive: 1.0, 2.0 and 16.0 pass, while 2.0001, 16.5 and 0.99 fail.
    // Negative factors and NaN fail as well.
    const Case cases[] = {
        {1.0, true, true},    {2.0, true, true},    {2.0001, true, false}, {16.0, false, true},
        {16.5, false, false}, {0.99, false, false}, {-1.0, false, false},  {std::nan(""), false, false},
    };
    for (const Case& c : cases) {
        NSError error;
        EXPECT_EQ(captureDevice->isZoomFactorSupported(c.factor, c.considerUpscaleThreshold, &error), c.supported)
            << c.factor;
        // A supported factor leaves the error untouched at code 0; an unsupported one fills in
        // 114.
        EXPECT_EQ(error.code(), c.supported ? 0 : 114) << c.factor;
        // The setter applies the same check; only supported factors reach the device and the
        // configuration.
        EXPECT_EQ(captureDevice->setCaptureDeviceZoomFactor(c.factor, c.considerUpscaleThreshold), c.supported);
        if (c.supported) {
            EXPECT_EQ(captureDevice->zoomFactor(), c.factor);
            EXPECT_EQ(captureDevice->captureDeviceConfiguration()->zoomLevel(), c.factor);
        }
    }
    // Factors that failed the check never reached the device.
    EXPECT_EQ(device->videoZoomFactor(), 16.0) << "the last factor that passed";
}

TEST_F(OXCaptureDeviceControls, TheTorchAnswersForWhatTheDeviceHasAndTheLevelIsRecordedWhateverThePlatformSays) {
    CaptureRig::Device withoutTorch = camera("back.1");
    withoutTorch.hasTorch = false;
    rig().addDevice(withoutTorch);
    std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
    NSError error;
    // A device without a torch answers false everywhere, without filling the error.
    EXPECT_FALSE(captureDevice->hasTorch(&error));
    EXPECT_FALSE(captureDevice->isTorchAvailable(&error));
    EXPECT_FALSE(captureDevice->isTorchActive(&error));
    EXPECT_FALSE(captureDevice->setCaptureDeviceTorchMode(AVCaptureTorchModeOn, &error));
    // setCaptureDeviceTorchMode refuses the torch on this device without setting an error code.
    EXPECT_EQ(error.code(), 0) << "no torch is no error";
    // Turning on a torch the device does not have would raise there: refused as unsupported.
    EXPECT_FALSE(captureDevice->setTorchLevel(0.5f, &error));
    EXPECT_EQ(error.code(), 120);
    // The refused level is not recorded; the default 1.0 remains.
    EXPECT_EQ(captureDevice->torchLevel(), 1.0f);

    startOver();
    CaptureRig::Device unavailable = camera("back.1");
    unavailable.torchAvailable = false;
    const std::shared_ptr<AVCaptureDevice> hot = rig().addDevice(unavailable);
    captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
    NSError notAvailable;
    EXPECT_TRUE(captureDevice->hasTorch(&notAvailable));
    EXPECT_FALSE(captureDevice->isTorchAvailable(&notAvailable));
    // Having a torch that is unavailable is reported as an error, code 119.
    EXPECT_EQ(notAvailable.code(), 119);
    EXPECT_EQ(notAvailable.localizedDescription(),
              "Device has torch but it's currently not available. Possible reasons are: Device is overheating or "
              "battery is not chared enough ");
    // The mode is still applied to the device, but the torch does not count as active while it is
    // unavailable.
    EXPECT_TRUE(captureDevice->setCaptureDeviceTorchMode(AVCaptureTorchModeOn));
    EXPECT_EQ(hot->torchMode(), AVCaptureTorchModeOn);
    EXPECT_FALSE(captureDevice->isTorchActive()) << "on, but not available";

    startOver();
    CaptureRig::Device refusing = camera("back.1");
    const NSError platformError(AVFoundationErrorDomain, AVErrorUnknown,
                                NSDictionary{{NSLocalizedDescriptionKey, std::string("Torch too hot")}});
    // The platform refuses setting the level, although the level check itself passes.
    refusing.refuseTorchLevel = platformError;
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(refusing);
    captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
    // 0 and 1 are inclusive bounds; NaN fails the range check.
    EXPECT_TRUE(captureDevice->isTorchLevelSupported(1.0f));
    EXPECT_TRUE(captureDevice->isTorchLevelSupported(0.0f));
    EXPECT_FALSE(captureDevice->isTorchLevelSupported(std::nanf("")));
    NSError refused;
    EXPECT_FALSE(captureDevice->setTorchLevel(0.5f, &refused));
    // The platform's own error is passed through unchanged, domain and text.
    EXPECT_EQ(refused.domain(), AVFoundationErrorDomain);
    EXPECT_EQ(refused.localizedDescription(), "Torch too hot");
    // The level is recorded on the wrapper and its configuration even though the platform refused
    // it.
    EXPECT_EQ(captureDevice->torchLevel(), 0.5f);
    EXPECT_EQ(captureDevice->captureDeviceConfiguration()->torchLevel(), 0.5f);
    // The device's torch stays off, and the refused attempt still balanced its lock with an
    // unlock.
    EXPECT_EQ(device->torchMode(), AVCaptureTorchModeOff);
    EXPECT_TRUE(captureDevice->hasTorch());
    EXPECT_TRUE(captureDevice->isTorchAvailable());
    EXPECT_FALSE(captureDevice->isTorchActive());
    EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount());
}

TEST_F(OXCaptureDeviceControls, TheLensPositionNeedsALockableFocusAndReadsBackFromTheDevice) {
    struct Case {
        std::vector<AVCaptureFocusMode> focusModes;
        bool customLensPosition;
        bool supported;
    };
    // Locking at a lens position needs locked focus among the modes and custom lens support;
    // lacking either makes it unsupported.
    const Case cases[] = {
        {{AVCaptureFocusModeLocked, AVCaptureFocusModeContinuousAutoFocus}, true, true},
        {{AVCaptureFocusModeContinuousAutoFocus}, true, false},
        {{AVCaptureFocusModeLocked, AVCaptureFocusModeContinuousAutoFocus}, false, false},
    };
    for (const Case& c : cases) {
        startOver();
        CaptureRig::Device script = camera("back.1");
        script.focusModes = c.focusModes;
        script.lockingFocusWithCustomLensPositionSupported = c.customLensPosition;
        const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
        const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
        NSError error;
        EXPECT_EQ(captureDevice->isLockingFocusWithCustomLensPositionSupported(&error), c.supported);
        EXPECT_EQ(captureDevice->setCaptureDeviceFocusModeLockedWithLensPosition(0.75f, &error), c.supported);
        // An unsupported lens lock returns false without filling the error.
        EXPECT_EQ(error.code(), 0) << "an unsupported lens lock is no error";
        // When refused, the device keeps the rig's default lens position of 1.0.
        EXPECT_EQ(captureDevice->captureDeviceLensPosition(), c.supported ? 0.75f : 1.0f);
    }

    startOver();
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(camera("back.1"));
    const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
    const struct {
        float lensPosition;
        const char* shown;  // in the refusal; null when accepted
    } positions[] = {{0.0f, nullptr},
                     {1.0f, nullptr},
                     {-0.01f, "-0.010000"},
                     {1.0001f, "1.000100"},
                     {std::nanf(""), "nan"}};
    for (const auto& p : positions) {
        NSError error;
        EXPECT_EQ(captureDevice->setCaptureDeviceFocusModeLockedWithLensPosition(p.lensPosition, &error),
                  p.shown == nullptr);
        if (p.shown == nullptr) {
            EXPECT_EQ(device->lensPosition(), p.lensPosition);
            continue;
        }
        EXPECT_EQ(error.code(), 127);
        EXPECT_EQ(error.localizedDescription(), std::string("Error setting lens position. The supplied value '") +
                                                    p.shown +
                                                    "' is not within the supported lens position range '0.000000 - "
                                                    "1.000000'.");
        // A refused position changes neither the device's lens position nor the configuration's
        // focus distance, both still 1.0.
        EXPECT_EQ(device->lensPosition(), 1.0f);
        EXPECT_EQ(captureDevice->captureDeviceConfiguration()->focusDistance(), 1.0f);
    }
}

}  // namespace
