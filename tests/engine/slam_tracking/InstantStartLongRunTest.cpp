// An instant start tracked for 400 frames over a photographed floor: opencv-doc's graf1.png laid
// on the plane z = 0, seen 40 degrees from straight down by a 640 x 480 camera of f = 500 one
// unit above it that drifts sideways over 1.8 units with sway and pan, the keyframe mapper
// growing the map inline. The camera path must match the truth up to one similarity, and the
// map's points must lie on the floor: a map that drifts or bends shows in both.
#include "engine/foundation/RandomStream.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/InstantInitializer.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/PhotographedFloor.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

constexpr int kFrames = 400;

// The camera from the floor's world (the floor z = 0, the camera at z = -1 looking down +z) at
// frame k: 0.009 units a frame along x and 0.002 along y, a sway of 0.1 units and a pan of up
// to 3.4 degrees about the floor's normal over a period of 150 frames.
TooN::SE3<float> poseAt(int k) {
    const auto t = static_cast<float>(k);
    const float a = 6.2831853f * t / 150.0f;
    constexpr float kSway = 0.05f;
    const TooN::Vector<3, float> centre =
        TooN::makeVector(0.0045f * t + kSway * std::sin(a), 0.001f * t + 0.5f * kSway * std::sin(0.7f * a),
                         -1.0f + 0.3f * kSway * std::sin(1.3f * a));
    const TooN::SO3<float> pan(TooN::makeVector(0.0f, 0.0f, 0.06f * std::sin(0.5f * a)));
    const TooN::SO3<float> tilt(TooN::makeVector(-0.7f, 0.0f, 0.0f));
    const TooN::SO3<float> cameraFromWorld = (pan * tilt).inverse();
    return TooN::SE3<float>(cameraFromWorld, -(cameraFromWorld * centre));
}

Eigen::Vector3d centreOf(const TooN::SE3<float>& pose) {
    const TooN::Vector<3, float> c = -(pose.get_rotation().inverse() * pose.get_translation());
    return {c[0], c[1], c[2]};
}

struct LongRun {
    bool started = false;
    int lostFrames = 0;
    double pathLength = 0.0;
    // Camera centres after the similarity that best maps the tracked path onto the truth.
    double rmsError = 0.0;
    double worstError = 0.0;
    int worstFrame = -1;
    // Distance of the map's points to the floor after the same similarity.
    double medianPointError = 0.0;
    std::size_t points = 0;
    std::size_t keyFrames = 0;
};

