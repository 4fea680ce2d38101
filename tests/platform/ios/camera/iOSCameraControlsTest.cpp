// The controls of the running camera over the capture rig: when a camera record hands them out,
// the capture-device call each operation makes and what it reads back, refusals passed on
// unchanged, points of interest mapped between screen points and the device's normalized points,
// and controls whose device has gone.
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/camera/capture/OXCaptureError.h"
#include "platform/ios/camera/iOSCameraControls.h"
#include "platform/ios/camera/iOSCameraControlsInternal.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "tests/platform/ios/support/iOSCameraModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::ios::AutoFocusRangeRestriction;
using ovrix::ios::ExposureMode;
using ovrix::ios::FocusMode;
using ovrix::ios::iOSCameraControls;
using ovrix::ios::TorchMode;
using ovrix::sdk::CallStatus;
using ovrix::sdk::Point;

// The fixture's tests reach the active camera's capture device through `internal`'s video camera
// and the record that buildCapturing stores, so each test builds before it calls withControls or
// avDevice.
class iOSCameraControlsTest : public ovrix::test::iOSCameraModuleRig {
protected:
    // The standard cameras (the back one as `back`), the back camera active and capturing.
    void buildCapturing(CaptureRig::Device back = standardBack()) {
        // Both devices go into the rig before build(), and only after that is the back record
        // activated and capture started. A failed ASSERT here returns only from this helper and
        // not from the calling test, so the test goes on with whatever state was reached.
        rig().addDevice(back);
        rig().addDevice(standardFront());
        build();
        record = activateBack();
        ASSERT_NE(record, nullptr);
        startCapture();
        ASSERT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());
    }

    // Capture is stopped only when `internal` is set, so a test that failed before building leaves
    // nothing to stop.
    void TearDown() override {
        if (internal) {
            stopCapture();
        }
        iOSCameraModuleRig::TearDown();
    }

    // Runs `use` with the active record's controls; fails the test when they are refused.
    void withControls(const std::function<void(iOSCameraControls&)>& use) {
        // The flag is read right after the request returns, so this relies on
        // requestCameraControls calling one of its callbacks before it returns. A deferred call
        // would see `called` still false and would run with references to locals that are gone.
        bool called = false;
        record->requestCameraControls(
            [&](iOSCameraControls& controls) {
                called = true;
                use(controls);
            },
            [](const ovrix::sdk::Error& error) { ADD_FAILURE() << "controls refused: " << error; });
        EXPECT_TRUE(called);
    }

    // The device is looked up through the video camera on every call, so after setActiveCamera it
    // gives the new camera's device, as the first test checks with the front camera's ID.
    std::shared_ptr<AVCaptureDevice> avDevice() const {
        return internal->getInternalVideoCamera()->captureDevice()->internalCaptureDevice();
    }

    // The surface of a 3x portrait screen of 375 x 667 points, turned by 90 degrees against a
    // 1280 x 720 camera frame.
    void portraitThreeTimesScreen() {
        // 375 x 667 points at scale 3 are 1125 x 2001 pixels, which is the surface size set next.
        // The 90 degree turn and the 1280 x 720 frame are the inputs of the screen-to-frame
        // mapping that the point-of-interest tests repeat.
        ovrix::compat::setMainScreen(CGRectMake(0, 0, 375, 667), 3);
        runtimeInternal.setSurfaceSize({1125, 2001});
        runtimeInternal.setCameraToSurfaceAngle(90);
        setFrameSize(1280, 720);
    }

    // This raw pointer goes into a record owned by the module. Tests reassign it to choose which
    // record withControls asks.
    ovrix::ios::iOSCamera* record = nullptr;
};

