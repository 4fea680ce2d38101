// Instant tracking through the public API as an app uses it: a floor tiled with opencv-doc's
// graf1.png and a box (box.png on its sides) seen by a camera moving sideways and forward, the
// device's rotation pushed before every frame as its sensor would; the tracker asked to track
// after it reported Initializing, with plane detection on; screen points turned into points of
// the map on the last frame; the map saved and restored in a new SDK object on frames of the
// same path from a later start.

#include "common/math/Matrix4.h"
#include "sdk/tracking/InstantTracker.h"
#include "tests/end_to_end/support/FloorWalks.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/InstantTrackingRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ovrix::test {
namespace {

constexpr int kFloorFrames = 100;
// The restored run starts on this frame of the first run's path.
constexpr int kRestoredStart = 40;

using InstantKind = InstantEventRecorder::Kind;

// The suite's own walk of kFloorFrames frames, with what the app asked of its map after it.
struct FirstRun : FloorWalk {
    std::vector<sdk::Point3D<float>> pointCloud;
    std::string unwritableFailure;
};

// The first run's map restored in a new SDK object, tracked on the first run's frames from
// kRestoredStart on; the camera centre per tracked frame.
struct RestoredRun {
    bool loaded = false;
    std::map<int, Eigen::Vector3d> centres;
    // The map's points, and screen points converted on the last frame, as in the first run.
    std::vector<sdk::Point3D<float>> pointCloud;
    std::vector<Touch> touches;
    sdk::Matrix4 touchModelView;
    std::string failure;
};

class InstantTrackingEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!floorPicturesInstalled()) {
            return;
        }
        directory = std::make_unique<TempDir>();
        floor = loadGreyImage(kFloorPictures + "graf1.png");
        box = loadGreyImage(kFloorPictures + "box.png");
        first = std::make_unique<FirstRun>();
        first->shots = floorSequence(kFloorFrames);
        InstantTrackingRun::Setup setup;
        setup.workDirectory = directory->path() + "/first";
        setup.floor = floor;
        setup.box = box;
        setup.planeDetection = true;
        InstantTrackingRun run(setup);
        ASSERT_TRUE(run.start(first->failure)) << first->failure;
        for (int k = 0; k < kFloorFrames; ++k) {
            if (k == kRequestAt) {
                run.requestTracking();
            }
            run.step(k, first->shots[static_cast<std::size_t>(k)]);
        }
        first->surfaces = run.surfaces();
        first->camera = run.camera();
        int tick = kFloorFrames;
        queryMap(run, tick, first->touches, first->touchModelView, first->pointCloud);
        // A file in the way of the folder: no user, not even the superuser, may make it.
        writeFile(directory->file("taken"), "in the way");
        run.save(directory->file("taken/floor.oxo"), tick, first->shots.back(), first->unwritableFailure);
        const std::string path = directory->file("floor.oxo");
        if (run.save(path, tick, first->shots.back(), first->failure)) {
            first->savedMap = path;
        }
        first->events = run.recorder().events();
    }

    // On the path's last frame, from tick `tick` on: the touch grid converted (with the model-view
    // matrix of the tick that answered) and the map's points.
    static void queryMap(InstantTrackingRun& run, int& tick, std::vector<Touch>& touches, sdk::Matrix4& modelView,
                         std::vector<sdk::Point3D<float>>& pointCloud) {
        touches = touchGrid(first->surfaces, first->camera, first->shots.back().pose);
        convertTouches(run, touches, tick, first->shots.back(), modelView);
        bool answered = false;
        run.tracker().requestCurrentPointCloud([&](const std::vector<sdk::Point3D<float>>& cloud) {
            pointCloud = cloud;
            answered = true;
        });
        for (int k = 0; k < 5 && !answered; ++k) {
            run.step(tick++, first->shots.back());
        }
    }

    static void TearDownTestSuite() {
        restored.reset();
        first.reset();
        directory.reset();
    }

    void SetUp() override {
        if (!floorPicturesInstalled()) {
            GTEST_SKIP() << "needs opencv-doc's graf1.png and box.png in " << kFloorPictures;
        }
        ASSERT_TRUE(first) << "the first run did not start";
    }

    // Made by the first test that needs it.
    static const RestoredRun& restoredRun() {
        if (restored) {
            return *restored;
        }
        restored = std::make_unique<RestoredRun>();
        InstantTrackingRun::Setup setup;
        setup.workDirectory = directory->path() + "/second";
        setup.floor = floor;
        setup.box = box;
        // As the app configured its tracker in the first session.
        setup.planeDetection = true;
        InstantTrackingRun run(setup);
        if (!run.start(restored->failure) || !run.load(first->savedMap, restored->failure)) {
            return *restored;
        }
        for (int k = kRestoredStart; k < kFloorFrames; ++k) {
            run.step(k, first->shots[static_cast<std::size_t>(k)]);
        }
        int tick = kFloorFrames;
        queryMap(run, tick, restored->touches, restored->touchModelView, restored->pointCloud);
        restored->loaded = run.loadSucceeded();
        restored->centres = trackedCentres(run.recorder().events(), kFloorFrames);
        return *restored;
    }

    static std::unique_ptr<TempDir> directory;
    static GreyImage floor;
    static GreyImage box;
    static std::unique_ptr<FirstRun> first;
    static std::unique_ptr<RestoredRun> restored;
};

