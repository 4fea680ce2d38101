// Verification of one cylinder target: 500 frame rows (250 of them seen target rows, up to 30
// bits off, one in ten of those moved 40 to 75 px; the rest random) against 1,000 target rows of
// 32 bytes, for one wanted target and for several (spatial clusters, one pose each).
//
// The pose alone, over the 250 correspondences those matches give, beside OpenCV's RANSAC EPnP
// with the same budget (300 samples, confidence 0.99, the same squared-pixel limit 5.991).
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/BaseClassification.h"
#include "tests/engine/recognition/support/CylinderScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <string>
#include <vector>

namespace {

using keldra::test::CylinderScene;
using ovrix::bench::runSideBySide;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

// Frame rows 0 to 249 are views of target rows 0 to 249, and frame rows 250 to 499 are
// distractors.
constexpr int kTargetRows = 1000;
constexpr int kFrameRows = 500;
constexpr int kSeen = 250;

// The shift is (40 + 5·(i mod 8), 30). Only i divisible by 10 are shifted: i = 0 gives 40, i = 10
// gives 50, i = 20 gives 60 and i = 30 gives 70, after which the cycle repeats.
TooN::Vector<2, float> outlierShift(int i) {
    return TooN::makeVector(40.0f + static_cast<float>(i % 8) * 5.0f, 30.0f);
}

// Target points, seen rows and distractors all draw from the single generator seeded with 41.
// Reordering these steps would change every row drawn after the move.
CylinderScene benchScene() {
    CylinderScene scene(41);
    for (const keldra::test::Vec3& point : keldra::test::frontPoints(kTargetRows, scene.rows.random)) {
        scene.addTarget(point);
    }
    const TooN::SE3<float> pose = keldra::test::cylinderPose();
    for (int i = 0; i < kSeen; ++i) {
        TooN::Vector<2, float> seen = keldra::test::projected(pose, scene.cylinderPoints[static_cast<std::size_t>(i)]);
        if (i % 10 == 0) {
            seen += outlierShift(i);
        }
        // The last argument cycles from 0 to 30 across the seen rows.
        scene.rows.addFrame(i, seen, i % 31);
    }
    std::uniform_real_distribution<float> x(0.0f, 640.0f);
    std::uniform_real_distribution<float> y(0.0f, 480.0f);
    for (int i = kSeen; i < kFrameRows; ++i) {
        // The x draw gets its own statement because the order in which one call's arguments are
        // evaluated is unspecified. Drawing both inside one call could swap x and y between
        // compilers and change the scene.
        const float fx = x(scene.rows.random);
        scene.rows.addDistractor(TooN::makeVector(fx, y(scene.rows.random)));
    }
    return scene;
}

// Argument: wanted targets.
void BM_VerifyCylinder(benchmark::State& state) {
    const int maxTargets = static_cast<int>(state.range(0));
    // The scene and its rows are built once per argument, outside the timed loop.
    const CylinderScene scene = benchScene();
    const keldra::OXCEntry entry = scene.entry();
    const keldra::Layer<unsigned char> frameRows = scene.frameDescriptors();
    const ovrix::sdk::ColorCameraFrameMetadata metadata = keldra::test::twoViewCameraMetadata();
    OXRandGen::seed(5);
    std::vector<keldra::ClassifyResult> results;
    // Cleared on every iteration, and clear keeps the capacity, so the loop reuses the same
    // storage.
    results.reserve(8);
    runTimed(state, "verifyCylinder/" + std::to_string(maxTargets), Side::Ours, [&] {
        results.clear();
        keldra::BaseClassification::verifyCylinder(results, entry, keldra::Size{640, 480}, scene.frameKeypoints(),
                                                   frameRows, metadata, maxTargets);
        benchmark::DoNotOptimize(results.data());
    });
    state.counters["records"] = static_cast<double>(results.size());
    // Both counters come from the last iteration, and the inlier count is read from the first
    // record only.
    state.counters["inliers"] = results.empty() ? 0.0 : results.front().numInliers;
}
BENCHMARK(BM_VerifyCylinder)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The correspondences of the seen rows, outliers included.
struct PoseInput {
    // Entry i of each vector describes the same correspondence.
    std::vector<TooN::Vector<2, float>> points2d;
    std::vector<keldra::test::Vec3> points3d;
    std::vector<float> weights;
};

PoseInput poseInput() {
    const CylinderScene scene = benchScene();
    PoseInput input;
    for (int i = 0; i < kSeen; ++i) {
        // Frame keypoint i is the possibly shifted projection of cylinder point i, so pairs 0, 10,
        // 20, and so on through 240 are the 25 outliers.
        input.points2d.push_back(scene.frameKeypoints()[static_cast<std::size_t>(i)].coordsPixel);
        input.points3d.push_back(scene.cylinderPoints[static_cast<std::size_t>(i)]);
        input.weights.push_back(1.0f);
    }
    return input;
}

#ifdef OVRIX_HAVE_OPENCV

void BM_CalculatePoseCylinder_VsOpenCv(benchmark::State& state) {
    const PoseInput input = poseInput();
    std::vector<cv::Point2f> imagePoints;
    std::vector<cv::Point3f> objectPoints;
    for (std::size_t i = 0; i < input.points2d.size(); ++i) {
        imagePoints.emplace_back(input.points2d[i][0], input.points2d[i][1]);
        objectPoints.emplace_back(input.points3d[i][0], input.points3d[i][1], input.points3d[i][2]);
    }
    // These are the same intrinsics laid out as OpenCV's double matrix: focal lengths on the
    // diagonal and the principal point in the last column.
    const cv::Matx33d K(keldra::test::kTwoViewFocal, 0.0, keldra::test::kTwoViewCx, 0.0, keldra::test::kTwoViewFocal,
                        keldra::test::kTwoViewCy, 0.0, 0.0, 1.0);
    const TooN::Matrix<3, 3, float> cameraMatrix = keldra::test::twoViewPixelMatrix();
    OXRandGen::seed(5);
    keldra::ClassifyResult ours;
    int theirInliers = 0;
    // Registered with manual time, so the reported time comes from runSideBySide rather than from
    // the benchmark loop.
    runSideBySide(
        state, "OpenCV",
        [&] {
            keldra::BaseClassification::calculatePoseCylinder(cameraMatrix, input.points2d, input.points3d,
                                                              input.weights, ours);
        },
        [&] {
            cv::Mat rvec;
            cv::Mat tvec;
            std::vector<int> inliers;
            // Our limit is a squared pixel distance; OpenCV takes the distance itself.
            cv::solvePnPRansac(objectPoints, imagePoints, K, cv::noArray(), rvec, tvec, false, 300,
                               static_cast<float>(std::sqrt(5.991)), 0.99, inliers, cv::SOLVEPNP_EPNP);
            // The count comes from the last call. A limit of √5.991 is about 2.45 px.
            theirInliers = static_cast<int>(inliers.size());
        });
    state.counters["inliers"] = ours.numInliers;
    state.counters["OpenCV inliers"] = theirInliers;
}
BENCHMARK(BM_CalculatePoseCylinder_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

#else

// Without OpenCV our pose is timed alone under its own name, and a placeholder keeps the
// comparison's name listed.
void BM_CalculatePoseCylinder(benchmark::State& state) {
    const PoseInput input = poseInput();
    const TooN::Matrix<3, 3, float> cameraMatrix = keldra::test::twoViewPixelMatrix();
    OXRandGen::seed(5);
    keldra::ClassifyResult ours;
    runTimed(state, "pose", Side::Ours, [&] {
        keldra::BaseClassification::calculatePoseCylinder(cameraMatrix, input.points2d, input.points3d, input.weights,
                                                          ours);
    });
    state.counters["inliers"] = ours.numInliers;
}
BENCHMARK(BM_CalculatePoseCylinder)->Unit(benchmark::kMillisecond);

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_CalculatePoseCylinder_VsOpenCv");

#endif

}  // namespace