TEST_F(iOSCameraControlsTest, ControlsComeOnlyFromTheActiveCapturingRecord) {
    buildCapturing();
    std::vector<std::string> errors;
    const auto refusal = [&errors](const ovrix::sdk::Error& error) {
        errors.push_back(std::to_string(error.getCode()) + " " + error.getDomain() + " " + error.getMessage());
    };
    // Two refusals come from the same record. The first comes while capture is stopped. The second
    // comes after another record became active. `errors` therefore holds them in that order.
    stopCapture();
    record->requestCameraControls([](iOSCameraControls&) { ADD_FAILURE() << "controls while stopped"; }, refusal);
    startCapture();
    ovrix::ios::iOSCamera* front = find(ovrix::sdk::CameraPosition::Front, ovrix::sdk::CameraResolution::HD1280x720,
                                        ovrix::sdk::CameraFrameRate::Fps30, ovrix::sdk::CameraResolutionMatchMode::Exact);
    ASSERT_TRUE(internal->setActiveCamera(front).success);
    // Flushing the capture queue lets any work the switch queued there finish before the replaced
    // record is asked.
    flushCaptureQueue();
    record->requestCameraControls([](iOSCameraControls&) { ADD_FAILURE() << "controls of a replaced record"; }, refusal);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "1002 com.ovrix.camera_module Camera currently unavailable",
                          "1001 com.ovrix.camera_module This camera object is currently not the active camera. Camera "
                          "controls are only available from the active camera."}));
    // The new record's controls work on the new camera.
    record = front;
    // Only the front record is asked here, so a torch that is on and a front device ID show that
    // its controls act on the camera it stands for.
    withControls([&](iOSCameraControls& controls) { EXPECT_TRUE(controls.setTorchMode(TorchMode::On).success); });
    EXPECT_EQ(avDevice()->uniqueID(), "com.ovrix.front");
    EXPECT_EQ(avDevice()->torchMode(), AVCaptureTorchModeOn);
}

// Each setter is checked three ways: the status it returns, the state of the underlying
// AVCaptureDevice, and the value its matching getter returns.
TEST_F(iOSCameraControlsTest, EachSetterChangesTheDeviceAndItsGetterReadsItBack) {
    buildCapturing();
    withControls([&](iOSCameraControls& controls) {
        EXPECT_TRUE(controls.setFocusMode(FocusMode::ContinuousAutoFocus).success);
        EXPECT_EQ(avDevice()->focusMode(), AVCaptureFocusModeContinuousAutoFocus);
        EXPECT_EQ(controls.getFocusMode(), FocusMode::ContinuousAutoFocus);

        EXPECT_TRUE(controls.setAutoFocusRangeRestriction(AutoFocusRangeRestriction::Far).success);
        EXPECT_EQ(avDevice()->autoFocusRangeRestriction(), AVCaptureAutoFocusRangeRestrictionFar);
        EXPECT_EQ(controls.getAutoFocusRangeRestriction(), AutoFocusRangeRestriction::Far);

        // A locked lens position also switches the focus mode to Locked, and that switch is
        // checked on the device.
        EXPECT_TRUE(controls.setLockedFocusModeWithLensPosition(0.25f).success);
        EXPECT_EQ(avDevice()->focusMode(), AVCaptureFocusModeLocked);
        EXPECT_FLOAT_EQ(avDevice()->lensPosition(), 0.25f);
        EXPECT_FLOAT_EQ(controls.getLockedLensPosition(), 0.25f);

        EXPECT_TRUE(controls.setExposureMode(ExposureMode::ContinuousAutoExposure).success);
        EXPECT_EQ(avDevice()->exposureMode(), AVCaptureExposureModeContinuousAutoExposure);
        EXPECT_EQ(controls.getExposureMode(), ExposureMode::ContinuousAutoExposure);

        EXPECT_TRUE(controls.setZoomFactor(1.5f, false).success);
        EXPECT_DOUBLE_EQ(avDevice()->videoZoomFactor(), 1.5);
        EXPECT_FLOAT_EQ(controls.getZoomFactor(), 1.5f);

        // Available but off: available, not active.
        EXPECT_TRUE(controls.isTorchAvailable().success);
        // The answer comes as a CallStatus, so false here means the torch is off and is not an
        // error.
        EXPECT_FALSE(controls.isTorchActive().success);
        EXPECT_TRUE(controls.setTorchMode(TorchMode::On).success);
        EXPECT_EQ(avDevice()->torchMode(), AVCaptureTorchModeOn);
        EXPECT_EQ(controls.getTorchMode(), TorchMode::On);
        EXPECT_TRUE(controls.isTorchActive().success);

        EXPECT_TRUE(controls.setTorchLevel(0.5f).success);
        EXPECT_FLOAT_EQ(avDevice()->torchLevel(), 0.5f);
        EXPECT_FLOAT_EQ(controls.getTorchLevel(), 0.5f);
    });
}

