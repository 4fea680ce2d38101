// Two-view geometry from 200 correspondences of which 30 % are outliers, in a 640x480 camera of
// focal length 500: the robust fundamental matrix of a box seen from two cameras, and the
// relative pose of a camera seeing a plane (homography by random samples or PROSAC, refinement,
// decomposition and choice), each with hypothesis budgets of 20 and 200. The pose estimator and
// its mask are kept from call to call, as the recognition paths keep them. OpenCV's RANSAC over the same budget beside ours;
// for the pose it normalises the points, estimates the homography, decomposes it and keeps the
// solutions that see the points in front.
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/geometry/support/TwoViewScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using keldra::PoseConfig;
using keldra::StereoInitializer;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kPairs = 200;

// Three of every ten correspondences moved 20 to 65 px across their epipolar lines.
keldra::test::EpipolarScene fundamentalScene() {
    keldra::test::EpipolarScene scene = keldra::test::makeEpipolarScene(kPairs, 5);
    for (int i = 0; i < kPairs; ++i) {
        if (i % 10 < 3) {
            keldra::test::moveAcrossEpipolarLine(scene, i, (i % 2 == 0 ? 1.0 : -1.0) * (20.0 + (i % 7) * 7.5));
        }
    }
    return scene;
}

// Three of every ten camera points moved 40 to 100 px.
keldra::test::PlaneScene planeScene() {
    keldra::test::PlaneScene scene = keldra::test::makePlaneScene(keldra::test::fourPlanePoses()[1], kPairs, 6);
    for (int i = 0; i < kPairs; ++i) {
        if (i % 10 < 3) {
            const float length = 40.0f + 6.0f * static_cast<float>(i % 11);
            const float angle = 0.9f * static_cast<float>(i);
            keldra::test::moveInCamera(scene, i, length * std::cos(angle), length * std::sin(angle));
        }
    }
    return scene;
}

// Smaller scores for the exact correspondences, as a matcher's distances would rank them.
std::vector<float> planeScores(const keldra::test::PlaneScene& scene) {
    std::vector<float> scores;
    for (int i = 0; i < kPairs; ++i) {
        scores.push_back(static_cast<float>(i % 13) + (scene.exact[static_cast<std::size_t>(i)] == 1 ? 0.0f : 6.0f));
    }
    return scores;
}

// Argument: the hypothesis budget.
void BM_FundamentalMatrix(benchmark::State& state) {
    const keldra::test::EpipolarScene scene = fundamentalScene();
    const std::vector<std::pair<float, float>> weights(kPairs, {1.0f, 1.0f});
    PoseConfig config;
    config.iterations = static_cast<int>(state.range(0));
    OXRandGen::seed(3);
    int inliers = 0;
    runTimed(state, "fundamental/" + std::to_string(state.range(0)), Side::Ours, [&] {
        StereoInitializer initializer;
        StereoInitializer::Matrix3 F;
        std::vector<bool> flags;
        initializer.calculateFundamentalMatrixWithNormedPoints(scene.first, scene.second, weights, F, config, flags);
        inliers = static_cast<int>(std::count(flags.begin(), flags.end(), true));
        benchmark::DoNotOptimize(F.get_data_ptr());
    });
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_FundamentalMatrix)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// Arguments: the hypothesis budget, and 1 for PROSAC over the scores.
void BM_CalculatePose(benchmark::State& state) {
    const keldra::test::PlaneScene scene = planeScene();
    const std::vector<float> scores = planeScores(scene);
    PoseConfig config = scene.config;
    config.iterations = static_cast<int>(state.range(0));
    config.useProsac = state.range(1) == 1;
    OXRandGen::seed(4);
    int inliers = 0;
    StereoInitializer initializer;
    std::vector<int> mask;
    runTimed(state, "pose/" + std::to_string(state.range(0)) + (config.useProsac ? "/PROSAC" : ""), Side::Ours, [&] {
        TooN::SE3<float> pose;
        initializer.calculatePose(scene.reference, scene.camera, scores, mask, pose, false, config);
        inliers = static_cast<int>(std::count(mask.begin(), mask.end(), 1));
        benchmark::DoNotOptimize(pose.get_translation()[0]);
    });
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_CalculatePose)
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

std::vector<cv::Point2f> toCv(const std::vector<keldra::Point2d_<float>>& points) {
    std::vector<cv::Point2f> out;
    for (const keldra::Point2d_<float>& p : points) {
        out.emplace_back(p.x, p.y);
    }
    return out;
}

void BM_OpenCv_FundamentalMatrix(benchmark::State& state) {
    const keldra::test::EpipolarScene scene = fundamentalScene();
    const std::vector<cv::Point2f> first = toCv(scene.first);
    const std::vector<cv::Point2f> second = toCv(scene.second);
    cv::setRNGSeed(3);
    int inliers = 0;
    runTimed(state, "fundamental/" + std::to_string(state.range(0)), Side::OpenCv, [&] {
        std::vector<unsigned char> mask;
        const cv::Mat F = cv::findFundamentalMat(first, second, cv::FM_RANSAC, std::sqrt(5.0), 0.99,
                                                 static_cast<int>(state.range(0)), mask);
        inliers = cv::countNonZero(mask);
        benchmark::DoNotOptimize(F.data);
    });
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_OpenCv_FundamentalMatrix)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_CalculatePose(benchmark::State& state) {
    const keldra::test::PlaneScene scene = planeScene();
    const std::vector<cv::Point2f> reference = toCv(scene.reference);
    const std::vector<cv::Point2f> camera = toCv(scene.camera);
    const cv::Matx33d K(keldra::test::kTwoViewFocal, 0, keldra::test::kTwoViewCx, 0, keldra::test::kTwoViewFocal,
                        keldra::test::kTwoViewCy, 0, 0, 1);
    cv::setRNGSeed(4);
    int inliers = 0;
    runTimed(state, "pose/" + std::to_string(state.range(0)), Side::OpenCv, [&] {
        std::vector<cv::Point2f> plane;
        for (const cv::Point2f& p : reference) {
            plane.emplace_back(p.x / 320.0f - 0.5f, p.y / 320.0f - 0.375f);
        }
        std::vector<cv::Point2f> seen;
        cv::undistortPoints(camera, seen, K, cv::noArray());
        std::vector<unsigned char> mask;
        const cv::Mat H = cv::findHomography(plane, seen, cv::RANSAC, 25.0 / keldra::test::kTwoViewFocal, mask,
                                             static_cast<int>(state.range(0)), 0.99);
        std::vector<cv::Mat> rotations;
        std::vector<cv::Mat> translations;
        std::vector<cv::Mat> normals;
        cv::decomposeHomographyMat(H, cv::Matx33d::eye(), rotations, translations, normals);
        std::vector<int> kept;
        cv::filterHomographyDecompByVisibleRefpoints(rotations, normals, plane, seen, kept, mask);
        inliers = cv::countNonZero(mask);
        benchmark::DoNotOptimize(kept.data());
    });
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_OpenCv_CalculatePose)->Args({20, 0})->Args({200, 0})->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_FundamentalMatrix");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_CalculatePose");

#endif

}  // namespace
