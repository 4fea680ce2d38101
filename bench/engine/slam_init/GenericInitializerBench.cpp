// The generic initializer's per-frame work over a provisional map of 520 floor points: the
// successor step for a frame of 1,000 points (those of the map's points seen 0.15 to the side,
// the rest unrelated), which poses the frame, measures and triangulates, adjusts and, the baseline
// being too short, removes the frame again, so every call finds the map as the last one left it;
// and the new points of that frame alone, beside OpenCV's brute-force matching with the ratio
// test and its triangulation of the matches. The initializer is warm.
#include "bench/support/Comparison.h"
#include "engine/slam_init/GenericInitializer.h"
#include "tests/engine/slam_init/support/GenericScene.h"

#if defined(OVRIX_HAVE_OPENCV)
#include "bench/support/OpenCvThreads.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using keldra::test::GenericScene;

// The started scene and a frame 0.15 to the side with 1,000 points.
struct SuccessorInput {
    SuccessorInput() : initializer(1, "", scene.collection) {
        first = scene.firstFrame();
        initializer.process(first);
        pose = keldra::test::shifted(keldra::test::defaultFirstPose(), TooN::makeVector(0.15f, 0.0f, 0.0f));
        std::vector<keldra::test::GenericPoint> points;
        const std::vector<std::size_t> seen = scene.visibleFrom(pose);
        for (const std::size_t i : seen) {
            const TooN::Vector<3, float> c = pose * scene.world[i];
            points.push_back({500.0f * c[0] / c[2] + 320.0f, 500.0f * c[1] / c[2] + 240.0f, scene.points[i].descriptor});
        }
        std::uniform_real_distribution<float> x(0.0f, 639.0f);
        std::uniform_real_distribution<float> y(0.0f, 479.0f);
        while (points.size() < 1000) {
            points.push_back({x(scene.random), y(scene.random), keldra::test::randomDescriptor(scene.random)});
        }
        frame = keldra::test::genericFrame(points);
        frame.setCamFromWorld(pose);
        initializer.currentPose = pose;
    }
    GenericScene scene;
    keldra::GenericInitializer initializer;
    keldra::KeyFrame first;
    keldra::KeyFrame frame;
    TooN::SE3<float> pose;
};

void BM_GenericSuccessorStep(benchmark::State& state) {
    SuccessorInput input;
    ovrix::bench::runTimed(state, "generic successor step", ovrix::bench::Side::Ours, [&] {
        benchmark::DoNotOptimize(input.initializer.trackSuccessorFrame(input.frame, TooN::SE3<float>(), false));
    });
    state.counters["map points"] = static_cast<double>(input.scene.mapPoints());
    state.counters["good points"] = input.initializer.result.goodPointCount;
}
BENCHMARK(BM_GenericSuccessorStep)->Unit(benchmark::kMillisecond);

void BM_GenericNewPoints(benchmark::State& state) {
    SuccessorInput input;
    std::vector<keldra::MapPoint> newPoints;
    keldra::GenericInitializer::Observations newMeasurements;
    ovrix::bench::runTimed(state, "generic new points", ovrix::bench::Side::Ours, [&] {
        input.initializer.createNewPoints(input.frame, newPoints, newMeasurements, false);
    });
    state.counters["new points"] = static_cast<double>(newPoints.size());
}
BENCHMARK(BM_GenericNewPoints)->Unit(benchmark::kMillisecond);

#if defined(OVRIX_HAVE_OPENCV)
// The same matches (nearest of all rows, below distance 60 and under the ratio 0.8) and the
// triangulation of each in the frame's camera coordinates.
void BM_GenericNewPointsOpenCv(benchmark::State& state) {
    ovrix::bench::OpenCvThreads threads(1);
    SuccessorInput input;
    const keldra::KeyFrame& A = input.first;
    const keldra::KeyFrame& B = input.frame;
    const cv::Mat queries(B->descriptors.height, 32, CV_8U, B->descriptors.data);
    const cv::Mat train(A->descriptors.height, 32, CV_8U, A->descriptors.data);
    const TooN::SE3<float> T = A.getCamFromWorld() * B.getCamFromWorld().inverse();
    cv::Matx34d second;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            second(r, c) = T.get_rotation().get_matrix()(r, c);
        }
        second(r, 3) = T.get_translation()[r];
    }
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::size_t triangulated = 0;
    ovrix::bench::runTimed(state, "generic new points", ovrix::bench::Side::OpenCv, [&] {
        std::vector<std::vector<cv::DMatch>> nearest;
        matcher.knnMatch(queries, train, nearest, 2);
        std::vector<cv::Point2f> u;
        std::vector<cv::Point2f> v;
        for (const std::vector<cv::DMatch>& pair : nearest) {
            if (pair.size() < 2 || !(pair[0].distance < 60.0f && pair[0].distance < 0.8f * pair[1].distance)) {
                continue;
            }
            const TooN::Vector<2, float>& b = B->interestPoints[static_cast<std::size_t>(pair[0].queryIdx)].coordsPixel;
            const TooN::Vector<2, float>& a = A->interestPoints[static_cast<std::size_t>(pair[0].trainIdx)].coordsPixel;
            u.emplace_back((b[0] - 320.0f) / 500.0f, (b[1] - 240.0f) / 500.0f);
            v.emplace_back((a[0] - 320.0f) / 500.0f, (a[1] - 240.0f) / 500.0f);
        }
        cv::Mat points;
        cv::triangulatePoints(cv::Matx34d::eye(), second, u, v, points);
        triangulated = static_cast<std::size_t>(points.cols);
    });
    state.counters["new points"] = static_cast<double>(triangulated);
}
BENCHMARK(BM_GenericNewPointsOpenCv)->Unit(benchmark::kMillisecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_GenericNewPointsOpenCv");
#endif

}  // namespace
