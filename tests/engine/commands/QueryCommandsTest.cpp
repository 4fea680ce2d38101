// The commands that read results out of the engine (point clouds, hit points, bounding boxes,
// poses, planes) and set plane detection, on a synchronous engine service.
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeasuredPointCloud.h"
#include "tests/engine/commands/support/CommandScene.h"
#include "tests/engine/loader/support/OxoFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::CommandScene;
using Point = ovrix::sdk::Point3D<float>;
using Box = ovrix::sdk::Rectangle<int>;

// Point i is (first + i, 2 * first, -first); cloud(7, 4) starts at (7, 14, -7), the point the
// scripted scene hit returns.
std::vector<PointXYZ> cloud(float first, int count) {
    std::vector<PointXYZ> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({first + static_cast<float>(i), 2.0f * first, -first});
    }
    return points;
}

bool same(const std::vector<PointXYZ>& a, const std::vector<PointXYZ>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) {
            return false;
        }
    }
    return true;
}

// Expects one callback; if none came it returns an empty cloud, so the test goes on after the
// failed expectation.
std::vector<PointXYZ> pointCloudOf(CommandScene& scene, long id) {
    std::vector<std::vector<PointXYZ>> answers;
    scene.run(scene.factory().createGetPointCloudCommand(
        id, [&answers](std::vector<PointXYZ>& points) { answers.push_back(points); }));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::vector<PointXYZ>{} : answers.front();
}

// A dataset's cloud comes only from its own trackers. A tracker without a map leaves it untouched,
// and a dataset with no tracker gets an empty one. Among trackers with a map, the one added last
// decides.
TEST(GetPointCloudCommand, AsksOnlyTheDatasetsTrackersAndTheLastWithAMapWins) {
    CommandScene scene;
    const std::vector<PointXYZ> instant = cloud(1.0f, 3);
    const std::vector<PointXYZ> object = cloud(10.0f, 2);
    scene.addTracker("instant", 1, true)->mapPoints = instant;
    // A tracker of dataset 1 without a map, added after the instant one, must not clear its
    // points.
    scene.addTracker("patch", 1);
    scene.addTracker("object", 2, true)->mapPoints = object;
    EXPECT_TRUE(same(pointCloudOf(scene, 1), instant));
    EXPECT_TRUE(same(pointCloudOf(scene, 2), object));
    EXPECT_TRUE(pointCloudOf(scene, 3).empty());

    // Added after the others, this tracker's single point replaces the instant tracker's three.
    scene.addTracker("second map", 1, true)->mapPoints = cloud(20.0f, 1);
    EXPECT_TRUE(same(pointCloudOf(scene, 1), cloud(20.0f, 1)));
}

// With no tracker of the dataset, points come from the active map of the dataset's collection, but
// only when the installed initialiser is of dataset 4 and kind 5.
TEST(GetPointCloudCommand, WithoutTrackersReadsTheMapAGenericInitialiserBuilds) {
    CommandScene scene;
    // One map of three points, registered under dataset 4.
    const std::shared_ptr<MapCollection> collection = test::collectionOf({"room"}, 3);
    ASSERT_TRUE(scene.datasets().setCollection(4, collection).success);
    std::vector<PointXYZ> stored;
    {
        // Reads the world positions of the active map's points, in map order, as the expected
        // cloud; the reader lives only for this block.
        const MapReader reader(collection->getActiveMap());
        for (const MapPoint& point : reader.getPoints()) {
            stored.push_back({point.getWorldPos()[0], point.getWorldPos()[1], point.getWorldPos()[2]});
        }
    }
    ASSERT_EQ(stored.size(), 3u);
    struct Case {
        const char* what;
        long initializerDataset;
        std::int32_t initKind;
        bool tracker;
        bool points;
    };
    // Only the first case gives points. Kind 1, an initialiser of dataset 5, or any tracker of
    // dataset 4, even one without a map, each give an empty cloud.
    const std::vector<Case> cases = {
        {"a generic initialiser", 4, 5, false, true},
        {"an instant initialiser", 4, 1, false, false},
        {"another dataset's initialiser", 5, 5, false, false},
        {"a tracker of the dataset", 4, 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the initialiser and clears the trackers, so nothing of the previous
        // case is left.
        scene.trackerManager().initializer =
            std::make_shared<test::CommandInitializer>(c.initializerDataset, c.initKind, scene.journal);
        scene.trackerManager().trackers.clear();
        if (c.tracker) {
            scene.addTracker("without a map", 4);
        }
        const std::vector<PointXYZ> points = pointCloudOf(scene, 4);
        EXPECT_TRUE(c.points ? same(points, stored) : points.empty());
    }
}

struct HitAnswer {
    std::optional<Point> point;
    std::optional<Point> normal;
};

// Runs a hit query at image point x, y and expects one callback, which gets the point and the
// normal as optionals.
HitAnswer point3dOf(CommandScene& scene, long id, float x, float y) {
    std::vector<HitAnswer> answers;
    scene.run(
        scene.factory().createGetPoint3dCommand(id, x, y, [&answers](std::optional<Point> p, std::optional<Point> n) {
            answers.push_back({p, n});
        }));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? HitAnswer{} : answers.front();
}

// Presence must match; the ASSERT returns only from this helper, then coordinates are compared
// exactly.
void expectPoint(const std::optional<Point>& actual, const std::optional<Eigen::Vector3f>& expected) {
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_EQ(actual->x, expected->x());
        EXPECT_EQ(actual->y, expected->y());
        EXPECT_EQ(actual->z, expected->z());
    }
}

