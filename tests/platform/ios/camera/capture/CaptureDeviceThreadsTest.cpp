#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/dispatch/dispatch.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/ios/camera/capture/OXCaptureDevice.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using ovrix::compat::CaptureRig;

class OXCaptureDeviceThreads : public ovrix::test::CaptureRigFixture {};

// The app's thread works the controls while the lifecycle queue applies the runtime parameters
// and the switching thread changes camera and format, as the three do on the device: every
// device change balanced under its configuration lock, nothing raised, no data race.
TEST_F(OXCaptureDeviceThreads, ControlsRuntimeParametersAndCameraSwitchesRunSideBySide) {
    CaptureRig::Device back = camera("back.1");
    back.formats = {CaptureRig::Format{}, CaptureRig::Format{}};
    back.formats[1].maxFrameRate = 60;
    // A zoom of 3 fits the first format only: a format change between a zoom's check and its
    // change would make the device raise.
    back.formats[1].maxZoom = 2;
    CaptureRig::Device front = back;
    front.uniqueID = "front.1";
    front.localizedName = "Front Camera";
    front.position = AVCaptureDevicePositionFront;
    const std::shared_ptr<AVCaptureDevice> backDevice = rig().addDevice(back);
    const std::shared_ptr<AVCaptureDevice> frontDevice = rig().addDevice(front);
    const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);

    constexpr int kRounds = 100;
    std::atomic<int> failures{0};
    const auto guarded = [&failures](auto work) {
        try {
            work();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    };

    std::thread app([&] {
        guarded([&] {
            for (int i = 0; i < kRounds; ++i) {
                captureDevice->setCaptureDeviceZoomFactor(i % 2 == 0 ? 3.0 : 1.5, i % 3 == 0);
                captureDevice->setFocusPointOfInterest({0.25, 0.5});
                captureDevice->setCaptureDeviceTorchMode(i % 2 == 0 ? AVCaptureTorchModeOn : AVCaptureTorchModeOff);
                captureDevice->setTorchLevel(0.5f);
                (void)captureDevice->zoomFactor();
                (void)captureDevice->localizedName();
                (void)captureDevice->videoFieldOfView();
            }
        });
    });
    dispatch_queue_t lifecycle = dispatch_queue_create("com.ovrix.camera_lifecycle_queue", DISPATCH_QUEUE_SERIAL);
    for (int i = 0; i < kRounds; ++i) {
        dispatch_async(lifecycle, [&] { guarded([&] { captureDevice->applyRuntimeParameter(); }); });
    }
    guarded([&] {
        for (int i = 0; i < kRounds; ++i) {
            captureDevice->lockForRuntimeChanges();
            captureDevice->setCaptureDevicePosition(i % 2 == 0 ? AVCaptureDevicePositionFront
                                                               : AVCaptureDevicePositionBack);
            captureDevice->setFormatFramerate(CMTimeMake(1, i % 3 == 0 ? 60 : 30), 1280, 720);
            captureDevice->unlockFromRuntimeChanges();
        }
    });
    app.join();
    dispatch_sync(lifecycle, [] {});

    EXPECT_EQ(failures.load(), 0);
    for (const std::shared_ptr<AVCaptureDevice>& device : {backDevice, frontDevice}) {
        EXPECT_GT(device->lockForConfigurationCount(), 0u) << device->uniqueID();
        EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount()) << device->uniqueID();
    }
    EXPECT_EQ(captureDevice->internalCaptureDevice(), backDevice) << "the last switch went back";
}

// While one locked configuration runs, another thread's control waits for it: its unlock would
// otherwise end the first one's lock in the middle of its change. The zoom waits from before its
// check, which reads the active format the first one may change.
TEST_F(OXCaptureDeviceThreads, AControlOnAnotherThreadWaitsForTheRunningLockedConfiguration) {
    CaptureRig::Device script = camera("back.1");
    script.formats = {CaptureRig::Format{}, CaptureRig::Format{}};
    script.formats[1].maxZoom = 2;
    const std::shared_ptr<AVCaptureDevice> device = rig().addDevice(script);
    const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);

    struct Other {
        std::function<bool(OXCaptureDevice&, NSError*)> control;
        std::function<void(AVCaptureDevice&)> changeMeanwhile;
        bool answer;
        NSInteger code;
    };
    const Other others[] = {
        {[](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceFocusMode(AVCaptureFocusModeAutoFocus, e); },
         [](AVCaptureDevice& d) { d.setFocusMode(AVCaptureFocusModeLocked); }, true, 0},
        // 3 fits the first format; the second, made active meanwhile, stops at 2.
        {[](OXCaptureDevice& c, NSError* e) { return c.setCaptureDeviceZoomFactor(3.0, false, e); },
         [](AVCaptureDevice& d) { d.setActiveFormat(d.formats()[1]); }, false, 114},
    };
    for (const Other& other : others) {
        std::atomic<bool> started{false};
        bool answer = !other.answer;
        NSError error;
        std::thread thread;
        std::string raised;
        std::string raisedByOther;
        captureDevice->performLockedConfiguration(
            [&] {
                thread = std::thread([&] {
                    started = true;
                    try {
                        answer = other.control(*captureDevice, &error);
                    } catch (const NSException& e) {
                        raisedByOther = e.what();
                    }
                });
                ASSERT_TRUE(ovrix::test::eventually([&] { return started.load(); }));
                // Time for the other thread to get in the way if it could; passing does not depend on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                try {
                    other.changeMeanwhile(*device);
                } catch (const NSException& e) {
                    raised = e.what();
                }
            },
            [] { return std::string("Test"); });
        thread.join();
        EXPECT_EQ(raised, "") << "the other thread's unlock ended the lock";
        EXPECT_EQ(raisedByOther, "") << "the other thread checked against a format that changed before its change";
        EXPECT_EQ(answer, other.answer);
        EXPECT_EQ(error.code(), other.code);
        EXPECT_EQ(device->unlockForConfigurationCount(), device->lockForConfigurationCount());
    }
    EXPECT_EQ(device->focusMode(), AVCaptureFocusModeAutoFocus) << "the other thread's change came last";
    EXPECT_EQ(device->videoZoomFactor(), 1.0);
}

}  // namespace
