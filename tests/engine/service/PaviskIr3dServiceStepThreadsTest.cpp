// The processing step among the engine's other threads: camera deliveries, update steps, app
// threads sending and executing commands and moving the alignment pose, and recognition passes
// on the pool all at once; and a command executed from another thread while the trackers run
// waits for the end of the step. Run under ThreadSanitizer in CI.
#include "engine/service/PaviskIr3dService.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/loader/MapManager.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/service/support/ServiceProbes.h"
#include "tests/engine/service/support/StepScene.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;
using ovrix::test::runOnOwnThread;
using test::HookTracker;
using test::StateRecorder;
using test::TestCommand;

TEST(PaviskIr3dServiceStepThreads, DeliveriesStepsCommandsAndRecognitionRunSideBySide) {
    constexpr auto kRunFor = std::chrono::seconds(2);
    constexpr int kAtLeast = 20;  // of every kind of call, however slow the machine
    constexpr int kFrameWidth = 64;
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    PaviskIr3dService service(false);
    // An object found wherever the alignment pose puts it: every pass reads the pose and
    // recognises it.
    auto& datasets = dynamic_cast<MapManager&>(*service.collectionManager);
    test::activate(datasets, 1, test::oneMapCollection("object", true));
    test::setProperties(datasets, 1, "*", 0);
    std::atomic<int> recognitions{0};
    service.recognizerService->onMapRecognized = [&](const RecognizerService::DatasetEntry&, const Result3D&) {
        ++recognitions;
    };
    StateRecorder recorder;
    service.registerCallback(&recorder);

    // The update thread's own: the journal and what the tracker saw.
    std::vector<std::string> journal;
    auto tracker = std::make_shared<HookTracker>("T", "T_1", 9, journal);
    std::atomic<bool> trackerRuns{false};
    int framesBroken = 0;
    tracker->onRun = [&](MultiFrame& frames) {
        trackerRuns = true;
        if (frames.keyFrames.size() != 1 || frames.keyFrames.front().getLevel(0).image.width != kFrameWidth ||
            frames.lastFrameId <= 0) {
            ++framesBroken;
        }
        trackerRuns = false;
    };
    service.trackerManager.trackers.push_back(tracker);

    std::atomic<int> deliveries{0};
    std::atomic<int> steps{0};
    std::atomic<int> sent{0};
    std::atomic<int> executedAtOnce{0};
    std::atomic<int> commandsDuringRuns{0};
    // Written by the commands only, which the command lock keeps apart.
    std::vector<int> sentExecuted;
    int syncExecuted = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto done = [&] {
        return std::chrono::steady_clock::now() - start >= kRunFor && deliveries >= kAtLeast && steps >= kAtLeast &&
               sent >= kAtLeast && executedAtOnce >= kAtLeast;
    };

    runOnOwnThread([&] {
        std::thread camera([&] {
            while (!done()) {
                std::vector<ovrix::sdk::ManagedCameraFrame> frames =
                    test::greyDelivery(kFrameWidth, 48, deliveries + 1);
                service.newCameraFramesAvailable(frames);
                ++deliveries;
            }
        });
        std::thread update([&] {
            while (!done()) {
                service.processSync();
                service.startRender();
                ++steps;
            }
        });
        std::thread sender([&] {
            for (int k = 0; !done(); ++k) {
                service.sendCommand(std::make_unique<TestCommand>([&, k] {
                    if (trackerRuns) {
                        ++commandsDuringRuns;
                    }
                    sentExecuted.push_back(k);
                }));
                ++sent;
                const float f = static_cast<float>(k % 100);
                service.updateAlignmentPose(TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, 0.01f * f, 0.0f)),
                                                             TooN::makeVector(f, 0.0f, 0.0f)));
            }
        });
        std::thread executor([&] {
            while (!done()) {
                service.executeCommandSync(std::make_unique<TestCommand>([&] {
                    if (trackerRuns) {
                        ++commandsDuringRuns;
                    }
                    ++syncExecuted;
                }));
                ++executedAtOnce;
            }
        });
        camera.join();
        update.join();
        sender.join();
        executor.join();

        // One more delivery and step: the last commands run, the tracker reports, and a
        // recognition pass is due; then the pool is left to finish its passes.
        std::vector<ovrix::sdk::ManagedCameraFrame> frames = test::greyDelivery(kFrameWidth, 48, deliveries + 1);
        service.newCameraFramesAvailable(frames);
        service.processSync();
        while (pool.isScheduledOrActive(test::isRecognitionPass, TaskPriority::Low)) {
            std::this_thread::yield();
        }
    });

    EXPECT_EQ(commandsDuringRuns.load(), 0);
    EXPECT_EQ(framesBroken, 0);
    ASSERT_EQ(sentExecuted.size(), static_cast<std::size_t>(sent.load()));
    for (std::size_t k = 0; k < sentExecuted.size(); ++k) {
        ASSERT_EQ(sentExecuted[k], static_cast<int>(k));
    }
    EXPECT_EQ(syncExecuted, executedAtOnce.load());
    // States name delivered frames, in delivery order, or none.
    ASSERT_FALSE(recorder.states.empty());
    std::int64_t lastId = 0;
    for (const State& state : recorder.states) {
        if (state.id == -1) {
            EXPECT_TRUE(state.targets.empty());
            continue;
        }
        EXPECT_GE(state.id, lastId);
        EXPECT_LE(state.id, deliveries.load() + 1);
        EXPECT_EQ(state.targets.count(9), 1u);
        lastId = state.id;
    }
    EXPECT_EQ(recorder.states.back().id, deliveries.load() + 1);
    EXPECT_GE(recognitions.load(), 1);
    service.registerCallback(nullptr);
    test::forgetProcessWideStepState();
}

TEST(PaviskIr3dServiceStepThreads, ACommandExecutedWhileTheTrackersRunStartsAfterTheStep) {
    PaviskIr3dService service(true);
    test::EventLog log;
    StateRecorder recorder;
    recorder.during = [&](State&) { log.note("state"); };
    service.registerCallback(&recorder);
    std::vector<std::string> journal;
    auto tracker = std::make_shared<HookTracker>("T", "T_1", 1, journal);
    Gate running;
    Gate release;
    Gate calling;
    tracker->onRun = [&](MultiFrame&) {
        log.note("run starts");
        running.open();
        release.wait();
        log.note("run ends");
    };
    service.trackerManager.trackers.push_back(tracker);
    std::vector<ovrix::sdk::ManagedCameraFrame> frames = test::greyDelivery(64, 48, 1);
    service.newCameraFramesAvailable(frames);

    bool lockFreeDuringRun = false;
    runOnOwnThread([&] {
        std::thread update([&] { service.processSync(); });
        running.wait();
        std::thread app([&] {
            // The tracker is still running: the lock a command takes must be the step's.
            if (service.commandLock.try_lock()) {
                lockFreeDuringRun = true;
                service.commandLock.unlock();
            }
            calling.open();
            service.executeCommandSync(std::make_unique<TestCommand>([&] { log.note("command"); }));
        });
        calling.wait();
        release.open();
        update.join();
        app.join();
    });
    EXPECT_FALSE(lockFreeDuringRun);
    EXPECT_EQ(log.events, (std::vector<std::string>{"run starts", "run ends", "state", "command"}));
    test::forgetProcessWideStepState();
}

}  // namespace
}  // namespace keldra
