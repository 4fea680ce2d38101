// The iOS camera module while camera access is still undetermined: the user's answer arrives on a
// queue the platform chooses, and the start path (search, activation, capture) continues there,
// calling its completion with none of the module's locks held.
#include "platform/compat/dispatch/queue.h"
#include "tests/platform/ios/support/iOSCameraModuleRig.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::test::Gate;

// Whether thread `thread` of this process waits in the kernel for a mutex that names it as its
// owner: a thread that locks a mutex it holds already sleeps for a wake-up nobody will send. (The
// thread's current system call and its arguments, then the mutex's owner field, read without the
// sanitizers' instrumentation.)
bool waitsForAMutexItHolds(pid_t thread) {
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string lockWord;
    std::string operation;
    if (!(call >> number >> lockWord >> operation) || number != SYS_futex) {
        return false;
    }
    const int command = static_cast<int>(std::stoul(operation, nullptr, 16)) & FUTEX_CMD_MASK;
    if (command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET) {
        return false;
    }
    pthread_mutex_t mutex;
    iovec local{&mutex, sizeof mutex};
    iovec remote{reinterpret_cast<void*>(std::stoul(lockWord, nullptr, 16)), sizeof mutex};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof mutex)) {
        return false;
    }
    return mutex.__data.__owner == thread;
}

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

// An app may let the whole camera go from the start's completion, on the queue that answered the
// access request. In a process of its own (the module would stay half destroyed otherwise), each
// way the start can end on that queue without capture: the module's destruction there returns,
// and does not wait for a lock its own thread holds.
TEST_F(iOSCameraModuleThreadsTest, TheModuleCanGoInsideTheStartsCompletionOnTheAnswerQueue) {
    struct Case {
        const char* name;
        bool granted;
        bool backCamera;
        bool refusesInputs;
    };
    const Case cases[] = {
        {"access refused", false, true, false},
        {"no camera at the back", true, false, false},
        {"capture cannot start", true, true, true},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                rig().addDevice(c.backCamera ? standardBack() : standardFront());
                rig().setRefusesInputs(c.refusesInputs);
                build();
                std::atomic<pid_t> completing{0};
                std::atomic<bool> gone{false};
                internal->startCamera([this, &completing, &gone](bool) {
                    completing.store(gettid());
                    demolish();
                    gone.store(true);
                });
                rig().answerAccessRequests(c.granted, answerQueue);
                while (!gone.load()) {
                    const pid_t thread = completing.load();
                    if (thread != 0 && waitsForAMutexItHolds(thread)) {
                        std::fputs("the module's destruction waits for a lock its own thread holds\n", stderr);
                        std::_Exit(2);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                dispatch_sync(answerQueue, [] {});
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
