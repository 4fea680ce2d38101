// The maps the three starts that grow a map while they track (instant, two-view, generic) make of
// a rendered floor with a box on it, the keyframe mapper inline (FloorAndBoxMapThreadsTest runs it
// on the pool): 100 frames of a camera a metre
// up walking a metre sideways. After one similarity that maps the tracked camera path onto the
// truth, the path must follow the truth within 1 % of its length and the map's points must lie
// on the rendered surfaces; the generic start makes one point per corner; a hit test from the
// middle of the image lands on the floor. A walk with a fast swing of the camera loses the map and
// is relocalised onto it: the path after must agree with the map made before.
#include "engine/map/MeasuredPointCloud.h"
#include "engine/planes/ReconstructionService.h"
#include "engine/planes/PlaneDetection.h"
#include "tests/engine/slam_tracking/support/FloorAndBox.h"
#include "tests/engine/slam_tracking/support/PhotographedFloor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

constexpr int kWalkFrames = 100;
constexpr double kWalkLength = 1.0;
// The swinging walk: 250 frames over 1.2 units, the camera swinging 52 degrees right (or, mirrored,
// left) and 17 up and back over frames 100-129 (up to about 25 pixels a frame), which loses the map
// for a while.
constexpr int kSwingWalkFrames = 250;
constexpr double kSwingWalkLength = 1.2;
constexpr int kSwingStart = 100;
constexpr int kSwingFrames = 30;
constexpr double kSwingTurn = -0.9;
constexpr double kSwingTilt = 0.3;
enum class Swing { Right, Left };
// Pairs of points under a centimetre apart made from one surface corner a map may hold.
constexpr std::size_t kMostSameCornerPairs = 25;

// The rendered frames' sensor noise and exposure changes, as the end-to-end scenes add them.
std::vector<test::scene::Shot> withNoiseAndGain(std::vector<test::scene::Shot> shots) {
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const double i = static_cast<double>(k);
        shots[k].look.noise = 2.0f;
        shots[k].look.gain = static_cast<float>(1.0 + 0.1 * std::sin(i / 25.0));
        shots[k].look.offset = static_cast<float>(4.0 * std::sin(i / 40.0));
    }
    return shots;
}

class FloorAndBoxMap : public ::testing::Test {
protected:
    struct Run {
        test::FloorRun result;
        // The generic start's map as the initialiser handed it over: its points' pairs on one
        // corner.
        std::size_t startTwins = 0;
        std::size_t startPoints = 0;
        // The scene hit test under the middle of the image after the last frame, in the truth's
        // world, and where the middle of the image truly meets the floor.
        bool hit = false;
        Eigen::Vector3d hitPoint = Eigen::Vector3d::Zero();
        Eigen::Vector3d floorUnderMiddle = Eigen::Vector3d::Zero();
    };

    static void SetUpTestSuite() { scene = std::make_unique<test::FloorAndBox>(); }
    static void TearDownTestSuite() {
        runs.clear();
        swingRuns.clear();
        scene.reset();
    }

    void SetUp() override {
        if (!scene->loaded()) {
            GTEST_SKIP() << "needs opencv-doc's graf1.png and box.png in " << test::FloorAndBox::kPictures;
        }
    }

    // Made with the walk's other starts by the first test that needs it: the walk is rendered
    // once for them.
    static const Run& run(test::MapStart start, bool noisy) {
        const auto key = std::make_pair(start, noisy);
        if (runs.find(key) == runs.end()) {
            const std::vector<test::scene::Shot> walk = test::floorWalk(kWalkFrames, kWalkLength);
            const std::vector<test::scene::Shot> shots = noisy ? withNoiseAndGain(walk) : walk;
            scene->keepFrames();
            for (const test::MapStart each :
                 {test::MapStart::Instant, test::MapStart::Generic, test::MapStart::TwoView}) {
                runs[std::make_pair(each, noisy)] = make(each, shots);
            }
            scene->forgetFrames();
        }
        return runs[key];
    }

