// The capture device manager over the iOS camera module and the capture rig's back and front
// cameras: switching, the settings through the running camera's controls, the startup
// configuration, and what reaches the delegate (on which thread).
#include "api/OXCaptureDeviceManager.h"
#include "api/OXCaptureDeviceManagerDelegate.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/ios/camera/CameraModuleError.h"
#include "platform/ios/camera/CameraResolutionMatchMode.h"
#include "platform/ios/camera/iOSCamera.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/camera/capture/OXCaptureError.h"
#include "tests/api/support/CaptureDeviceManagerScripts.h"
#include "tests/platform/ios/support/iOSCameraModuleRig.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ovrix::sdk::CameraFrameRate;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraResolution;

// The label every position notice must carry: the recording delegate keeps, with each notice, the
// label of the queue it arrived on, and the tests compare that label against this one.
constexpr char kLifecycleQueue[] = "com.ovrix.camera_lifecycle_queue";

using ovrix::api::test::underlying;
using RecordingDelegate = ovrix::api::test::RecordingCaptureDelegate;

// Each test builds its cameras and module through the rig base, then a manager over that module.
// The delegate is created once per test and held here, so a test that swaps in another delegate
// can still read what this one recorded.
class CaptureDeviceManagerTest : public ovrix::test::iOSCameraModuleRig {
protected:
    // The standard cameras (or those the test added), the module, a manager over it with a
    // recording delegate.
    void buildManager(bool addCameras = true) {
        // False lets a test first add its own altered devices to the rig, as the focus and startup
        // tests do, instead of the standard pair.
        if (addCameras) {
            addStandardCameras();
        }
        // The module must exist before the manager is made over it; `module.get()` is read on the
        // next line.
        build();
        manager = OXCaptureDeviceManager::initWithCameraModule(module.get());
        manager->setDelegate(delegate);
    }

    // The back camera active and capturing, its first frame delivered.
    void captureFromBack() {
        // A failed ASSERT in a void helper leaves only the helper. The calling test goes on, and
        // its later expectations fail instead.
        ASSERT_NE(activateBack(), nullptr);
        startCapture();
        // The first delivered frame is what announces the back camera's position to the delegate
        // (see the switching test).
        ASSERT_TRUE(rig().deliverSample());
    }

    // Exactly one failure was reported, on this thread, with that code and message; its
    // underlying error.
    std::optional<NSError> expectOneFailure(NSInteger code, const std::string& message) {
        // The failures are taken and cleared together, so each call counts only what was reported
        // since the previous one. The control loops rely on this, calling once per operation.
        const auto failures = delegate->failures();
        delegate->clear();
        EXPECT_EQ(failures.size(), 1u);
        // Returning here keeps `failures[0]` from being read when none or several were reported.
        if (failures.size() != 1) {
            return std::nullopt;
        }
        const NSError& error = failures[0].error;
        // A failure caused by an app call must reach the delegate on the calling thread, before
        // the call returns. Failures from a sample arrive elsewhere (see the startup focus test).
        EXPECT_EQ(failures[0].thread, std::this_thread::get_id());
        EXPECT_EQ(error.domain(), "com.ovrix.native_sdk.capture_manager");
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.localizedDescription(), message);
        const NSError* cause = underlying(error);
        // The underlying error is copied out. A failure with no underlying error gives nullopt,
        // which the invalid-point and withdrawn-module checks expect.
        return cause != nullptr ? std::optional<NSError>(*cause) : std::nullopt;
    }

    // Index 0 is the first device added to the rig, the back camera in every test here. `at`
    // throws on a missing index.
    std::shared_ptr<AVCaptureDevice> device(std::size_t index = 0) const { return rig().devices().at(index); }

    const std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // Null until buildManager. One test resets it to check that later samples reach no one.
    std::shared_ptr<OXCaptureDeviceManager> manager;
};