// The limited copy turns off each capability that the checks below ask about. It keeps Locked
// focus and Locked exposure as its only modes.
TEST_F(iOSCameraControlsTest, SupportChecksAskTheDevice) {
    CaptureRig::Device limited = standardBack();
    limited.focusModes = {AVCaptureFocusModeLocked};
    limited.exposureModes = {AVCaptureExposureModeLocked};
    limited.focusPointOfInterestSupported = false;
    limited.autoFocusRangeRestrictionSupported = false;
    limited.lockingFocusWithCustomLensPositionSupported = false;
    limited.exposurePointOfInterestSupported = false;
    limited.hasTorch = false;
    for (const bool capable : {true, false}) {
        SCOPED_TRACE(capable ? "capable" : "limited");
        // Each pass starts over, builds with its own back camera and stops capture at its end, so
        // the limited pass sees nothing left from the capable one.
        startOver();
        buildCapturing(capable ? standardBack() : limited);
        withControls([&](iOSCameraControls& controls) {
            const std::vector<std::pair<const char*, CallStatus>> checks = {
                {"focus mode", controls.isFocusModeSupported(FocusMode::ContinuousAutoFocus)},
                {"focus point", controls.isFocusPointOfInterestSupported()},
                {"range restriction", controls.isAutoFocusRangeRestrictionSupported()},
                {"lens position", controls.isLockedFocusModeWithLensPositionSupported()},
                {"exposure mode", controls.isExposureModeSupported(ExposureMode::ContinuousAutoExposure)},
                {"exposure point", controls.isExposurePointOfInterestSupported()},
                {"torch", controls.hasTorch()},
                {"torch available", controls.isTorchAvailable()},
                {"torch mode", controls.isTorchModeSupported(TorchMode::Auto)},
            };
            // Each check's success equals `capable`. It is true for the standard back camera and
            // false for the limited one.
            for (const auto& [name, status] : checks) {
                EXPECT_EQ(status.success, capable) << name;
            }
            // Locked focus and the levels and factors in range are supported everywhere.
            EXPECT_TRUE(controls.isFocusModeSupported(FocusMode::Locked).success);
            EXPECT_TRUE(controls.isTorchLevelSupported(0.5f).success);
            EXPECT_TRUE(controls.isZoomFactorSupported(1.5f, false).success);
        });
        stopCapture();
    }
}

