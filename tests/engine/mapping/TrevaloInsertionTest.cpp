#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/mapping/support/RecordingTrackingPointManager.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::cameraAt;
using test::descriptorOf;
using test::FeaturePlacement;
using test::mapperKeyFrame;
using Tasks = std::vector<test::QueuedMappingTask>;

// ---------------------------------------------------------------------------------------------
// The close-keyframe check

// A keyframe of a 60-degree camera (640 wide, fx = 554.2563) at `centre`, turned about y.
KeyFrame wideKeyFrame(const TooN::Vector<3, float>& centre, float degrees) {
    KeyFrame keyFrame = mapperKeyFrame(cameraAt(centre, degrees), {}, 2.0f);
    CameraModel_<float> camera;
    camera.setupCameraFOV(640, 480, 60.0f);
    keyFrame.setCameraModel(camera);
    return keyFrame;
}

TEST(TrevaloCloseKeyframe, NearbyKeyframesLookingAlikeOrTooLittleMotionRefuseTheKeyframe) {
    struct Case {
        const char* what;
        TooN::Vector<3, float> centre;
        float degrees;
        bool acceptedBefore;  // the map not initialised: a third of the field of view
        bool acceptedAfter;   // initialised: a sixth
    };
    const Case cases[] = {
        {"at Q's centre turned 5 degrees", at(0, 0, 0), 5.0f, false, false},
        {"at Q's centre turned 25 degrees: too little motion", at(0, 0, 0), 25.0f, false, false},
        {"0.05 medians ahead, seen turned 13.65 degrees", at(0, 0, 0.1f), 15.0f, false, true},
        {"0.05 medians ahead, seen turned 22.78 degrees", at(0, 0, 0.1f), 25.0f, true, true},
        {"0.075 medians ahead: no angle test", at(0, 0, 0.15f), 0.0f, true, true},
        {"0.005 medians ahead", at(0, 0, 0.01f), 25.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        MapWriter(map).addKeyFrame(wideKeyFrame(at(0, 0, 0), 0.0f));
        Trevalo mapper(map, nullptr, true, 1);
        const KeyFrame K = wideKeyFrame(c.centre, c.degrees);
        ASSERT_FLOAT_EQ(K->cameraModel.focalLength[0], 554.2563f);
        EXPECT_EQ(mapper.checkForCloseKeyFrame(K), c.acceptedBefore);
        mapper.initialized = true;
        EXPECT_EQ(mapper.checkForCloseKeyFrame(K), c.acceptedAfter);
    }
}

TEST(TrevaloCloseKeyframe, TheLastKeyframeOfTheMapDecidesTheLeastMotionAndAnEmptyMapRefuses) {
    const KeyFrame Q = wideKeyFrame(at(0, 0, 0), 0.0f);
    const KeyFrame far = wideKeyFrame(at(1, 0, 0), 0.0f);
    const KeyFrame K = wideKeyFrame(at(0, 0, 0.01f), 25.0f);
    for (const bool farLast : {true, false}) {
        SCOPED_TRACE(farLast);
        Map map;
        MapWriter(map).addKeyFrame(farLast ? Q : far);
        MapWriter(map).addKeyFrame(farLast ? far : Q);
        Trevalo mapper(map, nullptr, true, 2);
        EXPECT_EQ(mapper.checkForCloseKeyFrame(K), farLast);
    }
    Map empty;
    Trevalo mapper(empty, nullptr, true, 3);
    EXPECT_FALSE(mapper.checkForCloseKeyFrame(K));
}

// ---------------------------------------------------------------------------------------------
// Insertion

// Q at the origin (scene-depth median 5) observes map points; K half a unit to the right sees
// them, with a feature for each. The mapper queues its follow-up tasks behind a held worker.
struct InsertionScene {
    explicit InsertionScene(bool withQ = true) {
        if (withQ) {
            MapWriter(map).addKeyFrame(Q);
        }
    }

    // `count` points 5 to 7 units ahead seen by each observer (descriptor ids from `firstId`).
    std::vector<MapPoint> addSeen(int count, const std::vector<KeyFrame>& observers, int firstId) {
        std::vector<MapPoint> points = test::gridPoints(count, 10, 5.0f);
        MapWriter(map).addPoints(points);
        for (const KeyFrame& observer : observers) {
            MapWriter writer(map);
            std::vector<Map::Observation> links;
            for (std::size_t i = 0; i < points.size(); ++i) {
                links.emplace_back(observer, points[i],
                                   test::measurementAt(test::pixelOf(observer.getCamFromWorld(), points[i]->worldPos),
                                                       firstId + static_cast<int>(i)));
            }
            writer.addMeasurements(links);
        }
        return points;
    }

    // K with a feature where it sees each of the points (ids as they were given) and the extra
    // features.
    KeyFrame keyFrameSeeing(const std::vector<MapPoint>& points, int firstId,
                            const std::vector<FeaturePlacement>& extra = {}) const {
        std::vector<FeaturePlacement> features = extra;
        for (std::size_t i = 0; i < points.size(); ++i) {
            features.push_back(test::featureSeeing(poseK, points[i]->worldPos, firstId + static_cast<int>(i)));
        }
        return mapperKeyFrame(poseK, features);
    }

    test::InspectedMap map;
    KeyFrame Q = mapperKeyFrame(TooN::SE3<float>(), {}, 5.0f);
    TooN::SE3<float> poseK = cameraAt(at(0.5f, 0.0f, 0.0f));
    test::RecordingTrackingPointManager manager;
    test::HeldMappingWorker held;
    Trevalo mapper{map, &manager, false, 21};
};

bool holds(const Map& map, const KeyFrame& keyFrame) {
    const auto& keyFrames = map.getKeyFrames();
    return std::any_of(keyFrames.begin(), keyFrames.end(),
                       [&keyFrame](const KeyFrame& k) { return k.getSharedData() == keyFrame.getSharedData(); });
}

TEST(TrevaloInsertion, TenMeasuredPointsInsertTheKeyframeAndRequestItsFollowUps) {
    for (const int measured : {9, 10}) {
        SCOPED_TRACE(measured);
        InsertionScene scene;
        const std::vector<MapPoint> points = scene.addSeen(measured, {scene.Q}, 0);
        const KeyFrame K = scene.keyFrameSeeing(points, 0);
        const KeyFrame lastBefore = scene.mapper.lastKeyFrame;
        scene.mapper.executeAddKeyframe(K);

        MapReader reader(scene.map);
        if (measured == 9) {
            EXPECT_FALSE(holds(reader.get(), K));
            EXPECT_EQ(scene.mapper.lastKeyFrame.getSharedData(), lastBefore.getSharedData());
            EXPECT_TRUE(test::queuedMappingTasks().empty());
            continue;
        }
        EXPECT_TRUE(holds(reader.get(), K));
        EXPECT_EQ(scene.mapper.lastKeyFrame.getSharedData(), K.getSharedData());
        ASSERT_TRUE(reader.get().hasKeyFrame(K));
        EXPECT_EQ(reader.get().getMeasurements(K).size(), 10u);
        for (const MapPoint& point : points) {
            EXPECT_TRUE(reader.hasMeasurement(point, K));
        }
        EXPECT_EQ(scene.map.forest.imageCount(), reader.getPoints().size());
        EXPECT_EQ(test::queuedMappingTasks(),
                  (Tasks{{"BUNDLE ADJUST LOCAL", 5, 21}, {"REMOVE REDUNDANT KEYFRAMES", 2, 21}}));
    }
}

// Priors under which rotation points pass the criterion (whatever their robustness error) while
// initial points never do: what a point became shows which rule judged it.
void judgeRotationPointsOnly(Trevalo& mapper) {
    mapper.configuration.JACOBIAN_POSE_INFO_ROTPT_EXP = -4.0;
    mapper.configuration.JACOBIAN_POINT_INFO_ROTPT_EXP = -4.0;
    mapper.configuration.JACOBIAN_THRESHOLD_ROTPT = 1e9;
    mapper.configuration.JACOBIAN_THRESHOLD_INITPT = -1.0;
}

TEST(TrevaloInsertion, UninitialisedPointsAreTriangulatedAgainstTheirWidestEarlierRay) {
    struct Case {
        const char* what;
        float median;  // of the keyframe with the widest ray, 1.5 units from K
        bool moved;
    };
    const Case cases[] = {
        {"baseline ratio 0.011: not triangulated", 140.0f, false},
        {"0.05: triangulated as a rotation point", 30.0f, true},
        {"0.1: an initial point, refused", 15.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InsertionScene scene;
        judgeRotationPointsOnly(scene.mapper);
        // Measured first: a point seen only by K so far (through its tracking point's own
        // descriptor), whose widest ray is K's own.
        MapPoint unseen;
        unseen.setWorldPos(at(0.1f, 0.1f, 6.0f));
        unseen->isInitialized = false;
        MapWriter(scene.map).addPoints({unseen});
        const std::shared_ptr<SDTrackingPoint> tracked = scene.manager.track(unseen);
        tracked->ownDescriptor()->descriptor = descriptorOf(99);
        tracked->usePatchViewpoint = true;
        const std::vector<MapPoint> points = scene.addSeen(12, {scene.Q}, 0);
        // The point to upgrade is also seen from 1.5 units left of K, turned away from K's view
        // so that it does not count as close.
        const MapPoint& upgraded = points[3];
        const KeyFrame wide = mapperKeyFrame(cameraAt(at(-1.0f, 0.0f, 0.0f), 25.0f), {}, c.median);
        {
            MapWriter writer(scene.map);
            writer.addKeyFrame(wide);
            writer.addMeasurements(
                {{wide, upgraded, test::measurementAt(test::pixelOf(wide.getCamFromWorld(), upgraded->worldPos), 3)}});
        }
        // K sees it where it truly is; the map holds it a little off.
        const KeyFrame K = scene.keyFrameSeeing(points, 0, {test::featureSeeing(scene.poseK, unseen->worldPos, 99)});
        const TooN::Vector<3, float> truth = upgraded->worldPos;
        upgraded->isInitialized = false;
        upgraded->worldPos += at(0.03f, 0.0f, 0.1f);
        const TooN::Vector<3, float> stored = upgraded->worldPos;
        scene.mapper.executeAddKeyframe(K);

        ASSERT_TRUE(MapReader(scene.map).get().hasKeyFrame(K));
        ASSERT_TRUE(MapReader(scene.map).hasMeasurement(unseen, K));
        EXPECT_EQ(upgraded->isInitialized, c.moved);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(upgraded->worldPos[k], c.moved ? truth[k] : stored[k], 1e-3f);
        }
        EXPECT_FALSE(unseen->isInitialized);
        EXPECT_EQ(unseen->worldPos[2], 6.0f);
    }
}

TEST(TrevaloInsertion, AnAcceptedPointMovesToItsTriangulationARefusedOneStaysWhereItWas) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        InsertionScene scene;
        // Priors under which the criterion's rank test passes here.
        scene.mapper.configuration.JACOBIAN_POSE_INFO_INITPT_EXP = -4.0;
        scene.mapper.configuration.JACOBIAN_POINT_INFO_INITPT_EXP = -4.0;
        scene.mapper.configuration.JACOBIAN_THRESHOLD_INITPT = accepted ? 1e9 : -1.0;
        const std::vector<MapPoint> points = scene.addSeen(12, {scene.Q}, 0);
        // K sees it where it truly is; the map holds it a little off.
        const KeyFrame K = scene.keyFrameSeeing(points, 0);
        const TooN::Vector<3, float> truth = points[5]->worldPos;
        points[5]->isInitialized = false;
        points[5]->worldPos = truth + at(-0.02f, 0.01f, 0.1f);
        const TooN::Vector<3, float> stored = points[5]->worldPos;
        scene.mapper.executeAddKeyframe(K);
        EXPECT_EQ(points[5]->isInitialized, accepted);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(points[5]->worldPos[k], accepted ? truth[k] : stored[k], 1e-3f);
        }
    }
}