// The static conversions need no rig. For resolutions, only codes 2, 3 and 4 choose HD, Full HD
// and Auto. Code 0, code 1, code 5 and the largest NSUInteger all give SD640x480.
TEST(OXCaptureDeviceManager, ConvertsTheStartupConfigurationsResolutionsAndFrameDurations) {
    const std::pair<NSUInteger, CameraResolution> resolutions[] = {
        {0, CameraResolution::SD640x480},       {1, CameraResolution::SD640x480}, {2, CameraResolution::HD1280x720},
        {3, CameraResolution::FullHD1920x1080}, {4, CameraResolution::Auto},      {5, CameraResolution::SD640x480},
        {NSUIntegerMax, CameraResolution::SD640x480},
    };
    for (const auto& [code, resolution] : resolutions) {
        EXPECT_EQ(OXCaptureDeviceManager::convertFromNativeResolution(code), resolution) << code;
    }
    struct RateCase {
        const char* name;
        CMTime duration;
        CameraFrameRate rate;
    };
    // Durations are compared by their ratio. 2/60 reduces to 1/30 and gives Fps30; 10/600 reduces
    // to 1/60 and gives Fps60. Any other duration gives Auto, including 1/25, 30/1, positive
    // infinity and an all-zero CMTime.
    const RateCase rates[] = {
        {"1/30", CMTimeMake(1, 30), CameraFrameRate::Fps30},
        {"2/60", CMTimeMake(2, 60), CameraFrameRate::Fps30},
        {"1/60", CMTimeMake(1, 60), CameraFrameRate::Fps60},
        {"10/600", CMTimeMake(10, 600), CameraFrameRate::Fps60},
        {"1/25", CMTimeMake(1, 25), CameraFrameRate::Auto},
        {"30/1", CMTimeMake(30, 1), CameraFrameRate::Auto},
        {"+inf", kCMTimePositiveInfinity, CameraFrameRate::Auto},
        {"all zero", CMTime{}, CameraFrameRate::Auto},
    };
    for (const RateCase& c : rates) {
        EXPECT_EQ(OXCaptureDeviceManager::convertFromNativeFrameRate(c.duration), c.rate) << c.name;
    }
}

TEST_F(CaptureDeviceManagerTest, StartsWithTheBackCameraAndTheSmallestSettingsAndReadsTheRigsAuthorization) {
    buildManager();
    EXPECT_EQ(manager->cameraModule(), module.get());
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Back);
    EXPECT_EQ(manager->cameraResolution(), CameraResolution::SD640x480);
    EXPECT_EQ(manager->cameraFrameRate(), CameraFrameRate::Fps30);
    // Authorization is read from the rig on every call. The denial set on the next line is seen at
    // once, although the manager was already built.
    EXPECT_TRUE(OXCaptureDeviceManager::isCameraAccessAuthorized());
    rig().setAuthorizationStatus(AVAuthorizationStatusDenied);
    EXPECT_FALSE(OXCaptureDeviceManager::isCameraAccessAuthorized());
    EXPECT_EQ(OXCaptureDeviceManager::authorizationStatus(), AVAuthorizationStatusDenied);
}

TEST_F(CaptureDeviceManagerTest, SwitchingIsAnnouncedOnTheLifecycleQueueOnceTheNewCamerasFramesArrive) {
    buildManager();
    captureFromBack();
    // The parameters start unspecified: the first frame announces the back camera.
    auto notices = delegate->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].position, AVCaptureDevicePositionBack);
    EXPECT_EQ(notices[0].queue, kLifecycleQueue);
    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionBack);

    // The same position again: a new record, capture restarted, but the frames' position stays.
    manager->setActiveCaptureDevicePosition(AVCaptureDevicePositionBack);
    // The switch is carried out on the capture queue; flushing lets it finish before the sample is
    // delivered.
    flushCaptureQueue();
    ASSERT_TRUE(rig().deliverSample());
    // Still one notice: the restarted capture delivers the back camera again, and an unchanged
    // position is not announced.
    EXPECT_EQ(delegate->notices().size(), 1u);

    manager->setActiveCaptureDevicePosition(AVCaptureDevicePositionFront);
    // The requested and the active position change at once, while the notice waits for the new
    // camera's frames.
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Front);
    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionFront);
    // Nothing until the front camera's first frame.
    EXPECT_EQ(delegate->notices().size(), 1u);
    flushCaptureQueue();
    ASSERT_TRUE(rig().deliverSample());
    notices = delegate->notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].position, AVCaptureDevicePositionFront);
    EXPECT_EQ(notices[1].queue, kLifecycleQueue);
    EXPECT_TRUE(delegate->failures().empty());
    // Capture is stopped before the fixture is torn down, as in every test that started it.
    stopCapture();
}