    static Run make(test::MapStart start, const std::vector<test::scene::Shot>& shots) {
        Run made;
        test::FloorRunOptions options;
        options.start = start;
        bool started = false;
        Eigen::Vector3f hit = Eigen::Vector3f::Zero();
        options.afterFrame = [&](int frame, SlamDescriptorTracker& tracker, Map& map) {
            if (!started) {
                started = true;
                MapReader reader(map);
                made.startPoints = reader.getPoints().size();
                made.startTwins =
                    test::pointTwinsOf(reader.get(), 0.01f, tracker.mapper.avoidPointsRadius, KeyFrame());
            }
            if (frame == kWalkFrames - 1 && start == test::MapStart::Instant) {
                made.hit = hitUnderTheMiddle(tracker, hit);
            }
        };
        made.result = test::trackFloor(*scene, shots, options);
        const Eigen::Matrix4d& similarity = made.result.similarity;
        made.hitPoint = similarity.topLeftCorner<3, 3>() * hit.cast<double>() + similarity.topRightCorner<3, 1>();
        if (const std::optional<test::scene::Vec3> floor = scene->seenAt(shots.back().pose, 320.0, 240.0)) {
            made.floorUnderMiddle = test::toEigen(*floor);
        }
        return made;
    }

    // The walk swinging to `swing` from `start`, the tracker relocalised when it loses the map;
    // made with the other runs by the first test that needs one. Both ways swing from and back to
    // the same walk: its frames are rendered once for the four runs, the swing's own frames once
    // for each way.
    static const test::FloorRun& swingRun(Swing swing, test::MapStart start) {
        if (swingRuns.empty()) {
            scene->keepFrames();
            for (const Swing way : {Swing::Right, Swing::Left}) {
                const double turn = way == Swing::Right ? kSwingTurn : -kSwingTurn;
                const std::vector<test::scene::Shot> shots = test::floorWalkWithSwing(
                    kSwingWalkFrames, kSwingWalkLength, kSwingStart, kSwingFrames, turn, kSwingTilt);
                for (const test::MapStart each : {test::MapStart::Instant, test::MapStart::TwoView}) {
                    test::FloorRunOptions options;
                    options.start = each;
                    options.relocalise = true;
                    swingRuns[std::make_pair(way, each)] = test::trackFloor(*scene, shots, options);
                }
            }
            scene->forgetFrames();
        }
        return swingRuns[std::make_pair(swing, start)];
    }

    // The plane detection service as the engine runs it for an instant map (the world's z up):
    // the tracker's state, the mapper's snapshot, then the scene hit test at the middle of the
    // image, a plane's before any map point's.
    static bool hitUnderTheMiddle(SlamDescriptorTracker& tracker, Eigen::Vector3f& hit) {
        ReconstructionService service(true);
        service.setPlaneDetectionMode(PlaneDetection::PlanesWithHulls);
        service.setGravity({0.0f, 0.0f, -1.0f});
        service.update(tracker.getTargetState());
        CachedMapInfo snapshot;
        tracker.mapper.getMapInfo(snapshot);
        service.updateMapInfo(snapshot);
        MeasuredPointCloud points;
        tracker.getMeasuredPointCloud(points);
        const bool got = service.getSceneHitPoint(0.5f, 0.5f, points, hit);
        return !service.getPlanes().empty() && got;
    }

    static std::unique_ptr<test::FloorAndBox> scene;
    static std::map<std::pair<test::MapStart, bool>, Run> runs;
    static std::map<std::pair<Swing, test::MapStart>, test::FloorRun> swingRuns;
};

std::unique_ptr<test::FloorAndBox> FloorAndBoxMap::scene;
std::map<std::pair<test::MapStart, bool>, FloorAndBoxMap::Run> FloorAndBoxMap::runs;
std::map<std::pair<Swing, test::MapStart>, test::FloorRun> FloorAndBoxMap::swingRuns;

// The figures of a run, for the test's record.
void recordFigures(const test::FloorRun& run) {
    ::testing::Test::RecordProperty("path_rms_percent", std::to_string(100.0 * run.rmsPath));
    ::testing::Test::RecordProperty("surface_median_cm", std::to_string(100.0 * test::quantileOf(run.toSurface, 0.5)));
    ::testing::Test::RecordProperty("surface_p95_cm", std::to_string(100.0 * test::quantileOf(run.toSurface, 0.95)));
}