std::unique_ptr<TempDir> InstantTrackingEndToEnd::directory;
GreyImage InstantTrackingEndToEnd::floor;
GreyImage InstantTrackingEndToEnd::box;
std::unique_ptr<FirstRun> InstantTrackingEndToEnd::first;
std::unique_ptr<RestoredRun> InstantTrackingEndToEnd::restored;

TEST_F(InstantTrackingEndToEnd, TracksOnEveryFrameOnceTheRequestedStateChangeCompleted) {
    const auto& events = first->events;
    std::vector<InstantKind> states;
    int startedTick = -1;
    int started = 0;
    for (const auto& e : events) {
        if (e.kind == InstantKind::ToInitializing || e.kind == InstantKind::ToTracking) {
            states.push_back(e.kind);
        }
        if (e.kind == InstantKind::Started) {
            ++started;
            startedTick = e.tick;
        }
        EXPECT_NE(e.kind, InstantKind::StateFailed) << e.message;
        EXPECT_NE(e.kind, InstantKind::Error) << e.message;
    }
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), InstantKind::ToInitializing);
    EXPECT_EQ(std::count(states.begin(), states.end(), InstantKind::ToTracking), 1);
    EXPECT_EQ(started, 1);
    ASSERT_GE(startedTick, kRequestAt);
    const std::map<int, Eigen::Vector3d> centres = trackedCentres(events, kFloorFrames);
    for (int k = startedTick; k < kFloorFrames; ++k) {
        EXPECT_EQ(centres.count(k), 1u) << "not tracked on frame " << k;
    }
}

// The map's scale is set once by the device's height above the floor; a map that tilts or
// rescales as it grows shows here (the box's features start on the floor behind it).
TEST_F(InstantTrackingEndToEnd, CameraPathMatchesTheTruthUpToOneSimilarity) {
    const std::map<int, Eigen::Vector3d> centres = trackedCentres(first->events, kFloorFrames);
    ASSERT_GT(centres.size(), 50u);
    Eigen::Matrix3Xd estimated(3, static_cast<Eigen::Index>(centres.size()));
    Eigen::Matrix3Xd truth(3, estimated.cols());
    double travelled = 0.0;
    Eigen::Index column = 0;
    for (const auto& [tick, centre] : centres) {
        const Vec3 c = first->shots[static_cast<std::size_t>(tick)].pose.centre();
        estimated.col(column) = centre;
        truth.col(column) = Eigen::Vector3d(c.x, c.y, c.z);
        if (column > 0) {
            travelled += (truth.col(column) - truth.col(column - 1)).norm();
        }
        ++column;
    }
    const Eigen::Matrix4d similarity = Eigen::umeyama(estimated, truth, true);
    // A path that stands still (poses never leaving the start) aligns to nothing: its scale is
    // not finite, and every comparison below with it would pass.
    ASSERT_TRUE(similarity.allFinite()) << "the reported camera does not move";
    double worst = 0.0;
    for (Eigen::Index i = 0; i < estimated.cols(); ++i) {
        const Eigen::Vector3d aligned = (similarity * estimated.col(i).homogeneous()).head<3>();
        worst = std::max(worst, (aligned - truth.col(i)).norm());
    }
    EXPECT_LE(worst, 0.03 * travelled) << "travelled " << travelled;
}

