// The iOS camera module while camera access is still undetermined: the user's answer arrives on a
// queue the platform chooses, and the start path (search, activation, capture) continues there.
#include "platform/compat/dispatch/queue.h"
#include "tests/platform/ios/support/iOSCameraModuleRig.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ovrix::test::Gate;

constexpr char kAnswerQueue[] = "test.camera_access_answer";

class iOSCameraModuleThreadsTest : public ovrix::test::iOSCameraModuleRig {
protected:
    void SetUp() override {
        iOSCameraModuleRig::SetUp();
        rig().setAuthorizationStatus(AVAuthorizationStatusNotDetermined);
        answerQueue = dispatch_queue_create(kAnswerQueue, DISPATCH_QUEUE_SERIAL);
    }

    void TearDown() override {
        if (internal) {
            stopCapture();
        }
        iOSCameraModuleRig::TearDown();
    }

    static std::string currentQueue() { return dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); }

    // What the handlers heard, each with the queue it ran on.
    void hear(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(what + " on " + currentQueue());
    }
    std::vector<std::string> heardSoFar() {
        const std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

    dispatch_queue_t answerQueue;
    std::mutex mutex;
    std::vector<std::string> heard;
};

TEST_F(iOSCameraModuleThreadsTest, AnAccessRequestIsAnsweredOnThePlatformsQueue) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        // The user's answer holds for every later request: a new rig for each.
        startOver();
        rig().setAuthorizationStatus(AVAuthorizationStatusNotDetermined);
        addStandardCameras();
        build();
        module->setLifecycleHandlers(nullptr, nullptr,
                                     [this](const ovrix::sdk::Error& error) { hear(std::to_string(error.getCode())); });
        {
            const std::lock_guard<std::mutex> lock(mutex);
            heard.clear();
        }
        Gate answered;
        module->requestAccess(
            [&] {
                hear("granted");
                answered.open();
            },
            [&] {
                hear("denied");
                answered.open();
            });
        EXPECT_TRUE(heardSoFar().empty());
        rig().answerAccessRequests(granted, answerQueue);
        ASSERT_TRUE(answered.waitFor(std::chrono::seconds(10)));
        dispatch_sync(answerQueue, [] {});
        const std::string on = std::string(" on ") + kAnswerQueue;
        const std::vector<std::string> expected =
            granted ? std::vector<std::string>{"granted" + on} : std::vector<std::string>{"denied" + on, "1001" + on};
        EXPECT_EQ(heardSoFar(), expected);
    }
}

TEST_F(iOSCameraModuleThreadsTest, AnAnswerAfterTheModuleWentRunsNothing) {
    addStandardCameras();
    build();
    module->requestAccess([this] { hear("granted"); }, [this] { hear("denied"); });
    demolish();
    rig().answerAccessRequests(true, answerQueue);
    dispatch_sync(answerQueue, [] {});
    EXPECT_TRUE(heardSoFar().empty());
}

TEST_F(iOSCameraModuleThreadsTest, StartContinuesOnTheAnswerQueueOnceAccessIsGranted) {
    addStandardCameras();
    build();
    Gate completed;
    module->doStart([&](bool started) {
        hear(started ? "started" : "not started");
        completed.open();
    });
    EXPECT_EQ(module->getActiveCamera(), nullptr);
    rig().answerAccessRequests(true, answerQueue);
    ASSERT_TRUE(completed.waitFor(std::chrono::seconds(10)));
    // The completion has returned (and left the gate) once the capture queue is through.
    flushCaptureQueue();
    EXPECT_EQ(heardSoFar(), std::vector<std::string>{"started on com.ovrix.sdk.camera_capture"});
    ASSERT_NE(module->getActiveCamera(), nullptr);
    EXPECT_EQ(module->getActiveCamera()->getPosition(), ovrix::sdk::CameraPosition::Back);
    EXPECT_TRUE(internal->getInternalVideoCamera()->isCapturingRunning());
}

TEST_F(iOSCameraModuleThreadsTest, AFailedSearchAfterTheAnswerCompletesWithFalseOnTheAnswerQueue) {
    rig().addDevice(standardFront());
    build();
    Gate completed;
    testing::internal::CaptureStdout();
    module->doStart([&](bool started) {
        hear(started ? "started" : "not started");
        completed.open();
    });
    rig().answerAccessRequests(true, answerQueue);
    const bool done = completed.waitFor(std::chrono::seconds(10));
    dispatch_sync(answerQueue, [] {});
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(heardSoFar(), std::vector<std::string>{std::string("not started on ") + kAnswerQueue});
    EXPECT_NE(output.find("Error matching camera. "), std::string::npos) << output;
    EXPECT_EQ(module->getActiveCamera(), nullptr);
}

}  // namespace