TEST_F(CaptureDeviceManagerTest, AFailedSearchIsReportedAndARefusedAccessEndsSilently) {
    // The rig holds only a back camera, so a search for the front one must fail.
    ovrix::compat::CaptureRig::Device back = standardBack();
    rig().addDevice(back);
    buildManager(false);
    manager->setActiveCaptureDevicePosition(AVCaptureDevicePositionFront);
    // The manager's failure (1003) wraps the camera module's own error (1004, in the module's
    // domain), which names the position it searched for.
    const std::optional<NSError> cause = expectOneFailure(1003, "Unable to find matching camera to switch to.");
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->domain(), ovrix::ios::kCameraModuleErrorDomain);
    EXPECT_EQ(cause->code(), 1004);
    EXPECT_EQ(cause->localizedDescription(), "No camera found that matches camera position 'Front'");

    // Access denied: the search ends without a word; the position is kept for later switches.
    rig().setAuthorizationStatus(AVAuthorizationStatusDenied);
    manager->setActiveCaptureDevicePosition(AVCaptureDevicePositionBack);
    EXPECT_TRUE(delegate->failures().empty());
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Back);
    // The requested position stays Back, yet no camera is active after the denied search, so the
    // active position reads as unspecified.
    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionUnspecified);
}

// The back camera is made active but never started, so no operation can reach its controls.
TEST_F(CaptureDeviceManagerTest, ControlsOfAStoppedCameraAreUnavailableAndGettersAnswerTheirDefaults) {
    buildManager();
    ASSERT_NE(activateBack(), nullptr);
    ovrix::api::test::ControlAnswers answers;
    // Each operation fails alone, with code 1001, a message that names the operation, and the
    // module's 1002 as its cause. `answers` is handed to every operation and checked once, after
    // the loop.
    for (const auto& c : ovrix::api::test::controlOperations(answers)) {
        SCOPED_TRACE(c.operation);
        c.call(*manager);
        const std::optional<NSError> cause =
            expectOneFailure(1001, std::string("Unable to retrieve camera controls while trying to ") + c.operation);
        ASSERT_TRUE(cause.has_value());
        EXPECT_EQ(cause->code(), 1002);
        EXPECT_EQ(cause->localizedDescription(), "Camera currently unavailable");
    }
    answers.expectUnavailable();
}