// A start on a plane puts its points where the first keyframe's rays meet the plane and holds
// them there while keyframes agree. A keyframe that sees such a point off its place releases it
// at once to a triangulation the criterion accepts; without one, only when it sees the point more
// than 4 pixels off (then uninitialised, where the rays meet), since a few pixels over close rays
// are as much the keyframe's pose error as the point's depth.
TEST(TrevaloInsertion, AStartPlanePointIsReleasedToAnAcceptedTriangulationOrBeyondFourPixels) {
    struct Case {
        const char* what;
        float pixelsOff;  // where K sees the point, from where the plane put it
        bool accepted;    // whether the criterion accepts the triangulation
        bool released;
    };
    const Case cases[] = {
        {"1.5 px, refused: agrees, held", 1.5f, false, false},
        {"3 px, refused: decides nothing, held", 3.0f, false, false},
        {"5 px, refused: released uninitialised where the rays meet", 5.0f, false, true},
        {"3 px, accepted: released, initialised", 3.0f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InsertionScene scene;
        scene.mapper.configuration.JACOBIAN_POSE_INFO_INITPT_EXP = -4.0;
        scene.mapper.configuration.JACOBIAN_POINT_INFO_INITPT_EXP = -4.0;
        scene.mapper.configuration.JACOBIAN_THRESHOLD_INITPT = c.accepted ? 1e9 : -1.0;
        scene.mapper.configuration.JACOBIAN_THRESHOLD_ROTPT = c.accepted ? 1e9 : -1.0;
        const std::vector<MapPoint> points = scene.addSeen(12, {scene.Q}, 0);
        const KeyFrame K = scene.keyFrameSeeing(points, 0);
        // The point truly at (0, -0.5, 5); the plane put it farther along Q's ray (Q at the
        // origin), so Q's measurement fits both places and K, half a unit to the side, sees the
        // truth c.pixelsOff pixels across from where the plane put it.
        const MapPoint& point = points[5];
        const TooN::Vector<3, float> truth = point->worldPos;
        ASSERT_NEAR(truth[2], 5.0f, 1e-6f);
        const float stretch = 1.0f / (1.0f - c.pixelsOff / 50.0f);
        point->worldPos = truth * stretch;
        point->isInitialized = false;
        const TooN::Vector<3, float> onPlane = point->worldPos;
        ASSERT_NEAR(TooN::norm(test::pixelOf(K.getCamFromWorld(), onPlane) - test::pixelOf(K.getCamFromWorld(), truth)),
                    c.pixelsOff, 0.01f);
        scene.mapper.planePoints.insert(point);
        scene.mapper.executeAddKeyframe(K);

        ASSERT_TRUE(MapReader(scene.map).hasMeasurement(point, K));
        EXPECT_FALSE(point->bad);
        EXPECT_EQ(scene.mapper.planePoints.count(point) == 0, c.released);
        EXPECT_EQ(point->isInitialized, c.accepted);
        const TooN::Vector<3, float> expected = c.released ? truth : onPlane;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(point->worldPos[k], expected[k], 1e-3f);
        }
    }
}

