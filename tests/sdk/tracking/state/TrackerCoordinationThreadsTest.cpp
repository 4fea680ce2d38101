// The app's thread switches trackers through the coordination (under the lock the
// computer-vision service holds for it) while the update thread reads their states and sorts
// its frames' targets: the enabled flag is the one value the two threads share.
#include "sdk/tracking/state/KnownTargetCoordinator.h"
#include "sdk/tracking/state/TrackerCoordinator.h"

#include "tests/sdk/tracking/support/ScriptedCoordination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace ovrix::sdk::test {
namespace {

struct Named {
    std::string name;
    int frame = 0;

    bool operator==(const Named& other) const { return name == other.name; }
    bool operator<(const Named& other) const { return name < other.name; }
    void updateTrackingData(const Named& newer) { frame = newer.frame; }
};

TEST(TrackerCoordinationThreads, TheUpdateThreadReadsStatesTheAppThreadSwitches) {
    constexpr int kToggles = 2000;
    constexpr int kMinimumFrames = 200;
    ScriptedTrackingPlugin plugin("com.ovrix.test", true, true);
    ScriptedTrackingModule module(false);  // one active tracker at a time
    ScriptedTracker first;
    ScriptedTracker second;
    Coordinator coordinator;
    std::mutex kindLock;
    {
        const std::lock_guard<std::mutex> lock(kindLock);
        Entry a{&first, &module, &plugin};
        Entry b{&second, &module, &plugin};
        coordinator.addTracker(a);
        coordinator.addTracker(b);
    }

    std::atomic<bool> appDone{false};
    int frames = 0;
    universal_sdk::KnownTargetCoordinator<Named> known;
    std::thread update([&] {
        // The last frame starts after the app thread is done, so it sees the final states.
        for (bool done = false; !(done && frames >= kMinimumFrames);) {
            done = appDone.load();
            std::list<Named> current;
            if (first.isEnabledInternal()) {
                current.push_back({"first", frames});
            }
            if (second.isEnabledInternal()) {
                current.push_back({"second", frames});
            }
            known.processTargets(std::move(current));
            ++frames;
        }
    });
    std::thread app([&] {
        for (int i = 0; i < kToggles; ++i) {
            const std::lock_guard<std::mutex> lock(kindLock);
            ScriptedTracker& tracker = (i % 2 == 0) ? first : second;
            tracker.setEnabledInternal(!tracker.isEnabledInternal());
        }
        appDone.store(true);
    });
    app.join();
    update.join();

    // The module takes one active tracker at a time: enabling the first while the second runs
    // disables both, and the second, enabled alone, stays. The last toggle enabled the second.
    EXPECT_FALSE(first.isEnabledInternal());
    EXPECT_TRUE(second.isEnabledInternal());
    EXPECT_GE(frames, kMinimumFrames);
    const std::list<Named>& seen =
        known.getTrackedTargets().empty() ? known.getNewTargets() : known.getTrackedTargets();
    ASSERT_EQ(known.getTrackedTargets().size() + known.getNewTargets().size(), 1u);
    EXPECT_EQ(seen.front().name, "second");
}

}  // namespace
}  // namespace ovrix::sdk::test
