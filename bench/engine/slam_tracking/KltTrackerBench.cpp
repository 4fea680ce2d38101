// The SLAM tracker's KLT step per frame at 640 x 480 (a smooth texture moved by (3.2, -1.7)
// pixels), with 300 points:
// - trackPointsByLK on levels 1 and 0 (the descent of points seen at their reference distance),
//   with the previous keyframe's gradient images (argument 1) or gradients of each template
//   window (argument 0); beside it OpenCV's calcOpticalFlowPyrLK with the same window (12), the
//   same stopping rule (30 steps or a step of 0.01 px) and its derivatives made beforehand, on
//   the same two levels and on four;
// - verifyKLTPoints of 300 points after a small camera motion, the global shift estimate
//   (calculateTargetOffset, 50 level-3 samples) and the pose filter (applyFilter, nine poses).
//   BM_TrackPointsByLKBesideOpenCv runs ours (stored gradients) and OpenCV on two levels in turns;
// Figures: time and heap allocations per frame.
#include "bench/support/Comparison.h"
#include "engine/slam_tracking/LKTracker.h"
#include "engine/slam_tracking/SavGolFilter.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/support/SmoothTexture.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::LKTracker;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr float kShiftX = 3.2f;
constexpr float kShiftY = -1.7f;

struct KltScene {
    KltScene()
        : texture(3, 24.0f),
          previousImage(texture.image(640, 480)),
          currentImage(texture.image(640, 480, kShiftX, kShiftY)),
          previous(keldra::test::kltKeyFrame(previousImage, false)),
          previousWithGradients(keldra::test::kltKeyFrame(previousImage, true)),
          current(keldra::test::kltKeyFrame(currentImage)) {
        for (int j = 0; j < 15; ++j) {
            for (int i = 0; i < 20; ++i) {
                positions.push_back(TooN::makeVector(40.0f + 28.3f * static_cast<float>(i), 40.0f + 28.7f * static_cast<float>(j)));
            }
        }
        config.maxIterations = 30;
        config.epsilon = 1e-4f;
        config.stepSize = 1.0f;
    }

    keldra::test::SmoothTexture texture;
    keldra::Image<unsigned char> previousImage;
    keldra::Image<unsigned char> currentImage;
    KeyFrame previous;
    KeyFrame previousWithGradients;
    KeyFrame current;
    std::vector<TooN::Vector<2, float>> positions;
    keldra::LKConfiguration config;
};

const KltScene& kltScene() {
    static const KltScene scene;
    return scene;
}

LKTracker::PointList pointsAt(const std::vector<TooN::Vector<2, float>>& positions) {
    LKTracker::PointList points;
    for (const TooN::Vector<2, float>& position : positions) {
        points.push_back(keldra::test::kltPoint(position[0], position[1]));
    }
    return points;
}

// Argument: 1 with the previous keyframe's gradient images.
void BM_TrackPointsByLK(benchmark::State& state) {
    const KltScene& scene = kltScene();
    const bool stored = state.range(0) != 0;
    const LKTracker::PointList points = pointsAt(scene.positions);
    int tracked = 0;
    runTimed(state, stored ? "klt stored gradients" : "klt window gradients", Side::Ours, [&] {
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i]->pixFound = scene.positions[i];
            points[i]->found = true;
        }
        int counters[4] = {0, 0, 0, 0};
        LKTracker().trackPointsByLK(counters, points, stored ? scene.previousWithGradients : scene.previous, scene.current,
                                    TooN::SE3<float>(), scene.config);
        tracked = counters[0];
    });
    state.counters["tracked"] = tracked;
}
BENCHMARK(BM_TrackPointsByLK)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
// Argument: the number of levels. Its pyramids with derivatives are made once, untimed, as the
// keyframes' are.
void BM_OpenCv_CalcOpticalFlowPyrLK(benchmark::State& state) {
    const KltScene& scene = kltScene();
    const int levels = static_cast<int>(state.range(0));
    const cv::Size window(scene.config.windowSize, scene.config.windowSize);
    std::vector<cv::Mat> previous;
    std::vector<cv::Mat> current;
    cv::buildOpticalFlowPyramid(cv::Mat(480, 640, CV_8U, scene.previousImage.data), previous, window, levels - 1, true);
    cv::buildOpticalFlowPyramid(cv::Mat(480, 640, CV_8U, scene.currentImage.data), current, window, levels - 1, false);
    std::vector<cv::Point2f> points;
    for (const TooN::Vector<2, float>& position : scene.positions) {
        points.emplace_back(position[0], position[1]);
    }
    std::vector<cv::Point2f> next;
    std::vector<unsigned char> status;
    std::vector<float> error;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    // Two levels do ours' work; the label pairs them.
    runTimed(state, levels == 2 ? "klt stored gradients" : "opencv four levels", Side::OpenCv, [&] {
        cv::calcOpticalFlowPyrLK(previous, current, points, next, status, error, window, levels - 1, criteria);
        benchmark::DoNotOptimize(next.data());
    });
}
BENCHMARK(BM_OpenCv_CalcOpticalFlowPyrLK)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// trackPointsByLK with stored gradients and OpenCV on two levels, call for call in turns, so
// that both meet the same machine load.
void BM_TrackPointsByLKBesideOpenCv(benchmark::State& state) {
    const KltScene& scene = kltScene();
    const LKTracker::PointList points = pointsAt(scene.positions);
    const cv::Size window(scene.config.windowSize, scene.config.windowSize);
    std::vector<cv::Mat> previous;
    std::vector<cv::Mat> current;
    cv::buildOpticalFlowPyramid(cv::Mat(480, 640, CV_8U, scene.previousImage.data), previous, window, 1, true);
    cv::buildOpticalFlowPyramid(cv::Mat(480, 640, CV_8U, scene.currentImage.data), current, window, 1, false);
    std::vector<cv::Point2f> start;
    for (const TooN::Vector<2, float>& position : scene.positions) {
        start.emplace_back(position[0], position[1]);
    }
    std::vector<cv::Point2f> next;
    std::vector<unsigned char> status;
    std::vector<float> error;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    int tracked = 0;
    ovrix::bench::runSideBySide(
        state, "OpenCV",
        [&] {
            for (std::size_t i = 0; i < points.size(); ++i) {
                points[i]->pixFound = scene.positions[i];
                points[i]->found = true;
            }
            int counters[4] = {0, 0, 0, 0};
            LKTracker().trackPointsByLK(counters, points, scene.previousWithGradients, scene.current,
                                        TooN::SE3<float>(), scene.config);
            tracked = counters[0];
        },
        [&] {
            cv::calcOpticalFlowPyrLK(previous, current, start, next, status, error, window, 1, criteria);
            benchmark::DoNotOptimize(next.data());
        });
    state.counters["tracked"] = tracked;
}
BENCHMARK(BM_TrackPointsByLKBesideOpenCv)->UseManualTime()->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_CalcOpticalFlowPyrLK");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_TrackPointsByLKBesideOpenCv");
#endif

