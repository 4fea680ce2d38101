// The tracker time budget: no limit, the estimate of a kind never measured, the mean of the last
// runs, strict refusal at equality, the rings of five, and the step times.
#include "engine/service/TimingManager.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace keldra {
namespace {

// With no budget set, no limit applies, so even a 1e6 ms elapsed time is allowed.
TEST(TimingManagerTest, WithoutALimitEveryTrackerRunsAndNoRingIsMade) {
    TimingManager timing;
    timing.addTrackerTiming(TrackerType::Object, 500.0f);
    EXPECT_TRUE(timing.canRunTracker(TrackerType::ImageTarget, 1e6));
    EXPECT_TRUE(timing.canRunTracker(TrackerType::Object, 1e6));
    EXPECT_TRUE(timing.canRunTracker(TrackerType::RecognizedMap));
    // Asking about a kind never measured does not create a ring for it when there is no limit.
    EXPECT_EQ(timing.trackerTimings.count(TrackerType::ImageTarget), 0u);
    EXPECT_EQ(timing.trackerTimings.count(TrackerType::RecognizedMap), 0u);
}

TEST(TimingManagerTest, ATrackerRunsWhileTheBudgetExceedsItsEstimatePlusTheStepsTime) {
    struct Case {
        const char* name;
        float budget;
        std::initializer_list<float> runs;  // of the kind, oldest first
        double elapsed;
        bool allowed;
    };
    // Each case is allowed only if budget > estimate + elapsed, strictly. Unmeasured kinds count
    // as 15 ms: 15 + 4 = 19 < 20 passes, while 15 + 5 = 20 fails. Runs of 3, 5 and 4 average 4: 4
    // + 15.9 = 19.9 passes and 4 + 16 = 20 fails. A zero budget is a limit, not the absence of
    // one.
    const Case cases[] = {
        {"unmeasured (15 ms), 4 ms gone", 20.0f, {}, 4.0, true},
        {"unmeasured (15 ms), 6 ms gone", 20.0f, {}, 6.0, false},
        {"unmeasured (15 ms), exactly 5 ms gone", 20.0f, {}, 5.0, false},
        {"runs 3, 5, 4: budget 4", 4.0f, {3.0f, 5.0f, 4.0f}, 0.0, false},
        {"runs 3, 5, 4: budget 5", 5.0f, {3.0f, 5.0f, 4.0f}, 0.0, true},
        {"runs 3, 5, 4: budget 20, 15.9 ms gone", 20.0f, {3.0f, 5.0f, 4.0f}, 15.9, true},
        {"runs 3, 5, 4: budget 20, 16 ms gone", 20.0f, {3.0f, 5.0f, 4.0f}, 16.0, false},
        {"a zero budget", 0.0f, {}, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimingManager timing;
        timing.budget = c.budget;
        for (float run : c.runs) {
            timing.addTrackerTiming(TrackerType::ImageTarget, run);
        }
        // Runs of another kind do not count.
        timing.addTrackerTiming(TrackerType::InitializedMap, 0.5f);
        EXPECT_EQ(timing.canRunTracker(TrackerType::ImageTarget, c.elapsed), c.allowed);
        // Under a limit, the check leaves a ring for the kind even when it has no runs.
        EXPECT_EQ(timing.trackerTimings.count(TrackerType::ImageTarget), 1u);
    }
}

TEST(TimingManagerTest, TheStepsOwnTimeCountsAgainstTheBudget) {
    TimingManager timing;
    // Without an elapsed argument, the time since startFrame counts. Even a near-zero time makes
    // the sum 15 + elapsed reach a 15 ms budget.
    timing.startFrame();
    timing.budget = 1e9f;
    EXPECT_TRUE(timing.canRunTracker(TrackerType::ExternalPose));
    timing.budget = 15.0f;  // the estimate alone takes it all
    EXPECT_FALSE(timing.canRunTracker(TrackerType::ExternalPose));
}

TEST(TimingManagerTest, TheSixthRunOrStepReplacesTheOldest) {
    TimingManager timing;
    for (float run : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) {
        timing.addTrackerTiming(TrackerType::RecognizedMap, run);
    }
    const RingBuffer& ring = timing.trackerTimings.at(TrackerType::RecognizedMap);
    // The ring holds five slots and `index` names the next slot to write. The sixth run wraps
    // around, overwrites slot 0 and moves the index to 1. The mean of 6, 2, 3, 4 and 5 is 4.
    EXPECT_EQ(ring.values, (std::array<float, 5>{6.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
    EXPECT_EQ(ring.index, 1);
    timing.budget = 5.0f;  // mean 4
    EXPECT_TRUE(timing.canRunTracker(TrackerType::RecognizedMap, 0.9));
    EXPECT_FALSE(timing.canRunTracker(TrackerType::RecognizedMap, 1.0));

    for (int step = 0; step < 6; ++step) {
        timing.startFrame();
        timing.endFrame();
    }
    // Six startFrame/endFrame pairs wrap the five-slot step ring the same way, leaving stepIndex
    // at 1.
    EXPECT_EQ(timing.stepIndex, 1);
    for (float duration : timing.recentStepTimes) {
        EXPECT_GE(duration, 0.0f);
    }
}

}  // namespace
}  // namespace keldra
