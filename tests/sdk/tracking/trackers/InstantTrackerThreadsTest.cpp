// An instant tracker between its threads: the update thread's ticks (and its reading of the
// objects they return), the app's thread (enabling, settings, state requests), the module's
// thread answering state changes and loads, and the thread of the resource's notices.
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include "tests/sdk/tracking/support/InstantTrackerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::Error;
using ovrix::sdk::InstantTrackingState;
using ovrix::test::Gate;
using ovrix::test::runOnOwnThread;
using Events = std::vector<std::string>;

class InstantTrackerThreadsTest : public InstantTrackerFixture {
protected:
    static size_t planeCount(const InstantTrackerInternal::Results& results) { return std::get<2>(results).size(); }

    static const InstantTrackerInternal::Results& tick(InstantTrackerInternal& made, const InstantState& state) {
        return made.processState(state, {0.0f, CameraPosition::Back});
    }
};

TEST_F(InstantTrackerThreadsTest, ADisableOnAnotherThreadReportsFromACopyAndTheTickItMeetsSkipsItsFrame) {
    const auto made = trackingTracker();
    tick(*made, instantState(1, true, {planeState(1), planeState(2)}));
    tick(*made, instantState(2, true, {planeState(1), planeState(2)}));
    log.take();

    runOnOwnThread([&] {
        Gate inStopped;
        Gate tickDone;
        observer->onStopped = [&] {
            inStopped.open();
            tickDone.wait();
        };
        std::thread app([&] { made->setEnabled(false); });
        inStopped.wait();
        // The app's report runs: this tick reports nothing and returns what the last one did.
        EXPECT_EQ(planeCount(tick(*made, instantState(3, true, {planeState(1)}))), 2u);
        tickDone.open();
        app.join();
    });
    observer->onStopped = nullptr;
    EXPECT_EQ(log.take(), (Events{"stopped", "lost 2", "lost 1", "request Initializing"}));

    // The next tick forgets what the disable reported lost, without a word.
    made->setEnabled(true);
    tick(*made, instantState(4, true, {planeState(1), planeState(2)}));
    EXPECT_EQ(log.take(), (Events{"begin 4", "started", "recognized 1", "recognized 2"}));
}

TEST_F(InstantTrackerThreadsTest, ADisableDuringATickIsReportedByThatTickBeforeItReturns) {
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "from another thread" : "from inside the observer");
        const auto made = trackingTracker();
        observer->onStarted = [&] {
            if (otherThread) {
                std::thread app([&] { made->setEnabled(false); });
                app.join();
            } else {
                made->setEnabled(false);
            }
        };
        runOnOwnThread(
            [&] {
                const InstantTrackerInternal::Results& results = tick(*made, instantState(1, true, {planeState(1)}));
                EXPECT_EQ(planeCount(results), 0u);
                EXPECT_EQ(std::get<1>(results).size(), 1u);
            },
            std::chrono::seconds(10));
        observer->onStarted = nullptr;
        // The Initializing request went out at once; the report waited for the tick's own.
        EXPECT_EQ(log.take(),
                  (Events{"begin 1", "started", "request Initializing", "recognized 1", "stopped", "lost 1"}));
        // Reported from the known objects themselves: the next tick has nothing to forget.
        tick(*made, instantState(2, true, {planeState(1)}));
        EXPECT_EQ(log.take(), (Events{"begin 2", "started", "recognized 1"}));
        while (module.takeStateChange()) {
        }
    }
}

