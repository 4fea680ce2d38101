// The descriptor-trail initializer's per-frame work:
// - following 1,000 trails into a frame of 1,000 points on levels 0 to 3 (motion prediction,
//   spatial candidates, frame-to-frame matching, re-detection against the first frame); the
//   frames alternate, the initializer is warm. "allocs/iter" must be 0.
// - the two-view start over 300 trails of a box (0.5 px noise, 15 % outliers), its hypotheses one
//   after the other and in parallel, beside OpenCV's pipeline for the same trails (fundamental
//   matrix and recoverPose, homography and its decomposition, triangulation of the trails under
//   the pose), OpenCV with one thread as ours in sequence.
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/slam_init/support/TrailScene.h"

#if defined(OVRIX_HAVE_OPENCV)
#include "bench/support/OpenCvThreads.h"

#include <opencv2/calib3d.hpp>
#endif

#include <benchmark/benchmark.h>

#include <TooN/so3.h>

#include <random>
#include <vector>

namespace {

// Two frames of 1,000 points each (250 per level, level by level), the second moved by
// (4, -3) pixels and its descriptors 6 bits from the first's.
struct TrailFrames {
    keldra::KeyFrame first;
    keldra::KeyFrame second;
};

TrailFrames makeTrailFrames() {
    std::mt19937 random(91);
    std::uniform_real_distribution<float> x(0.0f, 639.0f);
    std::uniform_real_distribution<float> y(0.0f, 479.0f);
    std::vector<keldra::test::TrailPoint> first;
    std::vector<keldra::test::TrailPoint> second;
    for (int i = 0; i < 1000; ++i) {
        const float px = x(random);
        const float py = y(random);
        const keldra::test::Descriptor descriptor = keldra::test::randomDescriptor(random);
        first.push_back({px, py, i / 250, descriptor});
        second.push_back({px + 4.0f, py - 3.0f, i / 250, keldra::test::withRandomBitsFlipped(descriptor, 6, random)});
    }
    return {keldra::test::trailFrame(first), keldra::test::trailFrame(second)};
}

void BM_FollowTrails(benchmark::State& state) {
    TrailFrames frames = makeTrailFrames();
    keldra::SlamDescriptorInitializer initializer(1, "", true);
    initializer.trackFirstFrame(frames.first);
    // Working lists reach their largest sizes within a few frames.
    for (int i = 0; i < 10; ++i) {
        initializer.trackSuccessorFrame(i % 2 == 0 ? frames.second : frames.first);
    }
    bool toSecond = true;
    ovrix::bench::runTimed(state, "follow trails", ovrix::bench::Side::Ours, [&] {
        initializer.trackSuccessorFrame(toSecond ? frames.second : frames.first);
        toSecond = !toSecond;
        benchmark::DoNotOptimize(initializer.result.progress);
    });
    state.counters["trails found"] = initializer.result.progress;
}
BENCHMARK(BM_FollowTrails)->Unit(benchmark::kMicrosecond);

// 300 tracked trails of a box seen from two poses, 0.5 px noise, 15 % outliers.
std::vector<keldra::SlamTrail> boxTrails() {
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.05f, -0.1f, 0.03f)),
                                TooN::makeVector(-0.8f, 0.05f, 0.1f));
    std::vector<keldra::SlamTrail> trails =
        keldra::test::makeTwoViewTrails(keldra::test::twoViewBox(500, 92), pose, 0.5f, 0.15f, 93).trails;
    trails.resize(300);
    return trails;
}

void BM_TwoViewStart(benchmark::State& state) {
    const bool sequential = state.range(0) == 1;
    const std::vector<keldra::SlamTrail> trails = boxTrails();
    OXRandGen::seed(93);
    keldra::SlamDescriptorInitializer initializer(1, "", sequential);
    keldra::test::giveTwoViewFrames(initializer);
    int good = 0;
    ovrix::bench::runTimed(state, sequential ? "two-view start" : "two-view start, parallel", ovrix::bench::Side::Ours,
                           [&] {
                               initializer.result.trails = trails;
                               initializer.tryInitStereo();
                               good = initializer.result.goodPointCount;
                           });
    state.SetLabel(sequential ? "sequential" : "parallel");
    state.counters["good points"] = good;
}
BENCHMARK(BM_TwoViewStart)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

#if defined(OVRIX_HAVE_OPENCV)
void BM_TwoViewStartOpenCv(benchmark::State& state) {
    ovrix::bench::OpenCvThreads threads(1);
    cv::setRNGSeed(94);
    const std::vector<keldra::SlamTrail> trails = boxTrails();
    std::vector<cv::Point2f> p1;
    std::vector<cv::Point2f> p2;
    std::vector<cv::Point2f> u1;
    std::vector<cv::Point2f> u2;
    for (const keldra::SlamTrail& trail : trails) {
        p1.emplace_back(static_cast<float>(trail.firstPosition.x), static_cast<float>(trail.firstPosition.y));
        p2.emplace_back(static_cast<float>(trail.currentPosition.x), static_cast<float>(trail.currentPosition.y));
        u1.emplace_back(trail.firstNormalized.x, trail.firstNormalized.y);
        u2.emplace_back(trail.currentNormalized.x, trail.currentNormalized.y);
    }
    const cv::Mat K(cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 1));
    int inliers = 0;
    ovrix::bench::runTimed(state, "two-view start", ovrix::bench::Side::OpenCv, [&] {
        cv::Mat mask;
        const cv::Mat F = cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, 1.96, 0.999, mask);
        const cv::Mat E = K.t() * F * K;
        cv::Mat R;
        cv::Mat t;
        inliers = cv::recoverPose(E, p1, p2, K, R, t, mask);
        std::vector<cv::Mat> rotations;
        std::vector<cv::Mat> translations;
        std::vector<cv::Mat> normals;
        const cv::Mat H = cv::findHomography(p1, p2, cv::RANSAC, 1.96);
        cv::decomposeHomographyMat(H, K, rotations, translations, normals);
        cv::Mat second;
        cv::hconcat(R, t, second);
        cv::Mat points;
        cv::triangulatePoints(cv::Mat::eye(3, 4, CV_64F), second, u1, u2, points);
        benchmark::DoNotOptimize(points.data);
    });
    state.counters["good points"] = inliers;
}
BENCHMARK(BM_TwoViewStartOpenCv)->Unit(benchmark::kMillisecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_TwoViewStartOpenCv");
#endif

}  // namespace