TEST_F(iOSCameraControlsTest, RefusalsArriveAsTheDevicesErrorsAndChangeNothing) {
    CaptureRig::Device back = standardBack();
    // This device offers no continuous autofocus, so the controls pass on the device's refusal and
    // do not pick another mode.
    back.focusModes = {AVCaptureFocusModeLocked, AVCaptureFocusModeAutoFocus};
    buildCapturing(back);
    withControls([&](iOSCameraControls& controls) {
        const AVCaptureFocusMode focusBefore = avDevice()->focusMode();
        const CallStatus focus = controls.setFocusMode(FocusMode::ContinuousAutoFocus);
        EXPECT_FALSE(focus.success);
        EXPECT_EQ(focus.error.getDomain(), OXCaptureErrorDomain);
        EXPECT_EQ(focus.error.getCode(), OXCaptureErrorCodeFocusNotSupported);
        // Calling the device wrapper directly with the same mode produces the device's own
        // NSError. Matching its text against the refusal shows that the message is passed through
        // unchanged.
        NSError direct;
        internal->getInternalVideoCamera()->captureDevice()->setCaptureDeviceFocusMode(
            AVCaptureFocusModeContinuousAutoFocus, &direct);
        EXPECT_EQ(focus.error.getMessage(), direct.localizedDescription());
        EXPECT_EQ(avDevice()->focusMode(), focusBefore);

        // A factor of 0.5 is below the device's range. The device stays at 1.0, and the getter
        // reads that back.
        const CallStatus zoom = controls.setZoomFactor(0.5f, false);
        EXPECT_FALSE(zoom.success);
        EXPECT_EQ(zoom.error.getCode(), OXCaptureErrorCodeZoomFactorOutOfRange);
        EXPECT_DOUBLE_EQ(avDevice()->videoZoomFactor(), 1.0);
        EXPECT_FLOAT_EQ(controls.getZoomFactor(), 1.0f);
        // The second argument picks a different limit: 3.0 fits the limit used when it is false
        // but not the one used when it is true, for the standard format.
        EXPECT_FALSE(controls.isZoomFactorSupported(3.0f, true).success);
        EXPECT_TRUE(controls.isZoomFactorSupported(3.0f, false).success);

        // A level of 1.5 is refused in the capture error domain. The code is not checked here.
        const CallStatus level = controls.setTorchLevel(1.5f);
        EXPECT_FALSE(level.success);
        EXPECT_EQ(level.error.getDomain(), OXCaptureErrorDomain);
    });
}

// Neither 16.1 nor 2.1 is exact in float. Exact equality with static_cast<float> therefore needs
// the getter to round the format's double to the nearest float.
TEST_F(iOSCameraControlsTest, MaximumZoomIsTheFormatsLimitAsTheNearestFloat) {
    CaptureRig::Device back = standardBack();
    // Every format gets the same limits, so the result does not depend on which format is active.
    for (CaptureRig::Format& format : back.formats) {
        format.maxZoom = 16.1;
        format.upscaleThreshold = 2.1;
    }
    buildCapturing(back);
    withControls([&](iOSCameraControls& controls) {
        EXPECT_EQ(controls.getMaximumZoomFactor(false), static_cast<float>(16.1));
        EXPECT_EQ(controls.getMaximumZoomFactor(true), static_cast<float>(2.1));
    });
}