LongRun trackFloor(const test::PhotoTexture& photo) {
    // Half the photograph's pixels per world unit of the shared texture: a unit of floor shows
    // 500 pixels of the picture.
    const auto texture = [&photo](float x, float y) { return photo(2.0f * x, 2.0f * y); };
    const auto frameAt = [&texture](int k) { return test::preparedFrame(test::renderPlane(poseAt(k), 0.0f, texture), k); };
    RandomStream random(138);
    const RandomStream::Binding binding(random);
    LongRun run;

    InstantInitializer initializer(1, "");
    initializer.initialize();
    // The device's orientation: the start's camera-from-world rotation and translation.
    const TooN::SE3<float> start = poseAt(0);
    float orientation[16] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            orientation[4 * r + c] = start.get_rotation().get_matrix()(r, c);
        }
        orientation[4 * r + 3] = start.get_translation()[r];
    }
    orientation[15] = 1.0f;
    initializer.updateOrientation(orientation);
    KeyFrame first = frameAt(0);
    if (initializer.process(first) != 2) {
        return run;
    }
    run.started = true;

    Map map;
    SlamDescriptorTracker tracker(TrackerType::InitializedMap, 1, map, true, true, false, TrackMode::Instant, 6, false);
    tracker.initTracking(test::pinholeCamera(), initializer.getResult());
    const Layer<unsigned char> unusedMask;
    std::vector<Eigen::Vector3d> estimated;
    std::vector<Eigen::Vector3d> truth;
    std::vector<int> frameOf;
    for (int k = 1; k < kFrames; ++k) {
        MultiFrame frames = test::multiFrameOf(frameAt(k));
        tracker.run(frames);
        if (tracker.trackingState >= 0) {
            estimated.push_back(centreOf(tracker.pose));
            truth.push_back(centreOf(poseAt(k)));
            frameOf.push_back(k);
        } else {
            ++run.lostFrames;
        }
        tracker.prepareForNextFrame(unusedMask);
        run.pathLength += (centreOf(poseAt(k)) - centreOf(poseAt(k - 1))).norm();
    }
    if (estimated.size() < 3) {
        return run;
    }

    Eigen::Matrix3Xd e(3, estimated.size());
    Eigen::Matrix3Xd g(3, truth.size());
    for (std::size_t i = 0; i < estimated.size(); ++i) {
        e.col(static_cast<Eigen::Index>(i)) = estimated[i];
        g.col(static_cast<Eigen::Index>(i)) = truth[i];
    }
    const Eigen::Matrix4d similarity = Eigen::umeyama(e, g, true);
    const auto aligned = [&similarity](const Eigen::Vector3d& p) {
        return Eigen::Vector3d(similarity.topLeftCorner<3, 3>() * p + similarity.topRightCorner<3, 1>());
    };
    double squares = 0.0;
    for (std::size_t i = 0; i < estimated.size(); ++i) {
        const double error = (aligned(estimated[i]) - truth[i]).norm();
        squares += error * error;
        if (error > run.worstError) {
            run.worstError = error;
            run.worstFrame = frameOf[i];
        }
    }
    run.rmsError = std::sqrt(squares / static_cast<double>(estimated.size()));

    MapReader reader(map);
    std::vector<double> pointErrors;
    for (const MapPoint& point : reader.getPoints()) {
        const TooN::Vector<3, float>& w = point->worldPos;
        pointErrors.push_back(std::abs(aligned(Eigen::Vector3d(w[0], w[1], w[2]))[2]));
    }
    run.points = pointErrors.size();
    run.keyFrames = reader.getKeyFrames().size();
    if (!pointErrors.empty()) {
        const auto middle = pointErrors.begin() + static_cast<std::ptrdiff_t>(pointErrors.size() / 2);
        std::nth_element(pointErrors.begin(), middle, pointErrors.end());
        run.medianPointError = *middle;
    }
    return run;
}

class InstantStartLongRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const test::PhotoTexture photo("/usr/share/doc/opencv-doc/examples/data/graf1.png");
        if (photo.loaded()) {
            run = std::make_unique<LongRun>(trackFloor(photo));
        }
    }
    static void TearDownTestSuite() { run.reset(); }

    void SetUp() override {
        if (!run) {
            GTEST_SKIP() << "graf1.png of opencv-doc is missing";
        }
        ASSERT_TRUE(run->started) << "the instant start did not start on the first frame";
    }

    static std::unique_ptr<LongRun> run;
};

std::unique_ptr<LongRun> InstantStartLongRun::run;

TEST_F(InstantStartLongRun, PathMatchesTheTruthUpToOneSimilarity) {
    RecordProperty("rms_percent_of_path", std::to_string(100.0 * run->rmsError / run->pathLength));
    RecordProperty("worst_percent_of_path", std::to_string(100.0 * run->worstError / run->pathLength));
    EXPECT_EQ(run->lostFrames, 0);
    EXPECT_LE(run->rmsError, 0.01 * run->pathLength) << "path " << run->pathLength;
    EXPECT_LE(run->worstError, 0.05 * run->pathLength) << "path " << run->pathLength << ", frame " << run->worstFrame;
}

TEST_F(InstantStartLongRun, MapPointsLieOnTheFloor) {
    RecordProperty("median_point_error_cm", std::to_string(100.0 * run->medianPointError));
    RecordProperty("points", std::to_string(run->points));
    RecordProperty("keyframes", std::to_string(run->keyFrames));
    EXPECT_GT(run->keyFrames, 2u);
    EXPECT_GT(run->points, 500u);
    EXPECT_LE(run->medianPointError, 0.02) << run->points << " points";
}

}  // namespace
}  // namespace keldra
