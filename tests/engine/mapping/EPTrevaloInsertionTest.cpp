/*
 * Checks how EPTrevalo takes in keyframes when it uses external poses. ConvergingScene builds a
 * map with one point seen by three keyframes, plus a new keyframe that sees it but is not yet in
 * the map. The tests cover which calls change nothing, how a run turns a converged point into an
 * entry of initializedPoints, and how committed keyframes and their duplicate handles leave
 * pendingKeyFrames. They also check that keyframes with no observations join that list, which
 * keeps its newest fifty.
 */
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::ScenePoint;
using Vec3 = TooN::Vector<3, float>;

// A point 5 ahead seen by three map keyframes looking at it from a unit to its left, right
// and top, and a new keyframe that sees it from between them.
struct ConvergingScene {
    // Members are built in declaration order, so scenePoint exists before current uses it. The
    // map, declared first, is ready for the body.
    ConvergingScene()
        : scenePoint{at(0, 0, 5), 21, 0.0},
          observers{test::bareKeyFrame(test::lookAt(at(-1, 0, 0), at(0, 0, 5))),
                    test::bareKeyFrame(test::lookAt(at(1, 0, 0), at(0, 0, 5))),
                    test::bareKeyFrame(test::lookAt(at(0, 1, 0), at(0, 0, 5)))},
          current(test::keyFrameSeeing(test::lookAt(at(0.5f, 0.5f, 0), at(0, 0, 5)), {scenePoint})) {
        // Only the three observers join the map; current stays outside it until the mapper adds
        // it.
        point = test::addScenePoint(map, scenePoint, observers);
    }

    Map map;
    ScenePoint scenePoint;
    std::vector<KeyFrame> observers;
    KeyFrame current;
    MapPoint point;
};

TEST(EPTrevaloInsertion, WithoutTheExternalPoseOrWithAnEmptySetNothingChanges) {
    ConvergingScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, 1);
    // Setting this value marks it, so any write by the mapper would show up in the checks below.
    scene.current->laplacianVariance = 3.0f;
    const int counter = MapReader(scene.map).get().getUpdateCounter();

    // The first call runs before setUseExternalPose and the second gets an empty set. The checks
    // expect neither call to touch the keyframe, the point, the mapper's lists or the map's update
    // counter.
    mapper.executeAddKeyframe({scene.current});
    mapper.setUseExternalPose();
    mapper.executeAddKeyframe({});

    EXPECT_EQ(scene.current->frameId, -1);
    EXPECT_EQ(scene.current->laplacianVariance, 3.0f);
    EXPECT_EQ(scene.point->sourceLevel, 0);
    EXPECT_TRUE(mapper.pendingKeyFrames.empty());
    EXPECT_TRUE(mapper.runPoints.empty());
    EXPECT_TRUE(mapper.initializedPoints.empty());
    MapReader reader(scene.map);
    EXPECT_EQ(reader.get().getUpdateCounter(), counter);
    EXPECT_EQ(reader.getKeyFrames().size(), 3u);
}

TEST(EPTrevaloInsertion, APointConvergedInARunLeavesTheMapAsARecordOfTheInitialisedPoints) {
    ConvergingScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, 2);
    mapper.setUseExternalPose();

    std::vector<KeyFrame> set = {scene.current};
    // The test expects requestAddKeyFrame to have run the whole task by the time it returns.
    mapper.requestAddKeyFrame(set);

    // A synchronous mapper ran the task before the request returned.
    EXPECT_EQ(scene.current->frameId, 0);
    // After the run, acceptAddKeyframe reports that the mapper is ready for another set.
    EXPECT_TRUE(mapper.acceptAddKeyframe());
    EXPECT_TRUE(test::queuedMappingTasks().empty());
    ASSERT_EQ(mapper.initializedPoints.size(), 1u);
    const EPTrevalo::MapPointInitialized& record = mapper.initializedPoints[0];
    EXPECT_NEAR(record.position.x, 0.0f, 1e-3f);
    EXPECT_NEAR(record.position.y, 0.0f, 1e-3f);
    EXPECT_NEAR(record.position.z, 5.0f, 1e-3f);
    EXPECT_EQ(record.maxParallax, 15.0f);
    // The three map keyframes and the new one.
    EXPECT_EQ(record.measurementCount, 4);
    // The map point is flagged bad and the map ends with no points. The converged result survives
    // only as the record in initializedPoints.
    EXPECT_TRUE(scene.point->bad);
    EXPECT_TRUE(mapper.runPoints.empty());
    EXPECT_TRUE(mapper.pendingKeyFrames.empty());
    MapReader reader(scene.map);
    EXPECT_TRUE(reader.getPoints().empty());
    EXPECT_TRUE(reader.get().hasKeyFrame(scene.current));
    // The run ends with a refresh of the summary.
    EXPECT_EQ(mapper.mapInfo.pointCount.load(), 1);
    EXPECT_EQ(mapper.mapInfo.keyFrameCount.load(), 4);
}

TEST(EPTrevaloInsertion, AKeyframeWithACommittedMeasurementLeavesThePendingListWithItsDuplicates) {
    ConvergingScene scene;
    EPTrevalo mapper(scene.map, nullptr, true, 3);
    mapper.setUseExternalPose();
    const KeyFrame other = test::bareKeyFrame(test::cameraAt(at(50, 0, 0)));
    // The list holds current twice, the second time as a separate handle to the same data, plus a
    // far keyframe.
    mapper.pendingKeyFrames = {scene.current, other, KeyFrame(scene.current)};

    mapper.executeAddKeyframe({scene.current});

    // Both handles of current are gone and only the far keyframe is left.
    ASSERT_EQ(mapper.pendingKeyFrames.size(), 1u);
    EXPECT_EQ(mapper.pendingKeyFrames[0].getSharedData(), other.getSharedData());
    MapReader reader(scene.map);
    EXPECT_TRUE(reader.get().hasKeyFrame(scene.current));
    EXPECT_EQ(mapper.mapInfo.keyFrameHandles.size(), 1u);
}

TEST(EPTrevaloInsertion, KeyframesWithoutObservationsJoinThePendingListWhichKeepsItsNewestFifty) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 4);
    mapper.setUseExternalPose();
    std::vector<KeyFrame> offered;
    // None of these 52 keyframes observes anything: each gets frameId 0 but stays out of the map.
    // The pending list grows by one per call up to 50 and then stays at 50.
    for (int k = 0; k < 52; ++k) {
        offered.push_back(test::bareKeyFrame(test::cameraAt(at(static_cast<float>(k), 0, 0))));
        mapper.executeAddKeyframe({offered.back()});
        EXPECT_EQ(offered.back()->frameId, 0);
        ASSERT_EQ(mapper.pendingKeyFrames.size(), std::min<std::size_t>(static_cast<std::size_t>(k) + 1, 50u));
    }
    // Keyframes 0 and 1 were dropped, so the oldest kept entry is number 2 and the newest is the
    // last offered.
    EXPECT_EQ(mapper.pendingKeyFrames.front().getSharedData(), offered[2].getSharedData());
    EXPECT_EQ(mapper.pendingKeyFrames.back().getSharedData(), offered[51].getSharedData());
    EXPECT_TRUE(MapReader(map).getKeyFrames().empty());
    EXPECT_EQ(mapper.mapInfo.keyFrameHandles.size(), 50u);
}

}  // namespace
}  // namespace keldra