TEST_F(CaptureDeviceManagerTest, SettingsReachTheRunningCameraAndARefusalIsReported) {
    ovrix::compat::CaptureRig::Device back = standardBack();
    // This camera supports only the locked and auto-focus modes, and its torch is unavailable. The
    // continuous-focus request further down must therefore be refused.
    back.focusModes = {AVCaptureFocusModeLocked, AVCaptureFocusModeAutoFocus};
    back.torchAvailable = false;
    rig().addDevice(back);
    buildManager(false);
    captureFromBack();
    const std::shared_ptr<AVCaptureDevice> camera = device();

    manager->setFocusMode(AVCaptureFocusModeAutoFocus);
    EXPECT_EQ(camera->focusMode(), AVCaptureFocusModeAutoFocus);
    EXPECT_EQ(manager->focusMode(), AVCaptureFocusModeAutoFocus);
    manager->setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionFar);
    EXPECT_EQ(manager->autoFocusRangeRestriction(), AVCaptureAutoFocusRangeRestrictionFar);
    manager->setFocusDistance(0.25f);
    // A focus distance is set on the camera as its lens position.
    EXPECT_EQ(camera->lensPosition(), 0.25f);
    EXPECT_EQ(manager->focusDistance(), 0.25f);
    // Beyond the upscale threshold (2): the threshold is not considered.
    manager->setZoomLevel(1.25);
    EXPECT_EQ(camera->videoZoomFactor(), 1.25);
    EXPECT_EQ(manager->zoomLevel(), 1.25);
    manager->setZoomLevel(3);
    EXPECT_EQ(camera->videoZoomFactor(), 3);
    // The standard back camera allows a zoom factor of up to 16; the refused zoom of 100 below
    // lies above it.
    EXPECT_EQ(manager->maxZoomLevel(), 16);
    // The torch exists but is unavailable now.
    EXPECT_FALSE(manager->hasTorch());
    // Turning off an unavailable torch is not reported as a failure.
    manager->setTorchMode(AVCaptureTorchModeOff);
    EXPECT_EQ(manager->torchMode(), AVCaptureTorchModeOff);
    EXPECT_TRUE(delegate->failures().empty());

    // The camera cannot focus continuously: its refusal reaches the delegate.
    manager->setFocusMode(AVCaptureFocusModeContinuousAutoFocus);
    // The manager's 1004 wraps the capture layer's refusal, code 115 in its own domain.
    const std::optional<NSError> refusal = expectOneFailure(1004, "The camera refused to change focus mode.");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->domain(), OXCaptureErrorDomain);
    EXPECT_EQ(refusal->code(), 115);
    // Still locked at the lens position set before.
    EXPECT_EQ(camera->focusMode(), AVCaptureFocusModeLocked);

    manager->setZoomLevel(100);
    ASSERT_TRUE(expectOneFailure(1004, "The camera refused to change zoom level.").has_value());
    // The refused zoom leaves the factor set before it in place.
    EXPECT_EQ(camera->videoZoomFactor(), 3);
    stopCapture();
}

TEST_F(CaptureDeviceManagerTest, TheTorchCountsOnlyWhenItIsAvailable) {
    buildManager();
    captureFromBack();
    // The standard back camera's torch is available, so it counts here.
    EXPECT_TRUE(manager->hasTorch());
    manager->setTorchMode(AVCaptureTorchModeOn);
    EXPECT_EQ(device()->torchMode(), AVCaptureTorchModeOn);
    EXPECT_EQ(manager->torchMode(), AVCaptureTorchModeOn);
    EXPECT_TRUE(delegate->failures().empty());
    stopCapture();
}

TEST_F(CaptureDeviceManagerTest, PointsOfInterestAreTruncatedAndAPointThatIsNoNumberIsRefused) {
    // A surface of 1125 x 2001 pixels turned by 90 degrees against the 1280 x 720 frames.
    runtimeInternal.setSurfaceSize({1125, 2001});
    runtimeInternal.setCameraToSurfaceAngle(90);
    buildManager();
    captureFromBack();
    const std::shared_ptr<AVCaptureDevice> camera = device();
    // Kept so the test can show that the exposure call really moved the point.
    const CGPoint initialExposure = camera->exposurePointOfInterest();

    manager->focusAtPointOfInterest(CGPointMake(100.9, 200.9));
    const CGPoint focus = camera->focusPointOfInterest();
    manager->focusAtPointOfInterest(CGPointMake(100, 200));
    // 100.9, 200.9 and 100, 200 map to the same camera point, so the fractions are dropped before
    // the point is converted.
    EXPECT_TRUE(CGPointEqualToPoint(camera->focusPointOfInterest(), focus)) << "the fractions were cut off";

    // The mode does not matter.
    manager->exposeAtPointOfInterest(CGPointMake(100, 200), 2);
    const CGPoint withMode = camera->exposurePointOfInterest();
    EXPECT_FALSE(CGPointEqualToPoint(withMode, initialExposure));
    manager->exposeAtPointOfInterest(CGPointMake(10, 20));
    manager->exposeAtPointOfInterest(CGPointMake(100, 200));
    // A call without a mode lands at 100, 200 on the same point as the call with mode 2, after a
    // call elsewhere moved it away.
    EXPECT_TRUE(CGPointEqualToPoint(camera->exposurePointOfInterest(), withMode));
    EXPECT_TRUE(delegate->failures().empty());

    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const CGFloat inf = std::numeric_limits<CGFloat>::infinity();
    // Not-a-number, infinity and a value too large to convert are each refused, by focus and by
    // exposure alike.
    for (const CGPoint point : {CGPointMake(nan, 1), CGPointMake(1, inf), CGPointMake(1e300, 1)}) {
        manager->focusAtPointOfInterest(point);
        // A refused point carries no underlying error.
        EXPECT_FALSE(expectOneFailure(1004, "The camera refused to change focus point of interest.").has_value());
        manager->exposeAtPointOfInterest(point, 0);
        EXPECT_FALSE(
            expectOneFailure(1004, "The camera refused to change exposure point of interest.").has_value());
    }
    // The refused points leave the focus where the valid point put it.
    EXPECT_TRUE(CGPointEqualToPoint(camera->focusPointOfInterest(), focus));
    stopCapture();
}

