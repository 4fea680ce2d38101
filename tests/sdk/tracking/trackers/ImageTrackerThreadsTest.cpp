// An image tracker between its threads: the update thread's ticks (and its reading of the
// returned list), the app's thread (enabling, thresholds, extended targets), the thread of a
// resource's notices and the session thread of a cloud service's notices.
#include "sdk/tracking/trackers/ImageTrackerInternal.h"

#include "tests/sdk/tracking/support/CloudRecognitionRecorders.h"
#include "tests/sdk/tracking/support/ImageTrackerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::ImageTarget;
using ovrix::test::Gate;
using ovrix::test::runOnOwnThread;
using Events = std::vector<std::string>;
using Names = std::vector<std::string>;

class ImageTrackerThreadsTest : public ImageTrackerFixture {
protected:
    // No source, paired with the recording module, reporting to the recording observer.
    std::unique_ptr<ImageTrackerInternal> pairedTracker() {
        auto tracker = std::make_unique<ImageTrackerInternal>(std::shared_ptr<TargetCollectionResourceInternal>(),
                                                              configuration(), observer);
        tracker->setHandlers(module.handlers());
        return tracker;
    }
};

TEST_F(ImageTrackerThreadsTest, ADisableOnAnotherThreadReportsFromACopyAndTheTickItMeetsSkipsItsFrame) {
    const auto tracker = pairedTracker();
    // Two ticks make A and B tracked, so the disable has two losses to report.
    tick(*tracker, imageState(1, {targetState("A", 1), targetState("B", 2)}));
    tick(*tracker, imageState(2, {targetState("A", 1), targetState("B", 2)}));
    log.take();

    runOnOwnThread([&] {
        Gate inLost;
        Gate tickDone;
        // Only the first loss blocks. This holds the app thread in the middle of its report while
        // the tick runs.
        bool first = true;
        // The first loss opens `inLost` and then waits for `tickDone`, so the tick below runs
        // while the disable's report is in progress.
        observer->onLost = [&](ImageTarget&) {
            if (std::exchange(first, false)) {
                inLost.open();
                tickDone.wait();
            }
        };
        std::thread::id appThread;
        std::thread app([&] {
            appThread = std::this_thread::get_id();
            tracker->setEnabled(false);
        });
        // Waits until the app thread is inside its first loss report before ticking.
        inLost.wait();
        // The app's report runs: this tick reports nothing and leaves the tracked list alone.
        EXPECT_EQ(tick(*tracker, imageState(3, {targetState("A", 1)})), (Names{"A", "B"}));
        tickDone.open();
        app.join();
        // The last event (forceDisabled) was logged on the app thread, so the disable reported
        // from its own copy of the targets, not through the tick.
        EXPECT_EQ(log.lastThread(), appThread);
    });
    observer->onLost = nullptr;
    // There is no "begin 3": the tick that met the running report skipped its frame entirely.
    EXPECT_EQ(log.take(), (Events{"datasetState off", "begin -1", "lost B", "lost A", "forceDisabled"}));

    tracker->setEnabled(true);
    tick(*tracker, imageState(4, {targetState("A", 1)}));
    // The targets lost by the disable are new again after re-enabling.
    EXPECT_EQ(log.take(), (Events{"datasetState on", "begin 4", "recognized A"}));
}

TEST_F(ImageTrackerThreadsTest, ADisableOnAnotherThreadDuringATickIsReportedByThatTick) {
    const auto tracker = pairedTracker();
    observer->onRecognized = [&](ImageTarget&) {
        // The disable runs on another thread and is joined from inside the tick's report. It must
        // return without waiting for the tick, and its report is left for that tick to deliver.
        std::thread app([&] { tracker->setEnabled(false); });
        app.join();
    };
    runOnOwnThread([&] { EXPECT_EQ(tick(*tracker, imageState(1, {targetState("A", 1)})), Names{}); });
    EXPECT_EQ(log.take(),
              (Events{"begin 1", "recognized A", "datasetState off", "begin -1", "lost A", "forceDisabled"}));
}