TEST_F(InstantTrackingEndToEnd, SavedMapResumesInANewSdkWithinThirtyFrames) {
    ASSERT_FALSE(first->savedMap.empty()) << first->failure;
    const RestoredRun& restored = restoredRun();
    ASSERT_TRUE(restored.failure.empty()) << restored.failure;
    EXPECT_TRUE(restored.loaded);
    ASSERT_FALSE(restored.centres.empty()) << "not tracking after loading";
    const int resumed = restored.centres.begin()->first;
    EXPECT_LT(resumed, kRestoredStart + 30);
    for (int k = resumed; k < kFloorFrames; ++k) {
        EXPECT_EQ(restored.centres.count(k), 1u) << "not tracked on frame " << k << " after resuming";
    }
}

// The suite's walk is the shortest of the screen-point walks (FloorWalkScreenPointsTest.cpp);
// its touches are judged alike.
TEST_F(InstantTrackingEndToEnd, ScreenPointsOnTheFloorLandOnTheRenderedFloor) {
    expectFloorTouchesOnTheFloor(*first);
}

TEST_F(InstantTrackingEndToEnd, ScreenPointsOnTheBoxTopLandOnTheBoxOrAreRefused) {
    expectBoxTopTouchesOnTheBox(*first);
}

TEST_F(InstantTrackingEndToEnd, SavingWhereNoFileCanBeMadeNamesThePathAndTheSystemsReason) {
    EXPECT_NE(first->unwritableFailure.find("'" + directory->file("taken/floor.oxo") + "'"), std::string::npos)
        << first->unwritableFailure;
    EXPECT_NE(first->unwritableFailure.find("Not a directory"), std::string::npos) << first->unwritableFailure;
}

// Content placed in the first session comes back where it was: the camera stands where the
// first run had it relative to the map's origin (content anchored there), within 1 cm, at the
// same distance from it (the map's scale) within 1 %.
TEST_F(InstantTrackingEndToEnd, RestoredPosesAgreeWithTheFirstRunFrameForFrameAtItsScale) {
    ASSERT_FALSE(first->savedMap.empty()) << first->failure;
    const RestoredRun& restored = restoredRun();
    ASSERT_FALSE(restored.centres.empty()) << "not tracking after loading: " << restored.failure;
    const std::map<int, Eigen::Vector3d> before = trackedCentres(first->events, kFloorFrames);
    // Unit scale: the first run's scale from its model units to the truth's.
    Eigen::Matrix3Xd estimated(3, static_cast<Eigen::Index>(before.size()));
    Eigen::Matrix3Xd truth(3, estimated.cols());
    Eigen::Index column = 0;
    for (const auto& [tick, centre] : before) {
        const Vec3 c = first->shots[static_cast<std::size_t>(tick)].pose.centre();
        estimated.col(column) = centre;
        truth.col(column++) = Eigen::Vector3d(c.x, c.y, c.z);
    }
    const double scale = Eigen::umeyama(estimated, truth, true).block<3, 3>(0, 0).col(0).norm();
    ASSERT_TRUE(std::isfinite(scale));
    int compared = 0;
    for (const auto& [tick, centre] : restored.centres) {
        const auto earlier = before.find(tick);
        if (earlier == before.end()) {
            continue;
        }
        ++compared;
        EXPECT_LE((centre - earlier->second).norm() * scale, 0.01) << "frame " << tick;
        EXPECT_NEAR(centre.norm() / earlier->second.norm(), 1.0, 0.01) << "frame " << tick;
    }
    EXPECT_GE(compared, 30);
}