// The app's observer hears a consistent story whatever the timing: the instant target starts
// and stops in turn, a plane is recognized only while not shown, tracked and lost only while
// shown; once the threads are done the last reports leave nothing shown.
TEST_F(InstantTrackerThreadsTest, TicksAppCallsModuleAnswersAndResourceNoticesRunTogether) {
    constexpr int kTicks = 600;
    constexpr int kAppRounds = 300;
    constexpr int kNotices = 100;
    const auto settings = configuration();
    settings->enablePlaneDetection(nullptr);
    const auto made = pairedTracker(settings);
    std::atomic<int> parameterChanges{0};
    made->getParameters().addDeviceHeightAboveGroundHandler(1, [&](float) { ++parameterChanges; });
    made->getParameters().addInstantTrackingPlaneOrientationChangedHandler(1, [&](float) { ++parameterChanges; });
    const auto resource = loadedResource("notices");
    made->loadExistingInstantTarget(resource, nullptr, loadSuccess(), loadError());

    const std::vector<InstantState> frames = {
        instantState(0, true, {planeState(1, 12), planeState(2, 12)}, 0.1f),
        instantState(0, true, {planeState(2, 12), planeState(3, 12)}, 0.2f),
        instantState(0, false, {planeState(1, 12)}, 0.3f),
        InstantState(),
        instantState(0, true, {}, 0.4f),
    };
    std::atomic<bool> appDone{false};
    std::atomic<bool> producersDone{false};
    float readValues = 0.0f;
    std::thread update([&] {
        // Ticks go on until a few have run after the app's last call, which no report of the
        // app's thread can skip.
        int ticksAfterApp = 0;
        for (int i = 0; i < kTicks || ticksAfterApp < 8; ++i) {
            ticksAfterApp += appDone.load() ? 1 : 0;
            InstantState frame = frames[static_cast<size_t>(i) % frames.size()];
            frame.frameId = i;
            // Read after the tick, as the computer-vision service reads what it gets back.
            const auto& [poses, targets, planes] = tick(*made, frame);
            for (const InitializationPoseInternal* pose : poses) {
                readValues += pose->getModelMatrix()(0, 3);
            }
            for (const InstantTargetInternal* target : targets) {
                readValues += target->getMatrix()(0, 3);
            }
            for (const PlaneInternal* plane : planes) {
                readValues += static_cast<float>(plane->getUniqueId() + static_cast<long>(plane->getConvexHull().size()));
            }
        }
    });
    std::thread app([&] {
        for (int i = 0; i < kAppRounds; ++i) {
            made->setEnabled(i % 3 != 0);
            made->setTrackingPlaneOrientation(static_cast<float>(i % 90));
            made->setDeviceHeightAboveGround(1.0f + 0.01f * static_cast<float>(i % 50));
            made->setActiveInstantTrackingState(i % 2 == 0 ? InstantTrackingState::Tracking
                                                           : InstantTrackingState::Initializing);
            static_cast<void>(made->canStartTracking());
            static_cast<void>(made->getActiveInstantTrackingState());
        }
        made->setEnabled(true);
        appDone.store(true);
    });
    std::thread resourceThread([&] {
        for (int i = 0; i < kNotices; ++i) {
            resource->iterateObservers([&](TargetCollectionResourceInternalObservable* listed) {
                listed->targetCollectionResourceInitialized(*resource);
            });
        }
    });
    std::thread moduleThread([&] {
        for (int answered = 0;; ++answered) {
            bool any = false;
            // Silent errors: hundreds of them would flood the log.
            if (const RecordingInstantModule::StateAnswer change = module.takeStateChange()) {
                change(answered % 4 == 3 ? CallStatus::Failure(Error(7, "com.test", "busy", nullptr, true))
                                         : CallStatus::Success());
                any = true;
            }
            if (const RecordingInstantModule::Load load = module.takeLoad()) {
                if (answered % 2 == 0) {
                    load.success(resource->getLocalFilePath());
                } else {
                    load.error(Error(1004, "com.ovrix.computer_vision_interface", "unreadable map", nullptr, true));
                }
                any = true;
            }
            if (!any) {
                if (producersDone.load()) {
                    break;
                }
                std::this_thread::yield();
            }
        }
    });
    update.join();
    app.join();
    resourceThread.join();
    producersDone.store(true);
    moduleThread.join();

    // Tracking, a tracked frame without planes loses every plane; a disable stops the target.
    made->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    completeStateChange();
    tick(*made, instantState(kTicks + 100, true, {}));
    made->setEnabled(false);

    bool started = false;
    std::map<std::string, bool> shown;
    for (const std::string& event : log.events()) {
        const size_t space = event.find(' ');
        const std::string kind = event.substr(0, space);
        const std::string id = space == std::string::npos ? "" : event.substr(space + 1);
        if (kind == "started") {
            EXPECT_FALSE(started) << "started twice without a stop";
            started = true;
        } else if (kind == "didTrack") {
            EXPECT_TRUE(started) << "tracked while not started";
        } else if (kind == "stopped") {
            EXPECT_TRUE(started) << "stopped while not started";
            started = false;
        } else if (kind == "recognized") {
            EXPECT_FALSE(shown[id]) << id << " recognized twice without a loss";
            shown[id] = true;
        } else if (kind == "tracked") {
            EXPECT_TRUE(shown[id]) << id << " tracked while not shown";
        } else if (kind == "lost") {
            EXPECT_TRUE(shown[id]) << id << " lost while not shown";
            shown[id] = false;
        }
    }
    EXPECT_FALSE(started);
    for (const auto& entry : shown) {
        EXPECT_FALSE(entry.second) << entry.first << " never reported lost";
    }
    const std::string load = "load " + resource->getLocalFilePath() + " policy 1";
    EXPECT_EQ(log.count(load), static_cast<size_t>(kNotices + 1));
    EXPECT_EQ(log.count("loaded " + resource->getLocalFilePath()) +
                  log.count("loadFailed failed 1004 com.ovrix.computer_vision_interface 'unreadable map'"),
              static_cast<size_t>(kNotices + 1));
    EXPECT_GT(readValues, 0.0f);
    EXPECT_EQ(parameterChanges.load(), 2 * kAppRounds + 2);
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