// Applied before the SDK starts, as the SDK does: the camera is chosen and made active, and its
// focus settings wait for the camera to capture, unreported.
TEST_F(CaptureDeviceManagerTest, AStartupConfigurationChoosesTheClosestCamera) {
    buildManager();
    auto configuration = std::make_shared<OXNativeSDKStartupConfiguration>();
    configuration->setCaptureDevicePosition(AVCaptureDevicePositionFront);
    // Code 2 gives HD1280x720, as in the conversion table above.
    configuration->setCaptureDeviceResolution(2);
    // 2/60 reduces to 1/30, so Fps30.
    configuration->setTargetFrameRate(CMTimeMake(2, 60));
    manager->applyStartupConfiguration(configuration);
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Front);
    EXPECT_EQ(manager->cameraResolution(), CameraResolution::HD1280x720);
    EXPECT_EQ(manager->cameraFrameRate(), CameraFrameRate::Fps30);
    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionFront);
    // The module's active camera is checked directly, to show that the configuration made the
    // chosen format active and not just recorded it.
    ovrix::apple::CameraFormat* format = module->getActiveCamera()->getActiveFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->getResolution().width, 1280);
    EXPECT_EQ(format->getResolution().height, 720);
    EXPECT_EQ(format->getFrameRate(), 30);
    EXPECT_TRUE(delegate->failures().empty());
}

// Applied before capture, the focus settings wait without a report or an error and reach the
// camera with its next sample, once: a setting the camera refuses then is reported, on the
// sample's queue, and the others are made.
TEST_F(CaptureDeviceManagerTest, AStartupConfigurationsFocusWaitsForTheCamerasNextSample) {
    ovrix::compat::CaptureRig::Device back = standardBack();
    // This camera cannot restrict its auto-focus range, so the configuration's range restriction
    // is the setting it refuses.
    back.autoFocusRangeRestrictionSupported = false;
    rig().addDevice(back);
    // A front camera is added as well; index 0 still names the back one.
    rig().addDevice(standardFront());
    buildManager(false);
    auto configuration = std::make_shared<OXStartupConfiguration>();
    configuration->setCaptureDeviceFocusMode(AVCaptureFocusModeLocked);
    configuration->setCaptureDeviceFocusDistance(0.5f);
    configuration->setCaptureDeviceFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionNear);
    {
        // Only error-level lines are captured, and only while the configuration is applied and
        // capture is started.
        const ovrix::test::LogCapture errors(static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Error));
        manager->applyStartupConfiguration(configuration);
        startCapture();
        // The streamed message is evaluated only when the expectation fails, so `front` is never
        // read on an empty list.
        EXPECT_TRUE(errors.lines().empty()) << errors.lines().front();
    }
    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionBack);
    EXPECT_TRUE(delegate->failures().empty());
    // The camera still has its own focus mode: nothing is applied before a sample arrives.
    EXPECT_EQ(device()->focusMode(), AVCaptureFocusModeContinuousAutoFocus) << "not before the sample";

    ASSERT_TRUE(rig().deliverSample());
    EXPECT_EQ(device()->focusMode(), AVCaptureFocusModeLocked);
    EXPECT_EQ(device()->lensPosition(), 0.5f);
    const auto failures = delegate->failures();
    delegate->clear();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error.code(), 1004);
    EXPECT_EQ(failures[0].error.localizedDescription(), "The camera refused to change auto focus range restriction.");
    // Unlike failures caused by app calls, this one arrives on the thread that delivered the
    // sample.
    EXPECT_NE(failures[0].thread, std::this_thread::get_id());

    // Once: the camera's settings are the app's again.
    manager->setFocusMode(AVCaptureFocusModeContinuousAutoFocus);
    ASSERT_TRUE(rig().deliverSample());
    // The stored configuration is not applied again: the app's continuous mode survives the next
    // sample.
    EXPECT_EQ(device()->focusMode(), AVCaptureFocusModeContinuousAutoFocus);
    EXPECT_TRUE(delegate->failures().empty());
    stopCapture();

    // Nil reads as zeros: an unspecified position, which no camera has.
    manager->applyStartupConfiguration(nullptr);
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Unspecified);
    EXPECT_EQ(manager->cameraResolution(), CameraResolution::SD640x480);
    EXPECT_EQ(manager->cameraFrameRate(), CameraFrameRate::Auto);
    // The unspecified position is then searched for, and the search fails like any other: 1003
    // wrapping the module's 1004.
    const std::optional<NSError> cause = expectOneFailure(1003, "Unable to find matching camera to switch to.");
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->code(), 1004);
}