// Every target the app was told of is lost exactly once before it is recognized again, and a
// tracked report comes only between the two, whichever thread reported and however the
// disables fell between the ticks.
TEST_F(ImageTrackerThreadsTest, TicksAppCallsAndSourceNoticesRunTogether) {
    // Enough rounds on every thread for disables, notices and ticks to interleave many times.
    constexpr int kTicks = 400;
    constexpr int kAppRounds = 400;
    constexpr int kNotices = 100;
    const auto resource = localResource("notices");
    const auto service = cloudService();
    auto tracker = std::make_unique<ImageTrackerInternal>(service, configuration(), observer);
    std::atomic<int> relationReports{0};
    observer->onRecognized = [&relationReports](ImageTarget& target) {
        target.setDistanceToTargetChangedHandler(
            [&relationReports](int, ImageTarget&, ImageTarget&) { ++relationReports; });
    };
    std::atomic<int> creations{0};
    // Dataset creations alternate between success and failure. Even calls succeed, so 50 of the
    // 100 resource notices fail.
    module.answerAtOnce = [&creations] {
        return creations.fetch_add(1) % 2 == 0 ? CallStatus::Success()
                                               : CallStatus::Failure(Error(7, "com.test", "no dataset"));
    };
    std::atomic<int> streams{0};
    // Stream answers alternate between a conflict and no conflict. Without a solver, a conflict
    // keeps the current target and still finishes.
    module.streamResult = [&] {
        return streams.fetch_add(1) % 2 == 0 ? RecordingImageModule::StreamResult::SuccessCallValue(module.conflict())
                                             : RecordingImageModule::StreamResult::SuccessCallValue(nullptr);
    };
    tracker->setHandlers(module.handlers());
    std::atomic<int> extendedChanges{0};
    // Registration reports once, and every app round switches between {A} and {B, C}. This makes
    // the count exceed kAppRounds.
    tracker->getParameters().addExtendedTargetsChangedHandler(
        1, [&extendedChanges](const std::set<std::string>&, const std::set<std::string>&) { ++extendedChanges; });
    // Registered by hand so the resource's notices reach a tracker whose source is the cloud
    // service.
    resource->addObserver(*tracker);

    // A cycle of four frames in which targets come, go and move, so recognized, tracked, lost and
    // relation reports all occur.
    const std::vector<std::vector<ImageTargetState>> frames = {
        {targetState("A", 1, 0.0f), targetState("B", 2, 1.0f)},
        {targetState("A", 1, 0.1f)},
        {targetState("B", 2, 1.2f), targetState("C", 3, 2.0f)},
        {targetState("A", 1, 0.0f), targetState("B", 2, 1.0f), targetState("C", 3, 2.5f)},
    };
    std::atomic<bool> appDone{false};
    // Touched only by the update thread and read after it is joined.
    size_t readTargets = 0;
    std::thread update([&] {
        // Ticks go on until a few have run after the app's last call, which no report of the
        // app's thread can skip.
        int ticksAfterApp = 0;
        // Runs at least kTicks ticks, and keeps going until 8 ticks have counted after the app set
        // `appDone`.
        for (int i = 0; i < kTicks || ticksAfterApp < 8; ++i) {
            ticksAfterApp += appDone.load() ? 1 : 0;
            ovrix::sdk::Matrix4 view;
            // Read after the tick, as the computer-vision service reads the list it gets back.
            for (const ImageTargetInternal& target :
                 tracker->processState(imageState(i + 1, frames[static_cast<size_t>(i) % frames.size()]), view,
                                       {0.0f, ovrix::sdk::CameraPosition::Back})) {
                readTargets += target.getName().size();
            }
        }
    });
    std::thread app([&] {
        for (int i = 0; i < kAppRounds; ++i) {
            // Disables on every third round (i = 0, 3, 6, …) and enables otherwise, so disables
            // fall at many points between ticks.
            tracker->setEnabled(i % 3 != 0);
            tracker->setDistanceChangedThreshold(static_cast<unsigned>(i % 20));
            tracker->setRotationChangedThreshold(0.5f * static_cast<float>(i % 4));
            tracker->setTranslationChangedThreshold(0.01f * static_cast<float>(i % 3));
            tracker->setExtendedTargets(i % 2 == 0 ? std::set<std::string>{"A"} : std::set<std::string>{"B", "C"});
            static_cast<void>(tracker->isExtendedTrackingActive());
            static_cast<void>(tracker->isEnabled());
        }
        tracker->setEnabled(true);
        appDone.store(true);
    });
    std::thread resourceThread([&] {
        for (int i = 0; i < kNotices; ++i) {
            // Sends the initialized notice to each observer of the resource from its own thread.
            resource->iterateObservers([&](TargetCollectionResourceInternalObservable* listed) {
                listed->targetCollectionResourceInitialized(*resource);
            });
        }
    });
    std::thread session([&] {
        for (int i = 0; i < kNotices; ++i) {
            deliver(*service);
        }
    });
    update.join();
    app.join();
    resourceThread.join();
    session.join();
    resource->removeObserver(*tracker);

    // A final empty tick loses whatever is still shown. Every shown target must then end up
    // reported lost.
    tick(*tracker, imageState(-2, {}));
    std::map<std::string, bool> shown;
    // Each event is read as a kind and a name. A name must move from recognized to lost, with
    // tracked reports only in between. Other kinds are ignored.
    for (const std::string& event : log.events()) {
        const size_t space = event.find(' ');
        const std::string kind = event.substr(0, space);
        const std::string name = space == std::string::npos ? "" : event.substr(space + 1);
        if (kind == "recognized") {
            EXPECT_FALSE(shown[name]) << name << " recognized twice without a loss";
            shown[name] = true;
        } else if (kind == "tracked") {
            EXPECT_TRUE(shown[name]) << name << " tracked while not shown";
        } else if (kind == "lost") {
            EXPECT_TRUE(shown[name]) << name << " lost while not shown";
            shown[name] = false;
        }
    }
    for (const auto& entry : shown) {
        EXPECT_FALSE(entry.second) << entry.first << " never reported lost";
    }
    // The resource was never loaded: its path is empty.
    EXPECT_EQ(log.count("createDataset "), static_cast<size_t>(kNotices));
    EXPECT_EQ(log.count("createFromStream T"), static_cast<size_t>(kNotices));
    // The 100 cloud notices each finish, plus the 50 dataset creations that succeed: 150 in all.
    EXPECT_EQ(log.count("finished"), static_cast<size_t>(kNotices + kNotices / 2));
    // The 50 odd-numbered creations fail, each reported as extraction failure 6002 over error 7.
    EXPECT_EQ(log.count(describeFailure(Error(6002, "com.ovrix.image_tracker",
                                              "The associated image target collection failed extraction",
                                              std::make_unique<Error>(7, "com.test", "no dataset")))),
              static_cast<size_t>(kNotices / 2));
    EXPECT_GT(readTargets, 0u);
    EXPECT_GT(extendedChanges.load(), kAppRounds);
    tracker.reset();
}

