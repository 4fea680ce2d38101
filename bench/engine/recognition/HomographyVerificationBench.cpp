// Verification of one planar candidate: 500 frame rows (250 of them seen target rows, 10 to 40
// bits off, one in ten of those moved 40 to 75 px; the rest random) against 400 target rows,
// rows of 32 and 64 bytes, for one wanted target and for several (spatial grouping, weighted
// sampling). Beside it OpenCV's nearest-two matching, the same distance and ratio limits and its
// RANSAC homography over the same 300-sample budget (no orientation window, no pose).
//
// Point clustering of 100 and 400 points spread over a 640 x 480 frame, in both forms (the ratio
// form against positions of a target seen at 0.8 times its size).
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/BaseClassification.h"
#include "engine/recognition/PointClusters.h"
#include "tests/engine/recognition/support/VerificationScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <random>
#include <string>
#include <vector>

namespace {

using keldra::test::VerificationScene;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kTargetRows = 400;
constexpr int kFrameRows = 500;
constexpr int kSeen = 250;

VerificationScene benchScene(int rowBytes) {
    VerificationScene scene(rowBytes, 41);
    std::uniform_real_distribution<float> u(0.0f, 320.0f);
    std::uniform_real_distribution<float> v(0.0f, 240.0f);
    std::uniform_real_distribution<float> x(0.0f, 640.0f);
    std::uniform_real_distribution<float> y(0.0f, 480.0f);
    for (int i = 0; i < kTargetRows; ++i) {
        const float tu = u(scene.random);
        scene.addTarget(TooN::makeVector(tu, v(scene.random)));
    }
    for (int i = 0; i < kSeen; ++i) {
        TooN::Vector<2, float> seen = keldra::test::seenAt(keldra::test::verificationPose(),
                                                           scene.targetKeypoints[static_cast<std::size_t>(i)].coordsPixel);
        if (i % 10 == 0) {
            seen += TooN::makeVector(40.0f + static_cast<float>(i % 8) * 5.0f, 30.0f);
        }
        scene.addFrame(i, seen, 10 + i % 31);
    }
    for (int i = kSeen; i < kFrameRows; ++i) {
        const float fx = x(scene.random);
        scene.addDistractor(TooN::makeVector(fx, y(scene.random)));
    }
    return scene;
}

// Arguments: row bytes, wanted targets.
void BM_VerifySpatiallyH(benchmark::State& state) {
    const int rowBytes = static_cast<int>(state.range(0));
    const int maxTargets = static_cast<int>(state.range(1));
    const VerificationScene scene = benchScene(rowBytes);
    const keldra::Layer<unsigned char> targetRows = scene.targetDescriptors();
    const keldra::Layer<unsigned char> frameRows = scene.frameDescriptors();
    const keldra::Layer<unsigned char> noMask;
    const ovrix::sdk::ColorCameraFrameMetadata metadata = keldra::test::twoViewCameraMetadata();
    OXRandGen::seed(5);
    keldra::ClassifyResult candidate;
    bool verified = false;
    runTimed(state, "verify/" + std::to_string(rowBytes) + "/" + std::to_string(maxTargets), Side::Ours, [&] {
        int matchCount = 0;
        verified = keldra::BaseClassification::verifySpatiallyH(
            candidate, scene.targetKeypoints, targetRows, scene.frameKeypoints, frameRows, keldra::Size{320, 240},
            keldra::Size{640, 480}, matchCount, 0, 0, noMask, metadata, maxTargets);
        benchmark::DoNotOptimize(matchCount);
    });
    state.counters["verified"] = verified ? 1.0 : 0.0;
    state.counters["matches"] = candidate.numMatches;
    state.counters["inliers"] = candidate.numInliers;
}
BENCHMARK(BM_VerifySpatiallyH)->Args({32, 1})->Args({64, 1})->Args({32, 2})->Args({64, 2})->Unit(benchmark::kMillisecond);

#ifdef OVRIX_HAVE_OPENCV

// Arguments as ours; the wanted targets only name the figure of ours it stands beside. One
// thread, as ours.
void BM_VerifySpatiallyH_OpenCv(benchmark::State& state) {
    const int rowBytes = static_cast<int>(state.range(0));
    const int maxTargets = static_cast<int>(state.range(1));
    const ovrix::bench::OpenCvThreads oneThread(1);
    const VerificationScene scene = benchScene(rowBytes);
    const cv::Mat targetRows(kTargetRows, rowBytes, CV_8UC1, const_cast<unsigned char*>(scene.targetRows.data()));
    const cv::Mat frameRows(kFrameRows, rowBytes, CV_8UC1, const_cast<unsigned char*>(scene.frameRows.data()));
    const float limit = rowBytes > 32 ? 100.0f : 70.0f;
    const cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::size_t inliers = 0;
    runTimed(state, "verify/" + std::to_string(rowBytes) + "/" + std::to_string(maxTargets), Side::OpenCv, [&] {
        std::vector<std::vector<cv::DMatch>> nearest;
        matcher.knnMatch(frameRows, targetRows, nearest, 2);
        std::vector<cv::Point2f> target;
        std::vector<cv::Point2f> frame;
        for (const std::vector<cv::DMatch>& pair : nearest) {
            if (pair.size() == 2 && pair[0].distance < limit && pair[0].distance / pair[1].distance < 1.0f) {
                const auto& t = scene.targetKeypoints[static_cast<std::size_t>(pair[0].trainIdx)].coordsPixel;
                const auto& f = scene.frameKeypoints[static_cast<std::size_t>(pair[0].queryIdx)].coordsPixel;
                target.emplace_back(t[0], t[1]);
                frame.emplace_back(f[0], f[1]);
            }
        }
        cv::Mat mask;
        const cv::Mat H = cv::findHomography(target, frame, cv::RANSAC, 2.5, mask, 300);
        inliers = static_cast<std::size_t>(cv::countNonZero(mask));
        benchmark::DoNotOptimize(H.data);
    });
    state.counters["inliers"] = static_cast<double>(inliers);
}
BENCHMARK(BM_VerifySpatiallyH_OpenCv)
    ->Args({32, 1})
    ->Args({64, 1})
    ->Args({32, 2})
    ->Args({64, 2})
    ->Unit(benchmark::kMillisecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_VerifySpatiallyH_OpenCv");

#endif

// Arguments: points, ratio form (1) or spatial (0).
void BM_ComputePointClusters(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool ratioForm = state.range(1) == 1;
    std::mt19937 random(43);
    std::uniform_real_distribution<float> x(0.0f, 640.0f);
    std::uniform_real_distribution<float> y(0.0f, 480.0f);
    std::vector<TooN::Vector<2, float>> spatial;
    std::vector<keldra::InterestPoint> frame;
    std::vector<keldra::InterestPoint> target;
    for (int i = 0; i < count; ++i) {
        const float px = x(random);
        const TooN::Vector<2, float> p = TooN::makeVector(px, y(random));
        spatial.push_back(p);
        keldra::InterestPoint f;
        f.coordsPixel = p;
        keldra::InterestPoint t;
        t.coordsPixel = 1.25f * p;
        frame.push_back(f);
        target.push_back(t);
    }
    // The list is kept from call to call, as the recognition paths keep theirs.
    std::vector<std::vector<int>> clusters;
    const std::vector<TooN::Vector<2, float>> noCounterparts;
    runTimed(state, "clusters", Side::Ours, [&] {
        if (ratioForm) {
            keldra::computePointClusters(frame, target, keldra::SquaredPixelDistance(), clusters);
        } else {
            keldra::computePointClusters(spatial, noCounterparts, keldra::SquaredPixelDistance(), clusters);
        }
        benchmark::DoNotOptimize(clusters.data());
    });
    state.counters["clusters"] = static_cast<double>(clusters.size());
}
BENCHMARK(BM_ComputePointClusters)->Args({100, 0})->Args({400, 0})->Args({100, 1})->Args({400, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