TEST_F(CaptureDeviceManagerTest, TheRetiredTextureMembersReportAndAnswerZero) {
    buildManager();
    // The getter reports a failure as well, so two failures are expected below: one from the
    // getter and one from the setter.
    EXPECT_EQ(manager->cameraRenderingTargetTexture(), 0u);
    manager->setCameraRenderingTargetTexture(7);
    const auto failures = delegate->failures();
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.error.domain(), "com.ovrix.native_sdk.capture_manager");
        EXPECT_EQ(failure.error.code(), 1002);
        EXPECT_EQ(failure.error.localizedDescription(),
                  "This method is abandoned. Please implement `cameraFrameRenderingTargetTextureId` from the "
                  "OXOpenGLESRenderingMode protocol.");
        // These failures have no underlying error.
        EXPECT_EQ(underlying(failure.error), nullptr);
    }
}

TEST_F(CaptureDeviceManagerTest, ADelegateWithoutTheOptionalMethodsHearsNothingAndNothingIsBuilt) {
    buildManager();
    // The silent delegate is expected to receive none of the calls below.
    const auto silent = std::make_shared<RecordingDelegate>(false, false);
    manager->setDelegate(silent);
    ASSERT_NE(activateBack(), nullptr);
    ovrix::test::LogCapture log;
    manager->setFocusMode(AVCaptureFocusModeLocked);
    // 7 is none of the named positions; even so, nothing is reported.
    manager->setActiveCaptureDevicePosition(static_cast<AVCaptureDevicePosition>(7));
    manager->setCameraRenderingTargetTexture(1);
    // No log line mentions the manager's error domain, so no error is built for a delegate that
    // would not hear it.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("capture_manager"), std::string::npos) << line;
    }
    startCapture();
    ASSERT_TRUE(rig().deliverSample());
    EXPECT_TRUE(silent->notices().empty());
    EXPECT_TRUE(silent->failures().empty());

    // Gone, the delegate is not messaged; the manager's handler outlives nothing it needs.
    manager->setDelegate(delegate);
    manager.reset();
    manager = nullptr;
    // The sample arrives after the manager is gone; it must reach no delegate and touch nothing
    // the manager owned.
    ASSERT_TRUE(rig().deliverSample());
    stopCapture();
    EXPECT_TRUE(delegate->notices().empty());
}