// With depth and pose, the depth map alone decides: a hit gives its point and normal, a hit
// without a normal gives a zero normal, a miss gives nothing. In those cases the point cloud is
// never queried. Without depth, the dataset's cloud is hit-tested and no normal is given.
TEST(GetPoint3dCommand, HitsTheDepthWhereThereIsDepthAndElseTheDatasetsPointCloud) {
    struct Case {
        const char* what;
        bool depthAndPose;
        std::optional<Eigen::Vector3f> depthHit;
        std::optional<Eigen::Vector3f> depthNormal;
        bool points;
        std::optional<Eigen::Vector3f> point;
        std::optional<Eigen::Vector3f> normal;
    };
    const Eigen::Vector3f hit(0.5f, -1.0f, 2.0f);
    const Eigen::Vector3f up(0.0f, 1.0f, 0.0f);
    const Eigen::Vector3f firstPoint(7.0f, 14.0f, -7.0f);
    // The depth values are set in every case but are only read when depthAndPose is true.
    const std::vector<Case> cases = {
        {"no depth: the point cloud's hit", false, hit, up, true, firstPoint, std::nullopt},
        {"no depth and no points", false, hit, up, false, std::nullopt, std::nullopt},
        {"a depth hit with its normal", true, hit, up, true, hit, up},
        {"a depth hit without a normal", true, hit, std::nullopt, true, hit, Eigen::Vector3f(0.0f, 0.0f, 0.0f)},
        {"a depth miss", true, std::nullopt, up, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reconstruction per case, so its query records start empty.
        auto reconstruction = std::make_shared<test::ScriptedReconstruction>();
        reconstruction->depthAndPose = c.depthAndPose;
        reconstruction->depthHit = c.depthHit;
        reconstruction->depthNormal = c.depthNormal;
        CommandScene scene(reconstruction);
        if (c.points) {
            scene.addTracker("instant", 1, true)->mapPoints = cloud(7.0f, 4);
        }
        // A tracker of dataset 2 whose points must not reach the query for dataset 1: the recorded
        // cloud size is 4 with the instant tracker and 0 without it.
        scene.addTracker("elsewhere", 2, true)->mapPoints = cloud(30.0f, 2);
        const HitAnswer answer = point3dOf(scene, 1, 0.25f, 0.75f);
        expectPoint(answer.point, c.point);
        expectPoint(answer.normal, c.normal);
        // Without depth, exactly one scene query is made, with x, y and the cloud size; with
        // depth, none at all, even on a miss.
        if (!c.depthAndPose) {
            ASSERT_EQ(reconstruction->sceneQueries.size(), 1u);
            EXPECT_EQ(reconstruction->sceneQueries[0], (std::array<float, 3>{0.25f, 0.75f, c.points ? 4.0f : 0.0f}));
        } else {
            EXPECT_TRUE(reconstruction->sceneQueries.empty());
        }
    }
}

// The scene hit test judges the points by how well their map measured them: it gets each point's
// keyframe count and parallax with its position, from a tracker's map or from the map a generic
// initialiser builds.
TEST(GetPoint3dCommand, HandsTheHitTestThePointsWithTheirMeasurements) {
    // First, a tracker's measured cloud as CommandTracker gives it: every point with 2
    // measurements and parallax 5.
    auto reconstruction = std::make_shared<test::ScriptedReconstruction>();
    CommandScene scene(reconstruction);
    scene.addTracker("instant", 1, true)->mapPoints = cloud(7.0f, 4);
    point3dOf(scene, 1, 0.5f, 0.5f);
    ASSERT_EQ(reconstruction->sceneClouds.size(), 1u);
    EXPECT_TRUE(same(reconstruction->sceneClouds[0].positions, cloud(7.0f, 4)));
    EXPECT_EQ(reconstruction->sceneClouds[0].measurementCounts, std::vector<std::int32_t>(4, 2));
    EXPECT_EQ(reconstruction->sceneClouds[0].maxParallax, std::vector<float>(4, 5.0f));

    // Then dataset 4's collection of three points, read through a kind 5 initialiser of dataset 4
    // while no tracker of dataset 4 exists.
    const std::shared_ptr<MapCollection> collection = test::collectionOf({"room"}, 3);
    ASSERT_TRUE(scene.datasets().setCollection(4, collection).success);
    std::vector<float> parallax;
    {
        const MapWriter writer(collection->getActiveMap());
        for (const MapPoint& point : writer.getPoints()) {
            // Parallax 4, 5, 6 in map order, so the check below also shows that the order is kept.
            point->maxParallax = 4.0f + static_cast<float>(parallax.size());
            parallax.push_back(point->maxParallax);
        }
    }
    scene.trackerManager().initializer = std::make_shared<test::CommandInitializer>(4, 5, scene.journal);
    point3dOf(scene, 4, 0.5f, 0.5f);
    ASSERT_EQ(reconstruction->sceneClouds.size(), 2u);
    const MeasuredPointCloud& fromMap = reconstruction->sceneClouds[1];
    EXPECT_EQ(fromMap.positions.size(), 3u);
    // Each of the collection's points is seen by one keyframe.
    EXPECT_EQ(fromMap.measurementCounts, std::vector<std::int32_t>(3, 1));
    EXPECT_EQ(fromMap.maxParallax, parallax);
}

// Without a plane reconstruction no hit is found, even with points on the dataset.
TEST(GetPoint3dCommand, WithoutPlaneReconstructionFindsNothing) {
    CommandScene scene;
    scene.addTracker("instant", 1, true)->mapPoints = cloud(7.0f, 4);
    const HitAnswer answer = point3dOf(scene, 1, 0.5f, 0.5f);
    EXPECT_FALSE(answer.point.has_value());
    EXPECT_FALSE(answer.normal.has_value());
}

// Runs the query once and returns its map of names to boxes, or an empty map if no callback came.
std::map<std::string, Box> boxesOf(CommandScene& scene) {
    std::vector<std::map<std::string, Box>> answers;
    scene.run(scene.factory().createGetBoundingBoxesCommand(
        [&answers](const std::map<std::string, Box>& boxes) { answers.push_back(boxes); }));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::map<std::string, Box>{} : answers.front();
}

// A key frame's scale s turns a box into camera-frame pixels by scaling each value by 1 / s: at
// 0.5, -3 becomes -6; at 0.4, -7.5 truncates to -7. With no key frame, or a scale of 0, below 0 or
// NaN, the box is kept. Results beyond int saturate: INT_MAX / 2 times 4 gives INT_MAX, INT_MIN /
// 2 times 4 gives INT_MIN.
TEST(GetBoundingBoxesCommand, BringsKeyFrameBoxesToCameraFramePixels) {
    struct Case {
        const char* what;
        std::optional<float> scale;  // none: no key frame
        Box box;
        Box expected;
    };
    const Box box{-3, 20, 30, 40};
    const std::vector<Case> cases = {
        {"scale 1", 1.0f, box, box},
        {"scale 0.5", 0.5f, box, {-6, 40, 60, 80}},
        {"scale 0.25", 0.25f, box, {-12, 80, 120, 160}},
        {"scale 0.4: products truncated toward zero", 0.4f, box, {-7, 50, 75, 100}},
        {"no key frame", std::nullopt, box, box},
        {"scale 0", 0.0f, box, box},
        {"a scale that is not a number", std::nanf(""), box, box},
        {"a negative scale", -0.5f, box, box},
        {"beyond int", 0.25f, {INT_MAX / 2, INT_MIN / 2, 1, -1}, {INT_MAX, INT_MIN, 4, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandScene scene;
        if (c.scale) {
            KeyFrame keyFrame;
            keyFrame->frameScale = *c.scale;
            scene.trackerManager().multiFrame.keyFrames.push_back(keyFrame);
        }
        // Two trackers of one dataset; only the first is checked, and the second shows that every
        // tracker gets an entry.
        scene.addTracker("poster_0", 1)->box = c.box;
        scene.addTracker("card_1", 1)->box = Box{1, 2, 3, 4};
        const std::map<std::string, Box> boxes = boxesOf(scene);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes.at("poster_0"), c.expected);
    }
}

// Empty with no trackers; with two trackers named alike, the later one's box is kept, whatever its
// dataset.
TEST(GetBoundingBoxesCommand, ALaterTrackerOfTheSameNameWins) {
    CommandScene scene;
    EXPECT_TRUE(boxesOf(scene).empty());
    scene.addTracker("poster", 1)->box = Box{1, 1, 1, 1};
    scene.addTracker("poster", 2)->box = Box{2, 2, 2, 2};
    const std::map<std::string, Box> boxes = boxesOf(scene);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.at("poster"), (Box{2, 2, 2, 2}));
}

// The image tracking module keeps one query and executes it every frame: each answer holds the
// trackers of its own time, never a box or a name of an earlier answer.
TEST(GetBoundingBoxesCommand, AKeptCommandAnswersEachTimeWithTheTrackersOfThatTime) {
    CommandScene scene;
    std::vector<std::map<std::string, Box>> answers;
    const std::unique_ptr<PvBaseCommand> query = scene.factory().createGetBoundingBoxesCommand(
        [&answers](const std::map<std::string, Box>& boxes) { answers.push_back(boxes); });
    // A reference into the manager's list, so the test can change trackers between executions of
    // the kept command.
    std::vector<std::shared_ptr<TrackerBase>>& trackers = scene.trackerManager().trackers;
    const std::string longName = "a tracker whose name is longer than a short string";

    scene.addTracker("poster_0", 1)->box = Box{1, 1, 1, 1};
    scene.addTracker("card_1", 1)->box = Box{2, 2, 2, 2};
    scene.service.executeKeptCommand(*query);
    // poster_0 is removed and card_1, now first, gets a new box: the second answer must show that
    // box and no poster_0.
    trackers.erase(trackers.begin());
    std::static_pointer_cast<test::CommandTracker>(trackers.front())->box = Box{4, 4, 4, 4};
    scene.addTracker(longName, 2)->box = Box{3, 3, 3, 3};
    scene.service.executeKeptCommand(*query);
    trackers.clear();
    // No trackers: the answer is empty, not the previous one.
    scene.service.executeKeptCommand(*query);
    scene.addTracker("poster_0", 1)->box = Box{5, 5, 5, 5};
    scene.service.executeKeptCommand(*query);

    const std::vector<std::map<std::string, Box>> expected = {
        {{"card_1", Box{2, 2, 2, 2}}, {"poster_0", Box{1, 1, 1, 1}}},
        {{longName, Box{3, 3, 3, 3}}, {"card_1", Box{4, 4, 4, 4}}},
        {},
        {{"poster_0", Box{5, 5, 5, 5}}},
    };
    // std::map orders by name, so each expected map matches whatever order the trackers were added
    // in.
    EXPECT_EQ(answers, expected);
}

// The first tracker added under a name answers, unlike bounding boxes, where the later one wins.
// An empty name is matched like any other; an unknown name gives a failure with the identity pose.
TEST(GetPredictedPoseCommand, AnswersThePoseOfTheFirstTrackerOfTheName) {
    CommandScene scene;
    // Fills a new tracker's 16 pose values with first, first + 1, and so on, so the answer shows
    // which tracker gave it.
    const auto posed = [&scene](const std::string& name, float first) {
        std::shared_ptr<test::CommandTracker> tracker = scene.addTracker(name, 1);
        for (int i = 0; i < 16; ++i) {
            tracker->state.poseMatrix[static_cast<std::size_t>(i)] = first + static_cast<float>(i);
        }
    };
    posed("poster", 100.0f);
    posed("poster", 200.0f);
    posed("", 300.0f);
    struct Case {
        std::string name;
        bool found;
        float first;
    };
    const std::vector<Case> cases = {{"poster", true, 100.0f}, {"", true, 300.0f}, {"card", false, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        std::vector<std::pair<ReturnStatus, ovrix::sdk::Matrix4>> answers;
        scene.run(scene.factory().createGetPredictedPoseCommand(
            123456789, c.name,
            [&answers](ReturnStatus status, ovrix::sdk::Matrix4 pose) { answers.emplace_back(status, pose); }));
        ASSERT_EQ(answers.size(), 1u);
        const auto& [status, pose] = answers.front();
        EXPECT_EQ(status.success, c.found);
        EXPECT_EQ(status.message, c.found ? "" : "Could not find tracker for given targetName");
        const ovrix::sdk::Matrix4 identity;
        for (int i = 0; i < 16; ++i) {
            // On failure the pose is a default Matrix4, the identity.
            EXPECT_EQ(pose[i], c.found ? c.first + static_cast<float>(i) : identity[i]) << i;
        }
    }
}

// A refused Triangulation leaves PlanesWithHulls as the mode, and a filter value outside the named
// ones is kept and read back. Planes come from the reconstruction's list, and reset clears that
// list and is counted once.
TEST(PlaneCommands, SetAndReadPlaneDetectionThroughTheReconstruction) {
    auto reconstruction = std::make_shared<test::ScriptedReconstruction>();
    CommandScene scene(reconstruction);
    PvBaseCommandFactory& factory = scene.factory();
    std::vector<std::string> answers;
    // std::to_string of a bool prints 1 or 0, and an empty message leaves a trailing space.
    const auto status = [&answers](ReturnStatus s) { answers.push_back(std::to_string(s.success) + " " + s.message); };
    const auto mode = [&answers](PlaneDetection::Mode m) { answers.push_back("mode " + std::to_string(m)); };
    const auto filter = [&answers](PlaneType f) { answers.push_back("filter " + std::to_string(f)); };
    const auto planes = [&answers](ReturnStatus s, const std::vector<Plane>& list) {
        std::string ids;
        for (const Plane& plane : list) {
            ids += " " + std::to_string(plane.id);
        }
        answers.push_back("planes " + std::to_string(s.success) + ids);
    };

    scene.run(factory.createGetPlanesCommand(planes));
    scene.run(factory.createSetPlaneDetectionModeCommand(PlaneDetection::PlanesWithHulls, status));
    // Refused with the reconstruction's message; the mode stays as it was set before.
    scene.run(factory.createSetPlaneDetectionModeCommand(PlaneDetection::Triangulation, status));
    scene.run(factory.createGetPlaneDetectionModeCommand(mode));
    scene.run(factory.createSetPlaneFilterCommand(static_cast<PlaneType>(9)));
    scene.run(factory.createGetPlaneFilterCommand(filter));
    // Planes are set after the first query, which answered success with none.
    reconstruction->planes.resize(2);
    reconstruction->planes[0].id = 4;
    reconstruction->planes[1].id = 9;
    scene.run(factory.createGetPlanesCommand(planes));
    scene.run(factory.createResetPlaneDetectionCommand([&answers] { answers.push_back("reset"); }));
    scene.run(factory.createGetPlanesCommand(planes));
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "planes 1",
                           "1 ",
                           "0 unsupported plane detection mode set. currently no triangulation is supported by plane "
                           "detection",
                           "mode 3",
                           "filter 9",
                           "planes 1 4 9",
                           "reset",
                           "planes 1",
                       }));
    EXPECT_EQ(reconstruction->resets, 1);
}