// Points 6 units ahead, below the existing ones in K's image, 8 pixels or more apart there.
std::vector<TooN::Vector<3, float>> freshPoints(int count) {
    std::vector<TooN::Vector<3, float>> fresh;
    for (int i = 0; i < count; ++i) {
        fresh.push_back(at(-0.6f + 0.1f * static_cast<float>(i % 12), 0.8f + 0.2f * static_cast<float>(i / 12), 6.0f));
    }
    return fresh;
}

// A keyframe at `centre` (scene-depth median 5) with a feature for each fresh point, ids from 1000.
KeyFrame neighbourSeeing(const TooN::Vector<3, float>& centre, const std::vector<TooN::Vector<3, float>>& fresh) {
    const TooN::SE3<float> pose = cameraAt(centre);
    std::vector<FeaturePlacement> features;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        features.push_back(test::featureSeeing(pose, fresh[i], 1000 + static_cast<int>(i)));
    }
    return mapperKeyFrame(pose, features, 5.0f);
}

// K's features of the fresh points, their descriptors `flippedBits` bits off.
std::vector<FeaturePlacement> freshFeaturesOfK(const InsertionScene& scene, const std::vector<TooN::Vector<3, float>>& fresh,
                                          int flippedBits) {
    std::vector<FeaturePlacement> features;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        FeaturePlacement feature = test::featureSeeing(scene.poseK, fresh[i], 1000 + static_cast<int>(i));
        feature.descriptor = test::flipped(feature.descriptor, flippedBits);
        features.push_back(feature);
    }
    return features;
}