// A map saved after a longer session (200 frames of the same path, walked slower) and restored
// in a new SDK object late on the path: the restored session's camera centres stay, on the
// median, within a centimetre of the saving session's on the same frames.
TEST_F(InstantTrackingEndToEnd, AMapSavedAfterTwoHundredFramesResumesWithinACentimetre) {
    constexpr int kLongFrames = 200;
    constexpr int kLongRestoredStart = 140;
    const FloorWalk& walk = floorWalk(kLongFrames, 1);
    ASSERT_FALSE(walk.savedMap.empty()) << walk.failure;
    const std::vector<Shot>& shots = walk.shots;
    const std::vector<InstantEventRecorder::Event>& saving = walk.events;
    InstantTrackingRun::Setup setup;
    setup.workDirectory = directory->path() + "/long-restored";
    setup.floor = floor;
    setup.box = box;
    setup.planeDetection = true;
    std::string failure;
    InstantTrackingRun run(setup);
    ASSERT_TRUE(run.start(failure) && run.load(walk.savedMap, failure)) << failure;
    for (int k = kLongRestoredStart; k < kLongFrames; ++k) {
        run.step(k, shots[static_cast<std::size_t>(k)]);
    }
    const std::map<int, Eigen::Vector3d> before = trackedCentres(saving, kLongFrames);
    const std::map<int, Eigen::Vector3d> after = trackedCentres(run.recorder().events(), kLongFrames);
    // Unit scale: the saving session's scale from its model units to the truth's.
    Eigen::Matrix3Xd estimated(3, static_cast<Eigen::Index>(before.size()));
    Eigen::Matrix3Xd truth(3, estimated.cols());
    Eigen::Index column = 0;
    for (const auto& [tick, centre] : before) {
        const Vec3 c = shots[static_cast<std::size_t>(tick)].pose.centre();
        estimated.col(column) = centre;
        truth.col(column++) = Eigen::Vector3d(c.x, c.y, c.z);
    }
    const double scale = Eigen::umeyama(estimated, truth, true).block<3, 3>(0, 0).col(0).norm();
    ASSERT_TRUE(std::isfinite(scale));
    std::vector<double> apart;
    for (const auto& [tick, centre] : after) {
        const auto earlier = before.find(tick);
        if (earlier != before.end()) {
            apart.push_back((centre - earlier->second).norm() * scale);
        }
    }
    ASSERT_GE(apart.size(), 30u);
    std::sort(apart.begin(), apart.end());
    const double median = apart[apart.size() / 2];
    ::testing::Test::RecordProperty("restored_median_cm", std::to_string(100.0 * median));
    EXPECT_LE(median, 0.01) << "worst " << apart.back() << " over " << apart.size() << " frames";
}

// The restored map is the saved one, point for point, and the restored session converts screen
// points on it.
TEST_F(InstantTrackingEndToEnd, TheRestoredSessionHandsOutTheSavedPointsAndMeetsThemWithScreenPoints) {
    ASSERT_FALSE(first->savedMap.empty()) << first->failure;
    const RestoredRun& restored = restoredRun();
    ASSERT_FALSE(first->pointCloud.empty());
    ASSERT_EQ(restored.pointCloud.size(), first->pointCloud.size());
    const auto order = [](const sdk::Point3D<float>& a, const sdk::Point3D<float>& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    std::vector<sdk::Point3D<float>> saved = first->pointCloud;
    std::vector<sdk::Point3D<float>> loaded = restored.pointCloud;
    std::sort(saved.begin(), saved.end(), order);
    std::sort(loaded.begin(), loaded.end(), order);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(loaded[i].x, saved[i].x);
        EXPECT_EQ(loaded[i].y, saved[i].y);
        EXPECT_EQ(loaded[i].z, saved[i].z);
    }
    const TouchOutcome floor =
        touchOutcome(restored.touches, restored.touchModelView, *first, 0, kNearFloorRow, kNearFloorSides, 30);
    EXPECT_GE(floor.answered, floor.asked * 9 / 10) << "of " << floor.asked;
    EXPECT_LE(floor.worst, 0.02);
}

}  // namespace
}  // namespace ovrix::test

