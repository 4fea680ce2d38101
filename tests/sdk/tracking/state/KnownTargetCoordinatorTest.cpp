/*
 * Tests KnownTargetCoordinator with a minimal target type that compares and sorts by name and
 * counts the tracking-data updates it receives. Each processTargets call sorts the frame's targets
 * into new (not seen in the last frame), tracked (seen before and again now, refreshed with this
 * frame's data) and lost (seen before, missing now). The tests check the order of each list,
 * duplicate names within one frame, and which data each target carries.
 */
#include "sdk/tracking/state/KnownTargetCoordinator.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

// A target known by its name, carrying one frame's datum.
struct Named {
    // The only field that equality and ordering look at.
    std::string name;
    int datum = 0;
    // Lets a test see how many times a kept target was refreshed; the coordinator must call
    // updateTrackingData once per frame.
    int updates = 0;

    // Comparing by name alone makes a target of the next frame match its known target even when
    // the datum differs.
    bool operator==(const Named& other) const { return name == other.name; }
    bool operator<(const Named& other) const { return name < other.name; }
    void updateTrackingData(const Named& newer) {
        datum = newer.datum;
        ++updates;
    }
};

// Every target of the built frame carries the same datum.
std::list<Named> frame(const std::vector<std::string>& names, int datum = 0) {
    std::list<Named> targets;
    for (const std::string& name : names) {
        targets.push_back({name, datum});
    }
    return targets;
}

std::vector<std::string> names(const std::list<Named>& targets) {
    std::vector<std::string> result;
    for (const Named& target : targets) {
        result.push_back(target.name);
    }
    return result;
}

using Names = std::vector<std::string>;

// Each row holds a frame's names and the expected new, tracked and lost lists. A target is new in
// its first frame, tracked while it stays and lost once, in the frame it vanishes. After that it
// appears nowhere, as the empty last step shows.
TEST(KnownTargetCoordinator, TargetsAreNewThenTrackedThenLost) {
    struct Step {
        Names current;
        Names added;
        Names tracked;
        Names lost;
    };
    KnownTargetCoordinator<Named> known;
    for (const Step& step : {Step{{"A"}, {"A"}, {}, {}}, Step{{"A", "B"}, {"B"}, {"A"}, {}},
                             Step{{"B"}, {}, {"B"}, {"A"}}, Step{{}, {}, {}, {"B"}}, Step{{}, {}, {}, {}}}) {
        known.processTargets(frame(step.current));
        EXPECT_EQ(names(known.getNewTargets()), step.added);
        EXPECT_EQ(names(known.getTrackedTargets()), step.tracked);
        EXPECT_EQ(names(known.getLostTargets()), step.lost);
    }
}

// After the second frame the tracked list keeps B and D, and the new list holds A, C and E in
// input order. Once all five are tracked they are sorted by name, whatever order the frame lists
// them in.
TEST(KnownTargetCoordinator, NewTargetsJoinTheTrackedOnesInOrder) {
    KnownTargetCoordinator<Named> known;
    known.processTargets(frame({"B", "D"}));
    known.processTargets(frame({"A", "D", "C", "B", "E"}));
    EXPECT_EQ(names(known.getTrackedTargets()), (Names{"B", "D"}));
    EXPECT_EQ(names(known.getNewTargets()), (Names{"A", "C", "E"}));
    known.processTargets(frame({"E", "D", "C", "B", "A"}));
    EXPECT_EQ(names(known.getTrackedTargets()), (Names{"A", "B", "C", "D", "E"}));
}

// Tracked A, B, C become lost C, A: targets lost in the same frame come back in reverse tracked
// order.
TEST(KnownTargetCoordinator, TargetsLostTogetherComeInReverseTrackedOrder) {
    KnownTargetCoordinator<Named> known;
    known.processTargets(frame({"A", "B", "C"}));
    known.processTargets(frame({"A", "B", "C"}));
    known.processTargets(frame({"B"}));
    EXPECT_EQ(names(known.getLostTargets()), (Names{"C", "A"}));
    EXPECT_EQ(names(known.getTrackedTargets()), (Names{"B"}));
}

// A second A in one frame is not merged with the first. Both are new, and the next frame's single
// A updates only the first, so the second is neither refreshed nor lost.
TEST(KnownTargetCoordinator, TwoEqualTargetsOfOneFrameAreBothNew) {
    KnownTargetCoordinator<Named> known;
    known.processTargets(frame({"A", "A"}));
    EXPECT_EQ(names(known.getNewTargets()), (Names{"A", "A"}));
    // Both join the tracked list; the next frame's single A updates the first and keeps both.
    known.processTargets(frame({"A"}, 5));
    ASSERT_EQ(known.getTrackedTargets().size(), 2u);
    EXPECT_EQ(known.getTrackedTargets().front().datum, 5);
    EXPECT_EQ(known.getTrackedTargets().back().updates, 0);
    EXPECT_TRUE(known.getLostTargets().empty());
}

// A and B, tracked from the first frame, each receive datum 2 exactly once, even though the frame
// lists them in another order. C is new, so it is the frame's own copy with 0 updates.
TEST(KnownTargetCoordinator, EachTrackedTargetTakesThisFramesDataOnce) {
    KnownTargetCoordinator<Named> known;
    known.processTargets(frame({"A", "B"}, 1));
    known.processTargets(frame({"B", "A", "C"}, 2));
    for (const Named& target : known.getTrackedTargets()) {
        EXPECT_EQ(target.datum, 2) << target.name;
        EXPECT_EQ(target.updates, 1) << target.name;
    }
    EXPECT_EQ(known.getNewTargets().front().updates, 0) << "a new target is this frame's copy";
    // A and B drop out here and keep datum 2, while C, now tracked, takes datum 3.
    known.processTargets(frame({"C"}, 3));
    for (const Named& target : known.getLostTargets()) {
        EXPECT_EQ(target.datum, 2) << target.name << " keeps its last frame's data";
    }
    EXPECT_EQ(known.getTrackedTargets().front().datum, 3);
}

}  // namespace
}  // namespace ovrix::universal_sdk
