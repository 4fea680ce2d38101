// Instant tracking through the public API as an app uses it: a floor tiled with opencv-doc's
// graf1.png and a box (box.png on its sides) seen by a camera moving sideways and forward, the
// device's rotation pushed before every frame as its sensor would; the tracker asked to track
// after it reported Initializing, with plane detection on; the map saved and restored in a new
// SDK object on frames of the same path from a later start.

#include "common/math/Matrix4.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/InstantTrackingRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::test {
namespace {

const std::string kFloorPictures = "/usr/share/doc/opencv-doc/examples/data/";
constexpr int kFloorFrames = 100;
constexpr int kRequestAt = 5;
// The restored run starts on this frame of the first run's path.
constexpr int kRestoredStart = 40;

using InstantKind = InstantEventRecorder::Kind;

bool floorPicturesInstalled() {
    return std::filesystem::exists(kFloorPictures + "graf1.png") && std::filesystem::exists(kFloorPictures + "box.png");
}

// Where the camera stands in the target's model coordinates, from the target's model-view
// matrix (OpenGL camera from model).
Eigen::Vector3d cameraCentre(const sdk::Matrix4& modelView) {
    Eigen::Matrix3d r;
    Eigen::Vector3d t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = modelView(i, j);
        }
        t(i) = modelView(i, 3);
    }
    return -r.transpose() * t;
}

// The camera centre reported per frame of the path (tracked frames only).
std::map<int, Eigen::Vector3d> trackedCentres(const std::vector<InstantEventRecorder::Event>& events) {
    std::map<int, Eigen::Vector3d> centres;
    for (const auto& e : events) {
        if ((e.kind == InstantKind::Started || e.kind == InstantKind::Tracked) && e.tick >= 0 && e.tick < kFloorFrames) {
            centres[e.tick] = cameraCentre(e.modelView);
        }
    }
    return centres;
}

struct FirstRun {
    std::vector<Shot> shots;
    std::vector<InstantEventRecorder::Event> events;
    std::string savedMap;
    std::string failure;
};

// The first run's map restored in a new SDK object, tracked on the first run's frames from
// kRestoredStart on; the camera centre per tracked frame.
struct RestoredRun {
    bool loaded = false;
    std::map<int, Eigen::Vector3d> centres;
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
        int tick = kFloorFrames;
        const std::string path = directory->file("floor.oxo");
        if (run.save(path, tick, first->shots.back(), first->failure)) {
            first->savedMap = path;
        }
        first->events = run.recorder().events();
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
        InstantTrackingRun run(setup);
        if (!run.start(restored->failure) || !run.load(first->savedMap, restored->failure)) {
            return *restored;
        }
        for (int k = kRestoredStart; k < kFloorFrames; ++k) {
            run.step(k, first->shots[static_cast<std::size_t>(k)]);
        }
        restored->loaded = run.loadSucceeded();
        restored->centres = trackedCentres(run.recorder().events());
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
    const std::map<int, Eigen::Vector3d> centres = trackedCentres(events);
    for (int k = startedTick; k < kFloorFrames; ++k) {
        EXPECT_EQ(centres.count(k), 1u) << "not tracked on frame " << k;
    }
}

// The map's scale is set once by the device's height above the floor; a map that tilts or
// rescales as it grows shows here (the box's features start on the floor behind it).
TEST_F(InstantTrackingEndToEnd, CameraPathMatchesTheTruthUpToOneSimilarity) {
    const std::map<int, Eigen::Vector3d> centres = trackedCentres(first->events);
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

TEST_F(InstantTrackingEndToEnd, RestoredPosesAgreeWithTheFirstRunFrameForFrame) {
    ASSERT_FALSE(first->savedMap.empty()) << first->failure;
    const RestoredRun& restored = restoredRun();
    ASSERT_FALSE(restored.centres.empty()) << "not tracking after loading: " << restored.failure;
    const std::map<int, Eigen::Vector3d> before = trackedCentres(first->events);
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
    for (const auto& [tick, centre] : restored.centres) {
        const auto earlier = before.find(tick);
        if (earlier != before.end()) {
            EXPECT_LE((centre - earlier->second).norm() * scale, 0.02) << "frame " << tick;
        }
    }
}

}  // namespace
}  // namespace ovrix::test

namespace ovrix::test {
namespace {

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