TEST_F(FloorAndBoxMap, EachStartPutsItsPointsOnTheSurfacesAndFollowsThePath) {
    struct Case {
        test::MapStart start;
        // Of the points' distances to the rendered surfaces, centimetres.
        double median;
        double percentile95;
    };
    // The two-view start begins from trails whose rays part by under two degrees; the keyframes
    // its tracker asks for as the camera moves away from the first ones fix their depths, and the
    // points whose few rays never part enough go.
    for (const Case c : {Case{test::MapStart::Instant, 1.0, 3.0}, Case{test::MapStart::Generic, 1.0, 3.0},
                         Case{test::MapStart::TwoView, 1.0, 3.0}}) {
        SCOPED_TRACE(test::nameOf(c.start));
        const test::FloorRun& result = run(c.start, false).result;
        ASSERT_TRUE(result.started);
        recordFigures(result);
        EXPECT_EQ(result.lostFrames, 0);
        EXPECT_LE(result.rmsPath, 0.01);
        EXPECT_GT(result.points, 200u);
        EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.5), c.median) << result.points << " points";
        EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.95), c.percentile95) << result.points << " points";
        EXPECT_LE(test::sameCornerPairsOf(result), kMostSameCornerPairs) << result.points << " points";
    }
}

TEST_F(FloorAndBoxMap, SensorNoiseAndExposureChangesKeepThePointsWithinTwoCentimetres) {
    for (const test::MapStart start : {test::MapStart::Instant, test::MapStart::Generic, test::MapStart::TwoView}) {
        SCOPED_TRACE(test::nameOf(start));
        const test::FloorRun& result = run(start, true).result;
        ASSERT_TRUE(result.started);
        recordFigures(result);
        EXPECT_LE(result.rmsPath, 0.01);
        EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.5), 2.0) << result.points << " points";
        EXPECT_LE(test::sameCornerPairsOf(result), kMostSameCornerPairs) << result.points << " points";
    }
}

// A camera swung fast loses the map and is relocalised onto it. The frames around the swing
// must not bend the map: after one similarity the whole path, before and after, follows the
// truth, at the scale of the map's own points, and those points lie on the surfaces; no frame
// reported tracked (a coarse pose included) is off by a tenth of the path. Either way of the swing.
TEST_F(FloorAndBoxMap, AFastSwingLosesTheMapAndTheRelocalisedPathAgreesWithIt) {
    struct Case {
        Swing swing;
        test::MapStart start;
    };
    for (const Case c : {Case{Swing::Right, test::MapStart::Instant}, Case{Swing::Right, test::MapStart::TwoView},
                         Case{Swing::Left, test::MapStart::Instant}, Case{Swing::Left, test::MapStart::TwoView}}) {
        SCOPED_TRACE(std::string(c.swing == Swing::Right ? "right, " : "left, ") + test::nameOf(c.start));
        const test::FloorRun& result = swingRun(c.swing, c.start);
        ASSERT_TRUE(result.started);
        recordFigures(result);
        EXPECT_GT(result.lostFrames, 0);
        EXPECT_GT(result.relocalisations, 0);
        EXPECT_LE(result.rmsPath, 0.02);
        EXPECT_NEAR(result.scale / result.pointScale, 1.0, 0.02) << result.scale << " vs " << result.pointScale;
        EXPECT_LE(result.worstPath, 0.1);
        EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.5), 1.0) << result.points << " points";
        EXPECT_LE(test::sameCornerPairsOf(result), kMostSameCornerPairs) << result.points << " points";
    }
}

TEST_F(FloorAndBoxMap, TheGenericStartMakesOnePointPerCorner) {
    const Run& generic = run(test::MapStart::Generic, false);
    ASSERT_TRUE(generic.result.started);
    EXPECT_GT(generic.startPoints, 150u);
    EXPECT_EQ(generic.startTwins, 0u) << generic.startPoints << " points";
}

TEST_F(FloorAndBoxMap, AHitTestFromTheMiddleOfTheImageLandsOnTheFloor) {
    const Run& instant = run(test::MapStart::Instant, false);
    ASSERT_TRUE(instant.result.started);
    ASSERT_TRUE(instant.hit);
    EXPECT_LE(std::abs(instant.hitPoint.z()), 0.01) << instant.hitPoint.transpose();
    // Where the middle of the image meets the floor, give or take the tracked pose's error.
    EXPECT_LE((instant.hitPoint - instant.floorUnderMiddle).norm(), 0.03)
        << instant.hitPoint.transpose() << " vs " << instant.floorUnderMiddle.transpose();
}

}  // namespace
}  // namespace keldra
