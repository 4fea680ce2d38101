/*
 * Exercises SDTrackingPointManager on small maps built with SceneMap, where keyframes are placed
 * at chosen poses and observe points with given level, descriptor fill and orientation. Each test
 * fills the map first, then builds a manager on scene.map and calls updateLocalTrackingPoints with
 * a camera pose before reading localKeyFrames, localTrackingPoints or getTrackingPointForMapPoint.
 * The tests cover which keyframes form the local set and which values a tracking point copies from
 * its map point. They also cover when a second update rebuilds the list and when it leaves
 * everything as it was, and what resetAllTrackingPoints clears. Keyframe sets are compared by the
 * address of their shared data, so two KeyFrame handles to the same keyframe count as one.
 */
#include "engine/slam_tracking/SDTrackingPointManager.h"

#include "engine/map/Map.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace keldra {
namespace {

using test::cameraAt;
using test::SceneMap;

TooN::Vector<3, float> v3(float x, float y, float z) {
    return TooN::makeVector(x, y, z);
}

// The local keyframes as a set of payloads.
std::set<const void*> localPayloads(const SDTrackingPointManager& manager) {
    // Keyed by the shared data pointer and collected in a std::set, so the comparison ignores the
    // order of localKeyFrames and any duplicate handles.
    std::set<const void*> payloads;
    for (const KeyFrame& keyFrame : manager.localKeyFrames) {
        payloads.insert(keyFrame.getSharedData().get());
    }
    return payloads;
}

std::set<const void*> payloadsOf(const std::vector<KeyFrame>& keyFrames) {
    std::set<const void*> payloads;
    for (const KeyFrame& keyFrame : keyFrames) {
        payloads.insert(keyFrame.getSharedData().get());
    }
    return payloads;
}

// Keyframes one unit apart along x, all looking along +z at a wall of points 4 units away.
struct Corridor : SceneMap {
    // Keyframe i sits at x = i, so its distance from a camera at x is |i - x|; a camera at 0 ranks
    // the keyframes 0, 1, 2 and so on.
    explicit Corridor(int count) {
        for (int i = 0; i < count; ++i) {
            addKeyFrame(cameraAt(v3(static_cast<float>(i), 0.0f, 0.0f)));
        }
    }
    // A camera at x (the corridor's keyframes rank by their distance from it).
    static TooN::SE3<float> at(float x) { return cameraAt(v3(x, 0.0f, 0.0f)); }
};

TEST(SDTrackingPointManager, APointSeenByThreeKeyFramesIsListedOnceWithOneDescriptorPerKeyFrame) {
    SceneMap scene;
    struct View {
        TooN::Vector<3, float> centre;
        TooN::Vector<3, float> rotation;
        int level;
        unsigned char fill;
        float orientation;
    };
    // Each view has its own level (0, 1, 2), which lets the loop below find the descriptor record
    // of each view by level alone; the other fields differ so that a mix-up between views would
    // show.
    const std::vector<View> views{{v3(0.0f, 0.0f, 0.0f), v3(0.0f, 0.0f, 0.0f), 0, 11, 10.0f},
                                  {v3(0.5f, -0.2f, 0.1f), v3(0.05f, -0.1f, 0.02f), 1, 22, 20.0f},
                                  {v3(-0.4f, 0.3f, -0.2f), v3(-0.03f, 0.08f, 0.3f), 2, 33, 30.0f}};
    // The last two arguments are the point's level and response, as the next test reads them back
    // as sceneLevel and interestPoint.response.
    const MapPoint point = scene.addPoint(v3(0.1f, 0.2f, 4.0f), 1, 2.0f);
    for (const View& view : views) {
        scene.observe(scene.addKeyFrame(cameraAt(view.centre, view.rotation)), point, view.level, view.fill,
                      view.orientation);
    }
    SDTrackingPointManager manager(scene.map);
    // With only three keyframes near the origin, the identity pose takes all of them into the
    // local set.
    manager.updateLocalTrackingPoints(TooN::SE3<float>());

    ASSERT_EQ(manager.localTrackingPoints.size(), 1u);
    const std::shared_ptr<SDTrackingPoint> tracked = manager.localTrackingPoints.front();
    EXPECT_EQ(manager.getTrackingPointForMapPoint(point), tracked);
    {
        const auto descriptors = tracked->measDescriptors();
        ASSERT_EQ(descriptors->size(), 3u);
        for (const View& view : views) {
            const auto record = std::find_if(descriptors->begin(), descriptors->end(),
                                             [&](const DescriptorWithWorldPos& d) { return d.level == view.level; });
            ASSERT_NE(record, descriptors->end()) << view.level;
            // The observing camera's centre and its world-from-camera rotation, ln(R^T) = -r.
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(record->cameraCentre[i], view.centre[i], 1e-5) << view.level;
                EXPECT_NEAR(record->cameraRotation[i], -view.rotation[i], 1e-5) << view.level;
            }
            // The descriptor is 32 bytes, each equal to the view's fill value.
            EXPECT_EQ(record->descriptor, std::vector<unsigned char>(32, view.fill));
            EXPECT_EQ(record->orientation, view.orientation);
        }
    }