// Once the SDK withdrew the module, the manager reaches it no more, even while it still captures:
// every member answers as with no camera, and the module's own switch reaches nobody.
TEST_F(CaptureDeviceManagerTest, AWithdrawnModuleIsNeverReachedAndItsPositionsAreNotAnnounced) {
    buildManager();
    captureFromBack();
    ASSERT_EQ(delegate->notices().size(), 1u);
    delegate->clear();
    manager->invalidateCameraModule();
    // A second withdrawal leaves the module null and reports nothing.
    manager->invalidateCameraModule();  // a second time changes nothing
    EXPECT_EQ(manager->cameraModule(), nullptr);

    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionUnspecified);
    // The field of view answers 0 once no camera can be reached.
    EXPECT_EQ(manager->fieldOfView(), 0.0);
    ovrix::api::test::ControlAnswers answers;
    for (const auto& c : ovrix::api::test::controlOperations(answers)) {
        SCOPED_TRACE(c.operation);
        c.call(*manager);
        // With no camera there is nothing to wrap: code 1001, and no cause.
        EXPECT_FALSE(
            expectOneFailure(1001, std::string("Unable to retrieve camera controls while trying to ") + c.operation)
                .has_value())
            << "no camera, no cause";
    }
    answers.expectUnavailable();

    // A switch or a startup configuration keeps its settings and leaves the camera as it is.
    manager->setActiveCaptureDevicePosition(AVCaptureDevicePositionFront);
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Front);
    auto configuration = std::make_shared<OXStartupConfiguration>();
    configuration->setCaptureDeviceResolution(2);
    manager->applyStartupConfiguration(configuration);
    // The configuration sets no position, and the position then reads as Back, while a nil
    // configuration (see the startup focus test) reads as unspecified.
    EXPECT_EQ(manager->cameraPosition(), CameraPosition::Back);
    EXPECT_EQ(manager->cameraResolution(), CameraResolution::HD1280x720);
    EXPECT_TRUE(delegate->failures().empty());
    ASSERT_NE(module->getActiveCamera(), nullptr);
    // The module's active camera is untouched: it is still the back camera.
    EXPECT_EQ(module->getActiveCamera()->getPosition(), CameraPosition::Back);

    // The module switches to the front camera itself: its frames carry the new position, which
    // the manager's handler, taken back, no longer announces.
    ovrix::ios::iOSCamera* front = find(CameraPosition::Front, CameraResolution::SD640x480, CameraFrameRate::Fps30,
                                        ovrix::sdk::CameraResolutionMatchMode::ClosestMatch);
    ASSERT_NE(front, nullptr);
    // The switch is made on the module itself; the manager is not involved.
    ASSERT_TRUE(module->setActiveCamera(front).success);
    flushCaptureQueue();
    ASSERT_TRUE(rig().deliverSample());
    // The module's parameters follow the new camera, but the delegate hears nothing of it.
    EXPECT_EQ(module->getCameraParameters().getCameraPosition(), CameraPosition::Front);
    EXPECT_TRUE(delegate->notices().empty());
    stopCapture();
}

// The camera's threads may call the manager (its delegate hears positions there) while the SDK
// withdraws the module on the app's thread.
TEST_F(CaptureDeviceManagerTest, AWithdrawalDoesNotRaceCallsFromAnotherThread) {
    buildManager();
    captureFromBack();
    std::atomic<bool> asking{false};
    // The second thread stands in for the camera's threads, calling a getter, a setter and the
    // field of view 100 times.
    std::thread camera([this, &asking] {
        for (int i = 0; i < 100; ++i) {
            manager->activeCaptureDevicePosition();
            manager->zoomLevel();
            manager->setTorchMode(AVCaptureTorchModeOff);
            manager->fieldOfView();
            // Set after the first round of calls, so the withdrawal starts while the thread is
            // still calling, or after it is done.
            asking.store(true);
        }
    });
    while (!asking.load()) {
        std::this_thread::yield();
    }
    // The withdrawal runs on the test's thread, while the second thread may still be inside any of
    // its calls.
    manager->invalidateCameraModule();
    camera.join();
    EXPECT_EQ(manager->activeCaptureDevicePosition(), AVCaptureDevicePositionUnspecified);
    // After the withdrawal, the zoom level answers 0, like every other control.
    EXPECT_EQ(manager->zoomLevel(), 0);
    stopCapture();
}

}  // namespace
