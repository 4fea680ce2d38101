// One frame's pose estimate from 300 tracking points (a phone camera's lens, points 2.5 to 5.5
// units away, 0.3 pixels of noise, the start 3 degrees and 12 cm off), as trackers call it per
// frame: the M-estimator (Tukey) with a tenth of the points moved 40 pixels off, and the bundle
// adjuster's pose-only estimate, argument 0 plain squares on the clean points and 1 the
// reweighting minimiser (Tukey, sigma 2) with the moved points. Every call starts from the same
// pose with every point found; the estimators are warm (their storage from earlier calls).
//
// "allocs/iter" counts a call's heap allocations: none once warm (the estimators keep their
// problem, terms and minimiser; the result, kept, refills its own inlier copies).
// Where OpenCV is installed, cv::solvePnPRefineLM (Levenberg-Marquardt in double precision, at
// most 20 iterations) refines the clean points beside the plain-squares estimate.
#include "bench/support/Comparison.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/MEstimator.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/PhoneCamera.h"
#include "tests/engine/support/TrackedPointScene.h"

#include <benchmark/benchmark.h>

#if defined(OVRIX_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#endif

#include <string>
#include <vector>

namespace {

using keldra::test::TrackedPointScene;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kPosePoints = 300;

TrackedPointScene makeScene(bool withOutliers) {
    TrackedPointScene::Settings settings;
    settings.count = kPosePoints;
    settings.moved = withOutliers ? kPosePoints / 10 : 0;
    return TrackedPointScene(settings);
}

// Runs one estimate per iteration from the scene's start, with every point found again.
void runEstimates(benchmark::State& state, const std::string& label, keldra::EstimatorInterface& estimator,
                  TrackedPointScene& scene) {
    const TooN::SE3<float> start = scene.startPose();
    keldra::PoseResult result;
    runTimed(state, label, Side::Ours, [&] {
        for (keldra::TrackingPoint* point : scene.points) {
            point->found = true;
        }
        TooN::SE3<float> pose = start;
        estimator.estimatePose(scene.keyframe, scene.points, pose, result);
        benchmark::DoNotOptimize(pose);
    });
    state.counters["inliers"] = result.inlierCount;
}

void BM_MEstimatorEstimatePose(benchmark::State& state) {
    TrackedPointScene scene = makeScene(true);
    keldra::MEstimator estimator;
    runEstimates(state, "M-estimator", estimator, scene);
}
BENCHMARK(BM_MEstimatorEstimatePose)->Unit(benchmark::kMicrosecond);

void BM_BundleOstrumEstimatePose(benchmark::State& state) {
    const bool robust = state.range(0) == 1;
    TrackedPointScene scene = makeScene(robust);
    keldra::BundleOstrum estimator;
    if (robust) {
        estimator.setUseAdaptiveSigma(true);
        estimator.estimatorType = keldra::EstimatorType::Tukey;
        estimator.lossSigma = 2.0;
    }
    runEstimates(state, robust ? "pose-only, reweighting" : "pose-only, plain squares", estimator, scene);
    state.counters["iterations"] = estimator.summary.iterations;
}
BENCHMARK(BM_BundleOstrumEstimatePose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#if defined(OVRIX_HAVE_OPENCV)

void BM_OpenCv_PoseRefinement(benchmark::State& state) {
    const TrackedPointScene scene = makeScene(false);
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    for (const keldra::TrackingPoint* point : scene.points) {
        objectPoints.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
        imagePoints.emplace_back(point->pixFound[0], point->pixFound[1]);
    }
    const keldra::CameraModel_<float>& camera = scene.camera;
    const cv::Matx33d K(camera.focalLength[0], 0, camera.projCenter[0], 0, camera.focalLength[1], camera.projCenter[1], 0, 0, 1);
    std::vector<double> distortion;
    for (const float coefficient : keldra::test::phoneLensCoefficients(2)) {
        distortion.push_back(coefficient);
    }
    const TooN::SE3<float> start = scene.startPose();
    const TooN::Vector<3, float> angleAxis = start.get_rotation().ln();
    cv::Mat rvec(3, 1, CV_64F);
    cv::Mat tvec(3, 1, CV_64F);
    runTimed(state, "pose-only, plain squares", Side::OpenCv, [&] {
        for (int i = 0; i < 3; ++i) {
            tvec.at<double>(i) = start.get_translation()[i];
            rvec.at<double>(i) = angleAxis[i];
        }
        cv::solvePnPRefineLM(objectPoints, imagePoints, K, distortion, rvec, tvec);
        benchmark::DoNotOptimize(rvec.data);
    });
}
BENCHMARK(BM_OpenCv_PoseRefinement)->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_PoseRefinement");

#endif

}  // namespace