// Without a reconstruction, setting a mode fails with no message and the mode reads 0. The filter
// reads 15 although vertical was set, reset still completes, and planes answer success with an
// empty list.
TEST(PlaneCommands, WithoutPlaneReconstructionAnswerAsIdlePlaneDetection) {
    CommandScene scene;
    PvBaseCommandFactory& factory = scene.factory();
    std::vector<std::string> answers;
    scene.run(factory.createSetPlaneDetectionModeCommand(PlaneDetection::Planes, [&answers](ReturnStatus s) {
        answers.push_back(std::to_string(s.success) + " " + s.message);
    }));
    scene.run(factory.createGetPlaneDetectionModeCommand(
        [&answers](PlaneDetection::Mode m) { answers.push_back("mode " + std::to_string(m)); }));
    scene.run(factory.createSetPlaneFilterCommand(PlaneTypeVertical));
    scene.run(factory.createGetPlaneFilterCommand(
        [&answers](PlaneType f) { answers.push_back("filter " + std::to_string(f)); }));
    scene.run(factory.createResetPlaneDetectionCommand([&answers] { answers.push_back("reset"); }));
    scene.run(factory.createGetPlanesCommand([&answers](ReturnStatus s, const std::vector<Plane>& list) {
        answers.push_back("planes " + std::to_string(s.success) + " " + std::to_string(list.size()));
    }));
    EXPECT_EQ(answers, (std::vector<std::string>{"0 ", "mode 0", "filter 15", "reset", "planes 1 0"}));
}

}  // namespace
}  // namespace keldra