void BM_VerifyKLTPoints(benchmark::State& state) {
    const keldra::test::SmoothTexture texture(5, 8.0f);
    const TooN::SE3<float> patchPose;
    const TooN::SE3<float> moved =
        keldra::test::cameraAt(TooN::makeVector(0.05f, 0.02f, 0.05f), TooN::makeVector(0.01f, -0.02f, 0.01f));
    const KeyFrame patchView = keldra::test::kltKeyFrame(keldra::test::renderPlane(patchPose, 2.0f, texture));
    const KeyFrame currentView = keldra::test::kltKeyFrame(keldra::test::renderPlane(moved, 2.0f, texture));
    const LKTracker::PointList points = pointsAt(kltScene().positions);
    for (const auto& point : points) {
        point->worldPos = keldra::test::pointAtPixel(keldra::test::pinholeCamera(), patchPose, point->pixFound[0],
                                                     point->pixFound[1], 2.0f);
        point->normal = TooN::makeVector(0.0f, 0.0f, -1.0f);
        point->isInlier = true;
    }
    LKTracker().createKLTVerificationPatches(points, patchView, patchPose, 8);
    int accepted = 0;
    runTimed(state, "verification", Side::Ours, [&] {
        for (const auto& point : points) {
            point->found = true;
        }
        LKTracker().verifyKLTPoints(nullptr, points, currentView, moved, keldra::LKVerificationConfiguration());
        accepted = 0;
        for (const auto& point : points) {
            accepted += point->found ? 1 : 0;
        }
    });
    state.counters["accepted"] = accepted;
}
BENCHMARK(BM_VerifyKLTPoints)->Unit(benchmark::kMicrosecond);

void BM_CalculateTargetOffset(benchmark::State& state) {
    const keldra::test::SmoothTexture texture(3, 40.0f);
    const KeyFrame previous = keldra::test::kltKeyFrame(texture.image(640, 480));
    const KeyFrame current = keldra::test::kltKeyFrame(texture.image(640, 480, 40.0f, 0.0f));
    const LKTracker::PointList points = pointsAt(kltScene().positions);
    TooN::Vector<2, float> offset = TooN::Zeros;
    runTimed(state, "global shift", Side::Ours,
             [&] { offset = LKTracker().calculateTargetOffset(points, previous, current); });
    state.counters["dx"] = offset[0];
}
BENCHMARK(BM_CalculateTargetOffset)->Unit(benchmark::kMicrosecond);

void BM_ApplyFilter(benchmark::State& state) {
    keldra::SavGolFilter filter;
    filter.init(4, 4, 3, 0, 1.0);
    std::vector<keldra::SavGolFilter::Sample> history;
    for (int j = 0; j < 9; ++j) {
        history.push_back(TooN::makeVector(0.1f * static_cast<float>(j), 0.0f, 1.0f, 0.01f, 0.02f, 0.03f));
    }
    keldra::SavGolFilter::Sample out = TooN::Zeros;
    runTimed(state, "pose filter", Side::Ours, [&] {
        // The tracker's history moves by one pose per frame.
        std::rotate(history.begin(), history.begin() + 1, history.end());
        filter.applyFilter(history, out);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_ApplyFilter);

}  // namespace