// The destroying thread leaves the service's observers before it takes the tracking-data lock:
// a notice that holds the observers' lock and has yet to reach the tracker finishes first.
TEST_F(ImageTrackerThreadsTest, DestructionDuringACloudNoticeEndsAfterTheNotice) {
    // Registered before the tracker is paired, so it receives each notice before the tracker does.
    RecordingCloudObserver earlier;
    const auto service = cloudService();
    service->addObserver(earlier);
    auto tracker = std::make_unique<ImageTrackerInternal>(service, configuration(), observer);
    tracker->setHandlers(module.handlers());
    tick(*tracker, imageState(1, {targetState("A", 1)}));
    tick(*tracker, imageState(2, {targetState("A", 1)}));
    log.take();

    Gate inNotice;
    Gate destroying;
    // Blocks inside the notice while the service's observer lock is held, before the notice
    // reaches the tracker.
    earlier.onReceived([&](CloudRecognitionServiceInternal&) {
        inNotice.open();
        destroying.wait();
    });
    std::thread sessionThread([&] { deliver(*service); });
    inNotice.wait();
    runOnOwnThread(
        [&] {
            // Releases the blocked notice just before destruction begins. The notice's
            // createFromStream and finished must therefore come before the destruction's begin -1
            // and loss.
            destroying.open();
            tracker.reset();
        },
        std::chrono::seconds(2));
    sessionThread.join();
    EXPECT_EQ(log.take(), (Events{"createFromStream T", "finished", "begin -1", "lost A"}));
    // The recorder is removed before it goes out of scope while the service may still exist.
    service->removeObserver(earlier);
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
