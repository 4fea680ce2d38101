// The engine service under several threads: commands sent from three threads, executed at once
// from a fourth and drained by a fifth run once each, in each sender's order and never two at
// once; the calls that read or change what commands change wait for a running command; the
// alignment pose is never read torn; the service's reset meets frame preparation under the frame
// lock. Run under ThreadSanitizer in CI.
#include "engine/service/PaviskIr3dService.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/service/support/ServiceDoubles.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;
using ovrix::test::runOnOwnThread;
using test::TestCommand;

// What happened, in the order it happened, from any thread.
struct EventLog {
    // Locks so that notes from several threads land whole and in the order the lock was taken.
    void note(const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(what);
    }

    std::mutex mutex;
    std::vector<std::string> events;  // read once the threads are joined
};

// Three senders each queue 200 commands, a fourth thread executes 100 at once and a fifth drains,
// all on one synchronous service.
TEST(PaviskIr3dServiceThreads, CommandsFromManyThreadsRunOnceEachInOrderAndNeverTwoAtOnce) {
    constexpr int kSenders = 3;
    constexpr int kSentEach = 200;
    constexpr int kExecuted = 100;
    PaviskIr3dService service(true);
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    // Written by the commands only, which the command lock keeps apart.
    std::vector<std::pair<int, int>> executed;
    // Sources 0 to 2 are the senders; source kSenders (3) marks the commands executed at once.
    const auto command = [&](int source, int sequence) {
        return std::make_unique<TestCommand>([&, source, sequence] {
            // exchange returns true only if another command is already between here and the reset
            // below, and that counts as an overlap.
            if (inside.exchange(true)) {
                ++overlaps;
            }
            executed.emplace_back(source, sequence);
            inside = false;
        });
    };

    runOnOwnThread([&] {
        // Counts the senders still sending, so the drainer knows when no more work can arrive.
        std::atomic<int> sendersLeft{kSenders};
        std::vector<std::thread> threads;
        for (int source = 0; source < kSenders; ++source) {
            threads.emplace_back([&, source] {
                for (int sequence = 0; sequence < kSentEach; ++sequence) {
                    service.sendCommand(command(source, sequence));
                }
                --sendersLeft;
            });
        }
        threads.emplace_back([&] {
            for (int sequence = 0; sequence < kExecuted; ++sequence) {
                service.executeCommandSync(command(kSenders, sequence));
            }
        });
        threads.emplace_back([&] {
            // Stops only after every sender has finished and the queue is then empty, so no sent
            // command is left behind.
            while (sendersLeft.load() > 0 || !service.commandQueue.empty()) {
                service.drainCommandQueue();
                std::this_thread::yield();
            }
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
    });

    EXPECT_EQ(overlaps.load(), 0);
    // 3 × 200 sent plus 100 executed at once makes 700, each run exactly once.
    ASSERT_EQ(executed.size(), static_cast<std::size_t>(kSenders * kSentEach + kExecuted));
    // One expected next sequence per source, four in all. Each source's commands must show up as
    // 0, 1, 2 and so on without gap or repeat, while different sources may interleave freely.
    std::vector<int> next(kSenders + 1, 0);
    for (const auto& [source, sequence] : executed) {
        EXPECT_EQ(sequence, next[static_cast<std::size_t>(source)]) << "source " << source;
        next[static_cast<std::size_t>(source)] = sequence + 1;
    }
    EXPECT_TRUE(service.commandQueue.empty());
}

// Each case calls a service method from a second thread while a queued command is held in the
// middle of its run. The log must show the call returning only after the command ends.
TEST(PaviskIr3dServiceThreads, CallsOnWhatCommandsChangeWaitForARunningCommand) {
    using Call = std::function<void(PaviskIr3dService&, const std::function<void()>& done)>;
    struct Case {
        const char* name;
        Call call;
    };
    const Case cases[] = {
        {"executeCommandSync",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             // Here done is the command itself, so its note marks when the command executed at
             // once got to run.
             s.executeCommandSync(std::make_unique<TestCommand>(done));
         }},
        {"registerCallback",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             s.registerCallback(nullptr);
             done();
         }},
        {"updateInternalStats",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             InternalStats stats;
             s.updateInternalStats(stats);
             done();
         }},
        {"getMapInfo",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             CachedMapInfo info;
             s.getMapInfo(info, 1);
             done();
         }},
        {"pauseRender",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             s.pauseRender();
             done();
         }},
        {"resumeRender",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             s.resumeRender();
             done();
         }},
        {"startRender",
         [](PaviskIr3dService& s, const std::function<void()>& done) {
             s.startRender();
             done();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service and fresh gates for each case, so one case's held command cannot affect
        // the next.
        PaviskIr3dService service(true);
        EventLog log;
        Gate running;
        Gate release;
        Gate calling;
        service.sendCommand(std::make_unique<TestCommand>([&] {
            log.note("command starts");
            running.open();
            release.wait();
            log.note("command ends");
        }));
        runOnOwnThread([&] {
            std::thread drainer([&] { service.drainCommandQueue(); });
            // Waits until the drainer is inside the command before the caller starts.
            running.wait();
            std::thread caller([&] {
                calling.open();
                c.call(service, [&] { log.note("call returns"); });
            });
            // Release opens only once the caller has started, which gives a call that did not wait
            // the chance to note its return before "command ends".
            calling.wait();
            release.open();
            drainer.join();
            caller.join();
        });
        EXPECT_EQ(log.events, (std::vector<std::string>{"command starts", "command ends", "call returns"}));
    }
}