TEST_F(iOSCameraControlsTest, PointsOfInterestAreScreenPointsMappedOntoTheCameraFrame) {
    buildCapturing();
    portraitThreeTimesScreen();
    withControls([&](iOSCameraControls& controls) {
        // The centre of the screen is the centre of the frame whatever the turn.
        ASSERT_TRUE(controls.setFocusPointOfInterest({187, 333}).success);
        const CGPoint focus = avDevice()->focusPointOfInterest();
        EXPECT_NEAR(focus.x, 0.5, 0.002);
        EXPECT_NEAR(focus.y, 0.5, 0.002);
        const Point<int> focusBack = controls.getFocusPointOfInterest();
        EXPECT_NEAR(focusBack.x, 187, 1);
        EXPECT_NEAR(focusBack.y, 333, 1);

        // Off centre: multiplied by the scale before the mapping, divided by it (truncating)
        // after.
        ASSERT_TRUE(controls.setExposurePointOfInterest({100, 200}).success);
        // This repeats the setter's path. (100, 200) times scale 3 is the surface pixel (300,
        // 600). It is mapped into the frame by the module's helper and then divided by 1280 and
        // 720 to get the device's normalized point.
        const Point<int> framePixel =
            ovrix::sdk::PlatformTrackingModule::convertScreenCoordinateToCameraFrameCoordinate(
                {300, 600}, {1125, 2001}, {1280, 720}, 90);
        const CGPoint exposure = avDevice()->exposurePointOfInterest();
        EXPECT_FLOAT_EQ(static_cast<float>(exposure.x), static_cast<float>(framePixel.x) / 1280.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(exposure.y), static_cast<float>(framePixel.y) / 720.0f);
        // Reading back goes the other way. The normalized point is multiplied by the frame size
        // and truncated to int, mapped onto the surface, and then divided by 3 with integer
        // truncation. That truncation is why the check against 100 and 200 allows one point.
        const Point<int> surfacePixel =
            ovrix::sdk::PlatformTrackingModule::convertCameraFrameCoordinateToScreenCoordinate(
                {static_cast<int>(static_cast<float>(exposure.x) * 1280.0f),
                 static_cast<int>(static_cast<float>(exposure.y) * 720.0f)},
                {1280, 720}, {1125, 2001}, 90);
        const Point<int> exposureBack = controls.getExposurePointOfInterest();
        EXPECT_EQ(exposureBack.x, surfacePixel.x / 3);
        EXPECT_EQ(exposureBack.y, surfacePixel.y / 3);
        EXPECT_NEAR(exposureBack.x, 100, 1);
        EXPECT_NEAR(exposureBack.y, 200, 1);

        // A point far off the screen is the app's mistake: it maps somewhere off the frame without
        // overflowing on the way there or back.
        EXPECT_TRUE(controls.setFocusPointOfInterest({std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
                        .success);
        // The call succeeds, yet the device point falls outside the unit square. The getter then
        // runs only to exercise the reverse mapping of that point, and its value is not checked.
        const CGPoint far = avDevice()->focusPointOfInterest();
        EXPECT_FALSE(far.x >= 0 && far.x <= 1 && far.y >= 0 && far.y <= 1);
        controls.getFocusPointOfInterest();
    });
}

TEST_F(iOSCameraControlsTest, PointsOfInterestNeedTheFrameTheSurfaceAndTheScreen) {
    buildCapturing();
    // Each case leaves out exactly one input: a frame width of zero, a surface width of zero, or
    // no main screen.
    struct Case {
        const char* name;
        int frameWidth;
        int surfaceWidth;
        bool screen;
    };
    for (const Case& c : std::vector<Case>{{"no frame yet", 0, 1125, true},
                                           {"no surface yet", 1280, 0, true},
                                           {"no screen", 1280, 1125, false}}) {
        SCOPED_TRACE(c.name);
        // A zero width also zeroes the height, so that size is wholly unknown and not just
        // degenerate.
        setFrameSize(c.frameWidth, c.frameWidth == 0 ? 0 : 720);
        runtimeInternal.setSurfaceSize({c.surfaceWidth, c.surfaceWidth == 0 ? 0 : 2001});
        if (c.screen) {
            ovrix::compat::setMainScreen(CGRectMake(0, 0, 375, 667), 3);
        } else {
            ovrix::compat::setMainScreen(std::nullopt);
        }
        withControls([&](iOSCameraControls& controls) {
            for (const CallStatus& status :
                 {controls.setFocusPointOfInterest({10, 10}), controls.setExposurePointOfInterest({10, 10})}) {
                EXPECT_FALSE(status.success);
                EXPECT_EQ(status.error.getCode(), 1920);
                EXPECT_EQ(status.error.getDomain(), "com.ovrix.camera_controls");
                EXPECT_EQ(status.error.getMessage(),
                          "Unable to map the point of interest: the camera frame size or the surface size is not "
                          "known yet.");
            }
            // While the mapping has no inputs, the point getters read zero.
            EXPECT_EQ(controls.getFocusPointOfInterest().x, 0);
            EXPECT_EQ(controls.getExposurePointOfInterest().y, 0);
        });
        // The device's points keep x at 0.5, so the refused setters never reached it.
        EXPECT_DOUBLE_EQ(avDevice()->focusPointOfInterest().x, 0.5);
        EXPECT_DOUBLE_EQ(avDevice()->exposurePointOfInterest().x, 0.5);
    }
}

// Every check below expects failure once the test drops its pointer at the reset, so they rely on
// the controls not keeping the device alive.
TEST_F(iOSCameraControlsTest, ControlsOfAVanishedDeviceFailWithoutAReasonAndReadZero) {
    buildCapturing();
    portraitThreeTimesScreen();
    // This device object is made apart from the active camera's device and has an empty delegate.
    std::shared_ptr<OXCaptureDevice> gone = std::make_shared<OXCaptureDevice>(std::weak_ptr<OXCaptureDeviceDelegate>());
    ovrix::ios::iOSCameraControlsInternal controls(gone, module->getCameraParameters(), runtime);
    gone.reset();
    const std::vector<CallStatus> statuses = {
        controls.isFocusModeSupported(FocusMode::Locked),
        controls.setFocusMode(FocusMode::AutoFocus),
        controls.isFocusPointOfInterestSupported(),
        controls.setFocusPointOfInterest({187, 333}),
        controls.isAutoFocusRangeRestrictionSupported(),
        controls.setAutoFocusRangeRestriction(AutoFocusRangeRestriction::Near),
        controls.isLockedFocusModeWithLensPositionSupported(),
        controls.setLockedFocusModeWithLensPosition(0.5f),
        controls.isExposureModeSupported(ExposureMode::AutoExpose),
        controls.setExposureMode(ExposureMode::AutoExpose),
        controls.isExposurePointOfInterestSupported(),
        controls.setExposurePointOfInterest({187, 333}),
        controls.isZoomFactorSupported(1.5f, false),
        controls.setZoomFactor(1.5f, false),
        controls.hasTorch(),
        controls.isTorchAvailable(),
        controls.isTorchActive(),
        controls.isTorchModeSupported(TorchMode::On),
        controls.setTorchMode(TorchMode::On),
        controls.isTorchLevelSupported(0.5f),
        controls.setTorchLevel(0.5f),
    };
    // Every operation fails with the same code and the same message, so these checks do not tell
    // the operations apart.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_FALSE(statuses[i].success) << i;
        EXPECT_EQ(statuses[i].error.getCode(), 1919) << i;
        EXPECT_EQ(statuses[i].error.getMessage(), "Unable to converty underlying error.") << i;
    }
    // With the device gone, the getters return fixed values: Locked focus, no range restriction,
    // Locked exposure, torch Off, and zero for every float.
    EXPECT_EQ(controls.getFocusMode(), FocusMode::Locked);
    EXPECT_EQ(controls.getAutoFocusRangeRestriction(), AutoFocusRangeRestriction::None);
    EXPECT_EQ(controls.getExposureMode(), ExposureMode::Locked);
    EXPECT_EQ(controls.getTorchMode(), TorchMode::Off);
    EXPECT_EQ(controls.getLockedLensPosition(), 0.0f);
    EXPECT_EQ(controls.getZoomFactor(), 0.0f);
    EXPECT_EQ(controls.getMaximumZoomFactor(false), 0.0f);
    EXPECT_EQ(controls.getTorchLevel(), 0.0f);
    // The point (0, 0) of the frame, mapped onto the screen.
    const Point<int> corner = ovrix::sdk::PlatformTrackingModule::convertCameraFrameCoordinateToScreenCoordinate(
        {0, 0}, {1280, 720}, {1125, 2001}, 90);
    // The point getters still run the frame-to-screen mapping on the frame point (0, 0), with the
    // screen set up by portraitThreeTimesScreen, and then divide by scale 3.
    EXPECT_EQ(controls.getFocusPointOfInterest().x, corner.x / 3);
    EXPECT_EQ(controls.getExposurePointOfInterest().y, corner.y / 3);
    // Nothing reached the active camera's device.
    EXPECT_EQ(avDevice()->torchMode(), AVCaptureTorchModeOff);
}

}  // namespace