    // A fourth keyframe nearby changes the set: the list is rebuilt with fresh descriptors, not
    // added to the old ones.
    scene.observe(scene.addKeyFrame(cameraAt(v3(0.2f, 0.0f, 0.0f))), point, 3, 44, 40.0f);
    // The tracking point object survives the rebuild (same shared_ptr), and it holds 4 descriptors
    // rather than 3 + 4 = 7.
    manager.updateLocalTrackingPoints(TooN::SE3<float>());
    ASSERT_EQ(manager.localTrackingPoints.size(), 1u);
    EXPECT_EQ(manager.localTrackingPoints.front(), tracked);
    EXPECT_EQ(tracked->measDescriptors()->size(), 4u);
}

TEST(SDTrackingPointManager, ANewPointTakesTheMapPointsValuesWhichOnlyAResetRefreshes) {
    SceneMap scene;
    const KeyFrame first = scene.addKeyFrame(TooN::SE3<float>());
    MapPoint point = scene.addPoint(v3(0.0f, 0.0f, 3.0f), 2, 5.0f);
    point->normal = v3(0.0f, 0.0f, -1.0f);
    // Cleared so that the flag's later change to true shows up in the tracking point after a
    // rebuild.
    point->isInitialized = false;
    scene.observe(first, point);
    SDTrackingPointManager manager(scene.map);
    manager.updateLocalTrackingPoints(TooN::SE3<float>());
    const std::shared_ptr<SDTrackingPoint> tracked = manager.getTrackingPointForMapPoint(point);
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(tracked->sceneLevel, 2);
    EXPECT_EQ(tracked->interestPoint.response, 5.0);
    EXPECT_EQ(tracked->normal, v3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(tracked->worldPos, v3(0.0f, 0.0f, 3.0f));
    EXPECT_FALSE(tracked->isMapPointInitialized());
    // The focal matrix of the keyframe's lens model.
    EXPECT_EQ(tracked->camDerivs(0, 0), 500.0f);
    EXPECT_EQ(tracked->camDerivs(1, 1), 500.0f);
    EXPECT_EQ(tracked->camDerivs(0, 1), 0.0f);
    EXPECT_EQ(tracked->camDerivs(1, 0), 0.0f);

    // The map point changes; a rebuild takes its position and flag but keeps level and response.
    point.initialize(1, 7.0f);
    point.setWorldPos(v3(0.5f, 0.0f, 3.0f));
    point->isInitialized = true;
    // A new keyframe is needed: a rebuild only happens when the local keyframe set changes, as
    // AnUnchangedKeyFrameSetChangesNothing shows.
    scene.observe(scene.addKeyFrame(cameraAt(v3(0.3f, 0.0f, 0.0f))), point);
    manager.updateLocalTrackingPoints(TooN::SE3<float>());
    EXPECT_EQ(tracked->worldPos, v3(0.5f, 0.0f, 3.0f));
    EXPECT_TRUE(tracked->isMapPointInitialized());
    EXPECT_EQ(tracked->sceneLevel, 2);
    EXPECT_EQ(tracked->interestPoint.response, 5.0);

    // The reset clears the tracking state and takes level and response again; strength,
    // position and descriptors stay.
    tracked->inlierCount = 4;
    tracked->outlierCount = 2;
    tracked->covError = TooN::makeVector(1.0f, 2.0f);
    tracked->isInlier = true;
    tracked->found = true;
    tracked->usePatchViewpoint = true;
    tracked->isKLTTracked = true;
    tracked->scoreCloseToBoundary = 0.5;
    tracked->scoreTrackingCount = 0.5;
    tracked->scoreTracking = 0.5;
    tracked->scoreDistribution = 0.5;
    tracked->scoreReprojError = 0.5;
    tracked->trackingCount = 9;
    tracked->trackingRegressionCount = 3;
    tracked->trackingConfidence = 0.5;
    // Saved so the test can show that the reset leaves scoreStrength alone.
    const double strength = tracked->scoreStrength;
    manager.resetAllTrackingPoints();
    EXPECT_EQ(tracked->inlierCount, 0);
    EXPECT_EQ(tracked->outlierCount, 0);
    EXPECT_EQ(tracked->covError, TooN::makeVector(0.0f, 0.0f));
    EXPECT_FALSE(tracked->isInlier);
    EXPECT_FALSE(tracked->found);
    EXPECT_FALSE(tracked->usePatchViewpoint);
    EXPECT_FALSE(tracked->isKLTTracked);
    for (const double score : {tracked->scoreCloseToBoundary, tracked->scoreTrackingCount, tracked->scoreTracking,
                               tracked->scoreDistribution, tracked->scoreReprojError, tracked->trackingConfidence}) {
        EXPECT_EQ(score, 0.0);
    }
    EXPECT_EQ(tracked->trackingCount, 0);
    EXPECT_EQ(tracked->trackingRegressionCount, 0);
    EXPECT_EQ(tracked->sceneLevel, 1);
    EXPECT_EQ(tracked->interestPoint.response, 7.0);
    EXPECT_EQ(tracked->scoreStrength, strength);
    EXPECT_EQ(tracked->worldPos, v3(0.5f, 0.0f, 3.0f));
    // Two descriptors, one from each keyframe that observes the point.
    EXPECT_EQ(tracked->measDescriptors()->size(), 2u);
}

// Worked example: responses 2, 4 and 8 give 2/8 = 0.25, 4/8 = 0.5 and 8/8 = 1.
TEST(SDTrackingPointManager, StrengthIsTheKeptResponseOverTheLargestResponseOfTheMap) {
    struct Case {
        const char* name;
        std::vector<float> responses;
        std::vector<double> strengths;
    };
    const std::vector<Case> cases{
        {"graded", {2.0f, 4.0f, 8.0f}, {0.25, 0.5, 1.0}},
        // The division uses the smallest normal float: no point is strong.
        {"all zero", {0.0f, 0.0f, 0.0f}, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneMap scene;
        const KeyFrame keyFrame = scene.addKeyFrame(TooN::SE3<float>());
        for (std::size_t i = 0; i < c.responses.size(); ++i) {
            // Points are 0.1 apart in x, so each one is distinct; all are seen by the single
            // keyframe.
            scene.observe(keyFrame, scene.addPoint(v3(0.1f * static_cast<float>(i), 0.0f, 2.0f), 0, c.responses[i]));
        }
        SDTrackingPointManager manager(scene.map);
        manager.updateLocalTrackingPoints(TooN::SE3<float>());
        ASSERT_EQ(manager.localTrackingPoints.size(), c.responses.size());
        for (std::size_t i = 0; i < c.responses.size(); ++i) {
            EXPECT_EQ(manager.getTrackingPointForMapPoint(scene.points[i])->scoreStrength, c.strengths[i]) << i;
        }
    }

    // A point's response grows in the map: the rebuild divides the kept responses by it.
    SceneMap scene;
    const KeyFrame keyFrame = scene.addKeyFrame(TooN::SE3<float>());
    for (const float response : {2.0f, 4.0f}) {
        scene.observe(keyFrame, scene.addPoint(v3(response, 0.0f, 2.0f), 0, response));
    }
    SDTrackingPointManager manager(scene.map);
    manager.updateLocalTrackingPoints(TooN::SE3<float>());
    // Point 1's response in the map rises to 16, and a new keyframe observing point 0 changes the
    // set so that the next update rebuilds. The kept responses 2 and 4 are then divided by the new
    // largest, 16, giving 0.125 and 0.25.
    scene.points[1].initialize(0, 16.0f);
    scene.observe(scene.addKeyFrame(cameraAt(v3(0.1f, 0.0f, 0.0f))), scene.points[0]);
    manager.updateLocalTrackingPoints(TooN::SE3<float>());
    EXPECT_EQ(manager.getTrackingPointForMapPoint(scene.points[0])->scoreStrength, 0.125);
    EXPECT_EQ(manager.getTrackingPointForMapPoint(scene.points[1])->scoreStrength, 0.25);
}

// Each keyframe sees its own single point, so the number of local tracking points equals the
// number of local keyframes. trackMode 0 and 2 give 5 neighbours, and trackMode 11 gives 10.
TEST(SDTrackingPointManager, TheNeighbourhoodIsTheClosestKeyFramesWithoutInliers) {
    Corridor corridor(12);
    for (const KeyFrame& keyFrame : corridor.keyFrames) {
        corridor.observe(keyFrame, corridor.addPoint(v3(0.0f, 0.0f, 4.0f)));
    }
    struct Case {
        int trackMode;
        std::size_t neighbours;
    };
    for (const Case c : {Case{0, 5}, Case{2, 5}, Case{11, 10}}) {
        SCOPED_TRACE(c.trackMode);
        // A fresh manager for each case, so no point has an inlier vote that could add keyframes
        // beyond the closest ones.
        SDTrackingPointManager manager(corridor.map);
        manager.trackMode = c.trackMode;
        manager.updateLocalTrackingPoints(Corridor::at(0.0f));
        const std::vector<KeyFrame> closest = corridor.map.getClosestKeyFrames(Corridor::at(0.0f), c.neighbours);
        EXPECT_EQ(localPayloads(manager), payloadsOf(closest));
        EXPECT_EQ(manager.localKeyFrames.size(), c.neighbours);
        EXPECT_EQ(manager.localTrackingPoints.size(), c.neighbours);
    }
}

TEST(SDTrackingPointManager, AnUnchangedKeyFrameSetChangesNothing) {
    Corridor corridor(3);
    const MapPoint point = corridor.addPoint(v3(0.0f, 0.0f, 4.0f));
    for (const KeyFrame& keyFrame : corridor.keyFrames) {
        corridor.observe(keyFrame, point);
    }
    SDTrackingPointManager manager(corridor.map);
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    const std::shared_ptr<SDTrackingPoint> tracked = manager.localTrackingPoints.front();
    // Values a rebuild would overwrite, planted so that a rebuild would show.
    tracked->worldPos = v3(9.0f, 9.0f, 9.0f);
    tracked->scoreStrength = 0.5;
    // The list's buffer address; it is the same only if the vector was neither replaced nor
    // reallocated.
    const std::shared_ptr<SDTrackingPoint>* listData = manager.localTrackingPoints.data();
    // A camera at 0.1 still yields the same three keyframes; the call without a pose below must
    // not change the list either.
    manager.updateLocalTrackingPoints(Corridor::at(0.1f));
    manager.updateLocalTrackingPoints();
    EXPECT_EQ(manager.localTrackingPoints.data(), listData);
    EXPECT_EQ(tracked->worldPos, v3(9.0f, 9.0f, 9.0f));
    EXPECT_EQ(tracked->scoreStrength, 0.5);
    EXPECT_EQ(tracked->measDescriptors()->size(), 3u);
    // The pose was stored all the same.
    EXPECT_EQ(manager.referencePose.get_translation(), Corridor::at(0.1f).get_translation());
}

// A rebuild writes the descriptors of known points again in place: a point keeps exactly the
// descriptors of the local keyframes that see it, in their order, however many it had before.
TEST(SDTrackingPointManager, ARebuildRewritesAKnownPointsDescriptorsWithoutStaleOnes) {
    // The point sits at x = 3.5. Keyframes 0 to 4 are closest to a camera at 0, and keyframes 3 to
    // 7 to a camera at 7.
    Corridor corridor(8);
    // Seen by keyframes 0, 1, 2 and 7, each with a descriptor filled with the keyframe's number;
    // the camera at 0 takes keyframes 0 to 4, at 7 keyframes 3 to 7.
    const MapPoint point = corridor.addPoint(v3(3.5f, 0.0f, 4.0f));
    for (const int k : {0, 1, 2, 7}) {
        corridor.observe(corridor.keyFrames[static_cast<std::size_t>(k)], point, 0,
                         static_cast<unsigned char>(k + 1));
    }
    SDTrackingPointManager manager(corridor.map);
    // Each descriptor must be uniform, and its fill minus one gives back the number of the
    // keyframe that supplied it.
    const auto fills = [&] {
        std::multiset<int> seen;
        const std::shared_ptr<SDTrackingPoint> tracked = manager.getTrackingPointForMapPoint(point);
        for (const DescriptorWithWorldPos& record : *tracked->measDescriptors()) {
            EXPECT_EQ(record.descriptor, std::vector<unsigned char>(32, record.descriptor.front()));
            seen.insert(record.descriptor.front() - 1);
        }
        return seen;
    };
    struct Step {
        float camera;
        std::multiset<int> fills;
    };
    // Alternating twice means that any descriptor kept from the previous step would show as an
    // extra entry in the multiset.
    const Step steps[] = {{0.0f, {0, 1, 2}}, {7.0f, {7}}, {0.0f, {0, 1, 2}}, {7.0f, {7}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.camera);
        manager.updateLocalTrackingPoints(Corridor::at(step.camera));
        ASSERT_EQ(manager.localTrackingPoints.size(), 1u);
        EXPECT_EQ(fills(), step.fills);
    }
}

TEST(SDTrackingPointManager, TheKeyFrameWithMostInlierVotesCentresTheCovisibleNeighbourhood) {
    // Keyframes 0-4 close to the camera; far away two candidates a and b, each with a group of
    // covisible keyframes that share points with it alone.
    Corridor corridor(5);
    // At x = 100 and 200, far outside the five keyframes closest to a camera at 0.
    const KeyFrame a = corridor.addKeyFrame(Corridor::at(100.0f));
    const KeyFrame b = corridor.addKeyFrame(Corridor::at(200.0f));
    std::vector<KeyFrame> groupA;
    std::vector<KeyFrame> groupB;
    for (int i = 0; i < 2; ++i) {
        groupA.push_back(corridor.addKeyFrame(Corridor::at(110.0f + static_cast<float>(i))));
        groupB.push_back(corridor.addKeyFrame(Corridor::at(210.0f + static_cast<float>(i))));
    }
    for (int i = 0; i < 5; ++i) {
        // One point for each near keyframe, so the near keyframes have points of their own.
        corridor.observe(corridor.keyFrames[static_cast<std::size_t>(i)], corridor.addPoint(v3(0.0f, 0.0f, 4.0f)));
    }
    const MapPoint seenByA = corridor.addPoint(v3(100.0f, 0.0f, 4.0f));
    const MapPoint seenByB = corridor.addPoint(v3(200.0f, 0.0f, 4.0f));
    corridor.observe(a, seenByA);
    corridor.observe(b, seenByB);
    for (int i = 0; i < 2; ++i) {
        // Each group keyframe shares a point only with its candidate, which makes it covisible
        // with that candidate alone.
        const MapPoint sharedA = corridor.addPoint(v3(105.0f, 0.0f, 4.0f));
        const MapPoint sharedB = corridor.addPoint(v3(205.0f, 0.0f, 4.0f));
        corridor.observe(a, sharedA);
        corridor.observe(groupA[static_cast<std::size_t>(i)], sharedA);
        corridor.observe(b, sharedB);
        corridor.observe(groupB[static_cast<std::size_t>(i)], sharedB);
    }

    SDTrackingPointManager manager(corridor.map);
    // Makes every keyframe local, so seenByA and seenByB both have tracking points to vote with.
    manager.updateToTrackingPointsOfFullMap();
    EXPECT_EQ(manager.localKeyFrames.size(), corridor.keyFrames.size());
    const auto vote = [&](const MapPoint& point, bool inlier) { manager.getTrackingPointForMapPoint(point)->isInlier = inlier; };

    struct Case {
        const char* name;
        bool inlierA;
        bool inlierB;
    };
    // Equal votes: the first keyframe in keyframe order (by payload) wins.
    const bool aFirst = a < b;
    for (const Case c : {Case{"a alone", true, false}, Case{"b alone", false, true}, Case{"a tie", true, true}}) {
        SCOPED_TRACE(c.name);
        vote(seenByA, c.inlierA);
        vote(seenByB, c.inlierB);
        // a is the centre when it voted and either b did not vote or a comes first in keyframe
        // order.
        const bool centreA = c.inlierA && (!c.inlierB || aFirst);
        const KeyFrame& centre = centreA ? a : b;
        const std::vector<KeyFrame>& group = centreA ? groupA : groupB;
        manager.updateLocalTrackingPoints(Corridor::at(0.0f));
        // The expected set is the five closest keyframes, plus the centre, plus the centre's
        // covisible group.
        std::set<const void*> expected = payloadsOf(corridor.map.getClosestKeyFrames(Corridor::at(0.0f), 5));
        expected.insert(centre.getSharedData().get());
        for (const KeyFrame& keyFrame : group) {
            expected.insert(keyFrame.getSharedData().get());
        }
        EXPECT_EQ(localPayloads(manager), expected);
        // Keep the votes: the list of the next case must still hold both points.
        manager.updateToTrackingPointsOfFullMap();
    }
}

TEST(SDTrackingPointManager, APointGoneBadMarksTheListStaleAndLeavesOnlyAtARebuild) {
    Corridor corridor(3);
    MapPoint bad = corridor.addPoint(v3(0.0f, 0.0f, 4.0f));
    const MapPoint good = corridor.addPoint(v3(1.0f, 0.0f, 4.0f));
    for (const KeyFrame& keyFrame : corridor.keyFrames) {
        corridor.observe(keyFrame, bad);
        corridor.observe(keyFrame, good);
    }
    SDTrackingPointManager manager(corridor.map);
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    ASSERT_EQ(manager.localTrackingPoints.size(), 2u);
    manager.getTrackingPointForMapPoint(bad)->isInlier = true;
    // Marks the point bad in the map while its tracking point is still an inlier.
    bad->bad = true;

    // The set is unchanged: the purge waits.
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    EXPECT_TRUE(manager.localPointsStale);
    EXPECT_NE(manager.getTrackingPointForMapPoint(bad), nullptr);
    EXPECT_EQ(manager.localTrackingPoints.size(), 2u);

    // A new keyframe changes the set: the rebuild purges and lists the good point alone.
    corridor.observe(corridor.addKeyFrame(Corridor::at(0.5f)), good);
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    EXPECT_FALSE(manager.localPointsStale);
    EXPECT_EQ(manager.getTrackingPointForMapPoint(bad), nullptr);
    ASSERT_EQ(manager.localTrackingPoints.size(), 1u);
    EXPECT_EQ(manager.localTrackingPoints.front(), manager.getTrackingPointForMapPoint(good));
}

TEST(SDTrackingPointManager, ALookUpOfAnUnseenPointFindsNothingAndMakesNoEntry) {
    Corridor corridor(2);
    corridor.observe(corridor.keyFrames[0], corridor.addPoint(v3(0.0f, 0.0f, 4.0f)));
    SDTrackingPointManager manager(corridor.map);
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    ASSERT_EQ(manager.trackingPointsByMapPoint.size(), 1u);
    // A default-constructed MapPoint handle finds nothing.
    EXPECT_EQ(manager.getTrackingPointForMapPoint(MapPoint()), nullptr);
    // A point of the map that no local keyframe observes has none either.
    EXPECT_EQ(manager.getTrackingPointForMapPoint(corridor.addPoint(v3(1.0f, 0.0f, 4.0f))), nullptr);
    // Neither lookup added an entry to the map.
    EXPECT_EQ(manager.trackingPointsByMapPoint.size(), 1u);
}

TEST(SDTrackingPointManager, KeyFramesAndPointsTheMapDroppedAreSkipped) {
    Corridor corridor(3);
    const MapPoint kept = corridor.addPoint(v3(0.0f, 0.0f, 4.0f));
    MapPoint removed = corridor.addPoint(v3(2.0f, 0.0f, 4.0f));
    corridor.observe(corridor.keyFrames[0], kept);
    corridor.observe(corridor.keyFrames[2], removed);
    SDTrackingPointManager manager(corridor.map);
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    ASSERT_EQ(manager.localTrackingPoints.size(), 2u);
    // An inlier whose point the map removed (without marking it bad) has nothing to vote with;
    // the rebuild after the keyframe's removal lists what is left.
    manager.getTrackingPointForMapPoint(removed)->isInlier = true;
    std::vector<MapPoint> gone{removed};
    // The point leaves the map without its bad flag set, so the stale-point path does not remove
    // it.
    corridor.map.removeBadPoints(gone);
    corridor.map.removeKeyFrame(corridor.keyFrames[2], 0);
    manager.updateLocalTrackingPoints(Corridor::at(0.0f));
    EXPECT_FALSE(manager.localPointsStale);
    // Keyframe 2 is gone, and only keyframes 0 and 1 remain.
    EXPECT_EQ(manager.localKeyFrames.size(), 2u);
    ASSERT_EQ(manager.localTrackingPoints.size(), 1u);
    EXPECT_EQ(manager.localTrackingPoints.front(), manager.getTrackingPointForMapPoint(kept));
}

}  // namespace
}  // namespace keldra
