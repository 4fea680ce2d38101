// Per-frame cost of the tracking points: every tracker projects each of its points through the
// predicted pose and takes the image Jacobian of those it estimates the pose from. 1,000 points
// of a scene in front of a 640 x 480 camera, per distortion mode (the argument); OpenCV's
// projectPoints with its Jacobian on the same points beside ours.
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/DrawnVector.h"
#include "tests/engine/support/PhoneCamera.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Camera = keldra::CameraModel_<float>;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kPoints = 1000;

const TooN::SE3<float> kPose(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)), TooN::makeVector(0.1f, 0.0f, 4.0f));

// Points in a 3 x 2.4 x 1 box; most of them project into the image.
std::vector<TooN::Vector<3, float>> scene() {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> x(-1.5f, 1.5f);
    std::uniform_real_distribution<float> y(-1.2f, 1.2f);
    std::uniform_real_distribution<float> z(-0.5f, 0.5f);
    std::vector<TooN::Vector<3, float>> points;
    for (int i = 0; i < kPoints; ++i) {
        points.push_back(keldra::test::drawnVector({x(random), y(random), z(random)}));
    }
    return points;
}

void BM_ProjectAndJacobian(benchmark::State& state) {
    const Camera camera = keldra::test::phoneCameraOfMode(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<keldra::TrackingPoint>> points;
    for (const TooN::Vector<3, float>& world : scene()) {
        points.push_back(std::make_unique<keldra::TrackingPoint>());
        points.back()->worldPos = world;
    }
    int visible = 0;
    runTimed(state, "project/" + std::to_string(state.range(0)), Side::Ours, [&] {
        visible = 0;
        for (const auto& point : points) {
            if (point->projectPoint(kPose, camera)) {
                point->calcJacobian();
                ++visible;
            }
        }
        benchmark::DoNotOptimize(visible);
    });
    state.counters["visible"] = visible;
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ProjectAndJacobian)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
// Modes 0 and 2 (no lens, and OpenCV's own four-coefficient lens), output buffers kept.
void BM_OpenCv_ProjectAndJacobian(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const Camera camera = keldra::test::phoneCameraOfMode(mode);
    const std::vector<float>& p = camera.cameraParams;
    const cv::Matx33d K(p[0], 0, p[2], 0, p[1], p[3], 0, 0, 1);
    cv::Mat distortion = cv::Mat::zeros(4, 1, CV_64F);
    if (mode == 2) {
        distortion = (cv::Mat_<double>(4, 1) << p[4], p[5], p[6], p[7]);
    }
    const TooN::Vector<3, float> w = kPose.get_rotation().ln();
    const TooN::Vector<3, float> t = kPose.get_translation();
    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << w[0], w[1], w[2]);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << t[0], t[1], t[2]);
    std::vector<cv::Point3f> objectPoints;
    for (const TooN::Vector<3, float>& world : scene()) {
        objectPoints.emplace_back(world[0], world[1], world[2]);
    }
    std::vector<cv::Point2f> imagePoints;
    cv::Mat jacobian;
    runTimed(state, "project/" + std::to_string(mode), Side::OpenCv, [&] {
        cv::projectPoints(objectPoints, rvec, tvec, K, distortion, imagePoints, jacobian);
        benchmark::DoNotOptimize(imagePoints.data());
    });
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OpenCv_ProjectAndJacobian)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_ProjectAndJacobian");
#endif

}  // namespace