TEST(PaviskIr3dServiceThreads, RecognitionNeverReadsATornAlignmentPose) {
    // Update k rotates by k × 1e-3 rad about z and translates by (k, k, k). For example, k = 500
    // gives 0.5 rad and (500, 500, 500), and the angle reaches at most 2 rad at k = 2000.
    constexpr int kUpdates = 2000;
    constexpr float kStep = 1e-3f;
    PaviskIr3dService service(true);
    const std::shared_ptr<RecognizerService> recognizer = service.recognizerService;
    std::atomic<bool> writing{true};
    int torn = 0;
    int reads = 0;
    runOnOwnThread([&] {
        std::thread writer([&] {
            for (int k = 1; k <= kUpdates; ++k) {
                const float f = static_cast<float>(k);
                service.updateAlignmentPose(
                    TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, f * kStep)), TooN::makeVector(f, f, f)));
            }
            writing = false;
        });
        std::thread reader([&] {
            // Reads until the writer is done, and at least once even if the writer finished first.
            while (writing.load() || reads == 0) {
                TooN::SE3<float> pose;
                recognizer->alignmentPoseProvider(pose);
                ++reads;
                const TooN::Vector<3, float> t = pose.get_translation();
                const TooN::Matrix<3, 3, float> r = pose.get_rotation().get_matrix();
                // atan2 of the first column recovers the angle about z; because the angle stays
                // below pi, it never wraps.
                const float angle = std::atan2(r(1, 0), r(0, 0));
                // A pose whose parts come from different updates shows unequal translation
                // components or an angle that does not match t[0] × kStep. The initial identity,
                // with angle 0 and translation 0, passes.
                if (t[0] != t[1] || t[1] != t[2] || std::abs(angle - t[0] * kStep) > 1e-4f) {
                    ++torn;
                }
            }
        });
        writer.join();
        reader.join();
    });
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

// A camera thread fills and prepares frames under frameLock while an app thread resets the service
// through commands executed at once, 300 rounds each.
TEST(PaviskIr3dServiceThreads, TheResetMeetsFramePreparationUnderTheFrameLock) {
    constexpr int kRounds = 300;
    PaviskIr3dService service(true);
    ovrix::sdk::ManagedCameraFrame frame =
        test::greyFrame(Image<unsigned char>(64, 48, nullptr, FrameColorSpace::Grey), 64);
    MultiFrame& frames = service.trackerManager.multiFrame;
    runOnOwnThread([&] {
        // The camera thread's intake and the update thread's keyframe preparation.
        std::thread camera([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<ovrix::sdk::ManagedCameraFrame> delivery{frame};
                {
                    std::lock_guard<std::mutex> lock(service.frameLock);
                    frames.resetFrames();
                    frames.addManagedFrames(delivery);
                    frames.prepareAllCameraModelsForKeyframes(service.status);
                }
                std::lock_guard<std::mutex> lock(service.frameLock);
                frames.prepareAllKeyFramesFromCameraFrames(service.status);
            }
        });
        // A reset command executed at once from an app thread.
        std::thread app([&] {
            for (int round = 0; round < kRounds; ++round) {
                service.executeCommandSync(std::make_unique<TestCommand>([&] { service.resetService(); }));
            }
        });
        camera.join();
        app.join();
    });
    // The final state is read under the same lock the threads used.
    std::lock_guard<std::mutex> lock(service.frameLock);
    // At most one processing size is left after the last round.
    EXPECT_LE(service.status.processingSizes.size(), 1u);
    EXPECT_EQ(service.trackerManager.creator.trackerCounter.load(), 0);
    ConfigurationStore::reset();
}

// The pool task carries the tracker manager's deletion owner id, and destroying the service must
// wait for that task to end.
TEST(PaviskIr3dServiceThreads, DestructionWaitsForTheTrackerManagersRunningDeletionTask) {
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    auto service = std::make_unique<PaviskIr3dService>(false);
    EventLog log;
    Gate running;
    Gate release;
    Gate destroying;
    // What the deletion task of removed trackers looks like to the pool: type 0, priority 1, the
    // manager's own owner id.
    std::future<void> deletion = pool.enqueue(TaskPriority::Normal, 0, service->trackerManager.deletionOwnerId, [&] {
        running.open();
        release.wait();
        log.note("deletion ends");
    });
    runOnOwnThread([&] {
        running.wait();
        // Destroys the service on its own thread so the test thread can release the deletion task
        // while the destruction is under way.
        std::thread owner([&] {
            destroying.open();
            service.reset();
            log.note("service gone");
        });
        destroying.wait();
        release.open();
        owner.join();
    });
    deletion.wait();
    // "deletion ends" before "service gone" shows that the destruction returned only after the
    // deletion task finished.
    EXPECT_EQ(log.events, (std::vector<std::string>{"deletion ends", "service gone"}));
}

}  // namespace
}  // namespace keldra