namespace ovrix::test {
namespace {

// What an app may pass by mistake, on a tracker over the real engine: each setting is answered
// with an error, every pose reported stays finite, and tracking starts as it would have.
TEST(InstantTrackingSettings, SettingsOutOfRangeAreAnsweredAndTrackingStartsAsBefore) {
    if (!floorPicturesInstalled()) {
        GTEST_SKIP() << "needs opencv-doc's graf1.png and box.png in " << kFloorPictures;
    }
    TempDir directory;
    InstantTrackingRun::Setup setup;
    setup.workDirectory = directory.path();
    setup.floor = loadGreyImage(kFloorPictures + "graf1.png");
    setup.box = loadGreyImage(kFloorPictures + "box.png");
    InstantTrackingRun run(setup);
    std::string failure;
    ASSERT_TRUE(run.start(failure)) << failure;
    const std::vector<Shot> shots = floorSequence(kFloorFrames);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 20; ++k) {
        if (k == 3) {
            for (const float height : {0.0f, -1.0f, 1e30f, nan}) {
                run.tracker().setDeviceHeightAboveGround(height);
            }
            for (const float angle : {nan, infinity}) {
                run.tracker().setTrackingPlaneOrientation(angle);
            }
            run.tracker().setActiveInstantTrackingState(static_cast<sdk::InstantTrackingState>(7));
        }
        if (k == 8) {
            run.requestTracking();
        }
        run.step(k, shots[static_cast<std::size_t>(k)]);
    }
    int refused = 0;
    int stateRefused = 0;
    int started = 0;
    for (const auto& e : run.recorder().events()) {
        if (e.kind == InstantKind::Error) {
            EXPECT_NE(e.message.find("refused"), std::string::npos) << e.message;
            ++refused;
        }
        if (e.kind == InstantKind::StateFailed) {
            EXPECT_NE(e.message.find("state 7 refused"), std::string::npos) << e.message;
            ++stateRefused;
        }
        started += e.kind == InstantKind::Started ? 1 : 0;
        if (e.kind == InstantKind::InitializationPose || e.kind == InstantKind::Started ||
            e.kind == InstantKind::Tracked) {
            for (int i = 0; i < 16; ++i) {
                ASSERT_TRUE(std::isfinite(e.modelView.get()[i])) << "tick " << e.tick;
            }
        }
    }
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(stateRefused, 1);
    EXPECT_EQ(started, 1);
}

// The angle in degrees between the lines along `a` and `b`.
double lineAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::acos(std::min(1.0, std::fabs(a.normalized().dot(b.normalized())))) * 180.0 / 3.14159265358979323846;
}

// The first run's recognised planes: their count and the smallest angle between a reported
// normal and the floor's.
struct RecognisedPlanes {
    int count = 0;
    double bestAngle = 180.0;
};

RecognisedPlanes recognisedPlanes(const std::vector<InstantEventRecorder::Event>& events,
                                  const std::vector<Shot>& shots) {
    RecognisedPlanes planes;
    for (const auto& e : events) {
        if (e.kind != InstantKind::PlaneRecognized || e.tick < 0 || e.tick >= kFloorFrames) {
            continue;
        }
        ++planes.count;
        // The plane's normal is its model's y axis; the floor's in the OpenGL camera frame.
        const Eigen::Vector3d normal(e.modelView(0, 1), e.modelView(1, 1), e.modelView(2, 1));
        const Rotation& r = shots[static_cast<std::size_t>(e.tick)].pose.rotation;
        const Eigen::Vector3d truth(r.m[2], -r.m[5], -r.m[8]);
        planes.bestAngle = std::min(planes.bestAngle, lineAngle(normal, truth));
    }
    return planes;
}

TEST_F(InstantTrackingEndToEnd, FloorIsRecognisedAsAPlane) {
    EXPECT_GT(recognisedPlanes(first->events, first->shots).count, 0) << "no plane recognised";
}

TEST_F(InstantTrackingEndToEnd, FloorIsRecognisedWithItsNormal) {
    const RecognisedPlanes planes = recognisedPlanes(first->events, first->shots);
    ASSERT_GT(planes.count, 0) << "no plane recognised";
    EXPECT_LE(planes.bestAngle, 5.0);
}

}  // namespace
}  // namespace ovrix::test