TEST(TrevaloInsertion, NewPointsAreAddedWhenManyWhenTheMapIsYoungOrWhenFewInitialisedPointsWereMeasured) {
    // N, one unit left of K, sees the fresh points; the existing ones are seen by Q, or by N
    // itself in a young map (N and K only).
    struct Case {
        const char* what;
        int newPoints;
        int initialisedMeasured;
        bool youngMap;
        bool added;
    };
    const Case cases[] = {
        {"12 new, 50 initialised measured, 3 keyframes", 12, 50, false, false},
        {"51 initialised measured", 12, 51, false, true},
        {"16 new", 16, 50, false, true},
        {"2 keyframes", 12, 50, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InsertionScene scene(!c.youngMap);
        const std::vector<TooN::Vector<3, float>> fresh = freshPoints(c.newPoints);
        const KeyFrame N = neighbourSeeing(at(-0.5f, 0.0f, 0.0f), fresh);
        MapWriter(scene.map).addKeyFrame(N);
        const std::vector<MapPoint> existing = scene.addSeen(c.initialisedMeasured, {c.youngMap ? N : scene.Q}, 0);
        const KeyFrame K = scene.keyFrameSeeing(existing, 0, freshFeaturesOfK(scene, fresh, 0));
        scene.mapper.executeAddKeyframe(K);

        MapReader reader(scene.map);
        ASSERT_TRUE(reader.get().hasKeyFrame(K));
        EXPECT_EQ(reader.getPoints().size(), existing.size() + (c.added ? fresh.size() : 0u));
        for (const MapPoint& point : scene.mapper.recentPoints) {
            if (c.added) {
                EXPECT_TRUE(reader.hasMeasurement(point, K));
                EXPECT_TRUE(reader.hasMeasurement(point, N));
            }
        }
        EXPECT_EQ(scene.mapper.recentPoints.size(), fresh.size());
        EXPECT_EQ(scene.map.forest.imageCount(), reader.getPoints().size());
    }
}

TEST(TrevaloInsertion, DroppedNewPointsLeaveTheRecentPointsAtTheNextReview) {
    InsertionScene scene;
    const std::vector<TooN::Vector<3, float>> fresh = freshPoints(12);
    const KeyFrame N = neighbourSeeing(at(-0.5f, 0.0f, 0.0f), fresh);
    MapWriter(scene.map).addKeyFrame(N);
    const std::vector<MapPoint> existing = scene.addSeen(50, {scene.Q}, 0);
    scene.mapper.executeAddKeyframe(scene.keyFrameSeeing(existing, 0, freshFeaturesOfK(scene, fresh, 0)));
    const std::vector<MapPoint> dropped(scene.mapper.recentPoints.begin(), scene.mapper.recentPoints.end());
    ASSERT_EQ(dropped.size(), 12u);

    // The next keyframe, half a unit further, sees the existing points again.
    scene.poseK = cameraAt(at(1.0f, 0.0f, 0.0f));
    const KeyFrame next = scene.keyFrameSeeing(existing, 0);
    scene.mapper.executeAddKeyframe(next);
    ASSERT_TRUE(MapReader(scene.map).get().hasKeyFrame(next));
    for (const MapPoint& point : dropped) {
        EXPECT_FALSE(scene.mapper.recentPoints.count(point));
        EXPECT_FALSE(point->bad);
    }
}

TEST(TrevaloInsertion, AddedPointsTakeTheMostCentralDescriptorOfTheirObservations) {
    // K's descriptors lie 20 bits from those of the three neighbours, which agree.
    InsertionScene scene;
    const std::vector<TooN::Vector<3, float>> fresh = freshPoints(16);
    for (const float x : {-0.5f, -1.0f, 1.5f}) {
        MapWriter(scene.map).addKeyFrame(neighbourSeeing(at(x, 0.0f, 0.0f), fresh));
    }
    const std::vector<MapPoint> existing = scene.addSeen(20, {scene.Q}, 0);
    scene.mapper.executeAddKeyframe(scene.keyFrameSeeing(existing, 0, freshFeaturesOfK(scene, fresh, 20)));
    MapReader reader(scene.map);
    std::size_t refreshed = 0;
    for (const MapPoint& point : reader.getPoints()) {
        if (!reader.get().hasMapPoint(point) || reader.get().getMeasurements(point).size() != 4) {
            continue;
        }
        ++refreshed;
        bool fromNeighbours = false;
        for (int id = 1000; id < 1016; ++id) {
            fromNeighbours = fromNeighbours || point->descriptor == descriptorOf(id);
        }
        EXPECT_TRUE(fromNeighbours);
    }
    EXPECT_EQ(refreshed, 16u);
}

TEST(TrevaloInsertion, TheReviewMarksUnsupportedRecentPointsBadOnceTheMapIsInitialised) {
    // Recent points the new keyframe does not see (far to its left), each seen by two or three
    // keyframes of the map.
    struct Case {
        const char* what;
        bool mapInitialised;
        bool withManager;
    };
    for (const Case& c : {Case{"initialised", true, true}, Case{"without a manager", true, false},
                          Case{"not initialised", false, true}}) {
        SCOPED_TRACE(c.what);
        InsertionScene scene;
        scene.mapper.initialized = c.mapInitialised;
        const KeyFrame left = mapperKeyFrame(cameraAt(at(-3.0f, 0.0f, 0.0f)), {}, 5.0f);
        const KeyFrame further = mapperKeyFrame(cameraAt(at(-3.5f, 0.0f, 0.0f)), {}, 5.0f);
        const KeyFrame third = mapperKeyFrame(cameraAt(at(-4.0f, 0.0f, 0.0f)), {}, 5.0f);
        // Two measurements and an outlying tracking point; three; two and an inlier one.
        const auto recent = [&](const std::vector<KeyFrame>& observers, float x) {
            MapPoint point;
            point.setWorldPos(at(x, 0.0f, 5.0f));
            point->isInitialized = false;
            MapWriter(scene.map).addPoints({point});
            test::addMeasuring(scene.map, observers[0], {point});
            for (std::size_t o = 1; o < observers.size(); ++o) {
                test::addMeasuring(scene.map, observers[o], {point});
            }
            scene.mapper.recentPoints.insert(point);
            return point;
        };
        const MapPoint outlying = recent({left, further}, -3.2f);
        const MapPoint threeTimes = recent({left, further, third}, -3.3f);
        const MapPoint inlying = recent({left, further}, -3.4f);
        const MapPoint initialised = recent({left, further}, -3.6f);
        initialised->isInitialized = true;
        scene.manager.track(outlying)->isInlier = false;
        scene.manager.track(inlying)->isInlier = true;
        if (!c.withManager) {
            scene.mapper.trackingPointManager = nullptr;
        }
        const MapPoint gone;  // recent, but not in the map
        scene.mapper.recentPoints.insert(gone);

        const std::vector<MapPoint> existing = scene.addSeen(20, {scene.Q}, 0);
        scene.mapper.executeAddKeyframe(scene.keyFrameSeeing(existing, 0));

        const bool review = c.mapInitialised;
        EXPECT_EQ(outlying->bad, review);
        EXPECT_FALSE(threeTimes->bad);
        EXPECT_EQ(inlying->bad, review && !c.withManager);
        EXPECT_FALSE(initialised->bad);
        EXPECT_FALSE(gone->bad);
        EXPECT_FALSE(scene.mapper.recentPoints.count(gone));
        EXPECT_EQ(scene.mapper.recentPoints.count(outlying), review ? 0u : 1u);
        EXPECT_TRUE(scene.mapper.recentPoints.count(threeTimes));
        EXPECT_EQ(MapReader(scene.map).hasBadPoints(), review);
        Tasks expected{{"BUNDLE ADJUST LOCAL", 5, 21}, {"REMOVE REDUNDANT KEYFRAMES", 2, 21}};
        if (review) {
            expected.insert(expected.begin() + 1, {"HANDLE BAD POINTS", 4, 21});
        }
        EXPECT_EQ(test::queuedMappingTasks(), expected);
    }
}

// The tracker marks its points every frame (inlier or not, the level to search on) while the
// mapper reviews its recent points and searches the new keyframe, both of which read the marks.
TEST(TrevaloInsertion, TheMapperReadsTheTrackersMarksWhileTheTrackerWritesThem) {
    InsertionScene scene;
    scene.mapper.initialized = true;
    const KeyFrame left = mapperKeyFrame(cameraAt(at(-3.0f, 0.0f, 0.0f)), {}, 5.0f);
    const KeyFrame further = mapperKeyFrame(cameraAt(at(-3.5f, 0.0f, 0.0f)), {}, 5.0f);
    std::vector<MapPoint> recent;
    for (const float x : {-3.2f, -3.4f}) {
        MapPoint point;
        point.setWorldPos(at(x, 0.0f, 5.0f));
        point->isInitialized = false;
        MapWriter(scene.map).addPoints({point});
        test::addMeasuring(scene.map, left, {point});
        test::addMeasuring(scene.map, further, {point});
        scene.mapper.recentPoints.insert(point);
        recent.push_back(point);
    }
    const std::vector<MapPoint> existing = scene.addSeen(20, {scene.Q}, 0);
    const std::shared_ptr<SDTrackingPoint> outlying = scene.manager.track(recent[0]);
    const std::shared_ptr<SDTrackingPoint> inlying = scene.manager.track(recent[1]);
    std::vector<std::shared_ptr<SDTrackingPoint>> seen;
    for (const MapPoint& point : existing) {
        seen.push_back(scene.manager.track(point));
    }
    const KeyFrame K = scene.keyFrameSeeing(existing, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread tracker([&] {
        while (!stop.load()) {
            outlying->isInlier = false;
            inlying->isInlier = true;
            for (const auto& point : seen) {
                point->sceneLevel = 0;
                point->isInlier = true;
            }
            frames.fetch_add(1);
        }
    });
    while (frames.load() == 0) {
        std::this_thread::yield();
    }
    scene.mapper.executeAddKeyframe(K);
    stop.store(true);
    tracker.join();

    EXPECT_TRUE(holds(scene.map, K));
    EXPECT_TRUE(recent[0]->bad);
    EXPECT_FALSE(recent[1]->bad);
}

}  // namespace
}  // namespace keldra
