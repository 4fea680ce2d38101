// Pose from correspondences in a 640x480 camera (focal length 500): one direct EPnP over 100
// points, and the robust estimation over 200 correspondences of which 30 % are moved off their
// projection, with the engine's default settings (70 samples of 4) and with a fixed 10 and 100
// samples. The robust estimation keeps its estimator and inlier flags from call to call and
// resets it, as a per-frame caller does: a warm call allocates nothing. OpenCV's EPnP and its
// RANSAC over EPnP run in turns with ours ("ours/OpenCV").
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/EfficientPnP.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using keldra::EfficientPnP;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

struct Scene {
    EfficientPnP::Matrix3 K = TooN::Data(500.0f, 0.0f, 320.0f, 0.0f, 500.0f, 240.0f, 0.0f, 0.0f, 1.0f);
    std::vector<EfficientPnP::Point3> points3D;
    std::vector<EfficientPnP::Point2> points2D;
    std::vector<float> weights;
};

// Points in a 2 x 2 x 2 box 6 units in front of a turned camera, and their projections.
Scene makeScene(int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Scene scene;
    const TooN::SO3<float> rotation(TooN::makeVector(0.3f, -0.2f, 0.4f));
    const TooN::Vector<3, float> translation = TooN::makeVector(0.2f, -0.1f, 6.0f);
    for (int i = 0; i < count; ++i) {
        const EfficientPnP::Point3 world = keldra::test::drawnVector({unit(random), unit(random), unit(random)});
        const TooN::Vector<3, float> c = rotation * world + translation;
        scene.points3D.push_back(world);
        scene.points2D.push_back(
            TooN::makeVector(500.0f * c[0] / c[2] + 320.0f, 500.0f * c[1] / c[2] + 240.0f));
        scene.weights.push_back(1.0f);
    }
    return scene;
}

// 200 correspondences, 30 % of them (3 of every 10) moved 20 to 120 pixels.
Scene makeRansacScene() {
    Scene scene = makeScene(200);
    std::mt19937 random(8);
    std::uniform_real_distribution<float> offset(20.0f, 120.0f);
    for (int i = 0; i < 200; ++i) {
        if (i % 10 < 3) {
            scene.points2D[i][0] += (i % 2 == 0 ? 1.0f : -1.0f) * offset(random);
            scene.points2D[i][1] += (i % 4 < 2 ? 1.0f : -1.0f) * offset(random);
        }
    }
    return scene;
}

// A fresh estimator per call, as the callers make one per estimation.
void BM_ComputePose(benchmark::State& state) {
    const Scene scene = makeScene(100);
    runTimed(state, "computePose/100", Side::Ours, [&] {
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        EfficientPnP::PoseMatrix pose;
        pnp.computePose(pose);
        benchmark::DoNotOptimize(pose.get_data_ptr());
    });
}
BENCHMARK(BM_ComputePose)->Unit(benchmark::kMicrosecond);

// The same estimator again: its working set is already large enough.
void BM_ComputePoseReusedEstimator(benchmark::State& state) {
    const Scene scene = makeScene(100);
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    EfficientPnP::PoseMatrix pose;
    pnp.computePose(pose);
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        pnp.computePose(pose);
        benchmark::DoNotOptimize(pose.get_data_ptr());
    }
}
BENCHMARK(BM_ComputePoseReusedEstimator)->Unit(benchmark::kMicrosecond);

// One robust estimation per call by a kept estimator over the scene's correspondences, with
// `samples` samples (0: the default settings).
struct OurRansac {
    OurRansac(const Scene& scene, int samples)
        : samples(samples), pnp(scene.K, scene.points3D, scene.points2D, scene.weights) {}

    void operator()() {
        pnp.reset();
        if (samples > 0) {
            pnp.setRansacParameters(0.99f, 8, samples, 4, 0.4f, 5.991f, true, false);
        }
        const EfficientPnP::PoseMatrix pose = pnp.iterateWithACRansac(flags, inliers, threshold);
        benchmark::DoNotOptimize(pose.get_data_ptr());
    }

    int samples;
    EfficientPnP pnp;
    std::vector<bool> flags;
    int inliers = 0;
    float threshold = 0.0f;
};

// Argument: samples (0: the default settings, 70 samples of 4 for 200 correspondences).
void BM_IterateWithACRansac(benchmark::State& state) {
    const Scene scene = makeRansacScene();
    OXRandGen::seed(12);
    OurRansac ours(scene, static_cast<int>(state.range(0)));
    runTimed(state, "ransac/" + std::to_string(ours.samples), Side::Ours, ours);
    state.counters["inliers"] = static_cast<double>(ours.inliers);
    state.counters["samples"] = static_cast<double>(ours.pnp.numIterations);
}
BENCHMARK(BM_IterateWithACRansac)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

struct CvScene {
    explicit CvScene(const Scene& scene) {
        for (std::size_t i = 0; i < scene.points3D.size(); ++i) {
            objectPoints.emplace_back(scene.points3D[i][0], scene.points3D[i][1], scene.points3D[i][2]);
            imagePoints.emplace_back(scene.points2D[i][0], scene.points2D[i][1]);
        }
    }
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    cv::Matx33d K{500, 0, 320, 0, 500, 240, 0, 0, 1};
};

void BM_OpenCv_ComputePose(benchmark::State& state) {
    const Scene ourScene = makeScene(100);
    const CvScene scene(ourScene);
    ovrix::bench::runSideBySide(
        state, "OpenCV",
        [&] {
            EfficientPnP pnp(ourScene.K, ourScene.points3D, ourScene.points2D, ourScene.weights);
            EfficientPnP::PoseMatrix pose;
            pnp.computePose(pose);
            benchmark::DoNotOptimize(pose.get_data_ptr());
        },
        [&] {
            cv::Mat rvec;
            cv::Mat tvec;
            cv::solvePnP(scene.objectPoints, scene.imagePoints, scene.K, cv::noArray(), rvec, tvec, false,
                         cv::SOLVEPNP_EPNP);
            benchmark::DoNotOptimize(tvec.data);
        });
}
BENCHMARK(BM_OpenCv_ComputePose)->UseManualTime()->Unit(benchmark::kMicrosecond);

// RANSAC over EPnP on samples of 4 with a fixed 8-pixel threshold (OpenCV scores by inlier
// count, not a-contrario), then its refit on the inliers. OpenCV stops drawing once the inliers
// it has found make further samples unlikely to do better at its confidence, after about 25
// samples here at 0.99, while ours draws all of them. It refuses a confidence of 1; the largest
// below 1 lets it stop only after ln(2^-53) / ln(1 - 0.7^4) = 133 samples of this scene (70 %
// inliers), more than any argument asks, so that it draws as many samples as ours.
void BM_OpenCv_IterateWithACRansac(benchmark::State& state) {
    const Scene ourScene = makeRansacScene();
    const CvScene scene(ourScene);
    OXRandGen::seed(12);
    OurRansac ours(ourScene, static_cast<int>(state.range(0)));
    // The default settings' count is the new estimator's.
    const int samples = ours.samples > 0 ? ours.samples : ours.pnp.numIterations;
    int inliers = 0;
    ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        cv::Mat rvec;
        cv::Mat tvec;
        std::vector<int> found;
        cv::solvePnPRansac(scene.objectPoints, scene.imagePoints, scene.K, cv::noArray(), rvec, tvec, false, samples,
                           8.0f, std::nextafter(1.0, 0.0), found, cv::SOLVEPNP_EPNP);
        inliers = static_cast<int>(found.size());
        benchmark::DoNotOptimize(tvec.data);
    });
    state.counters["inliers"] = static_cast<double>(ours.inliers);
    state.counters["OpenCV inliers"] = static_cast<double>(inliers);
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_OpenCv_IterateWithACRansac)->Arg(0)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_ComputePose");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_IterateWithACRansac");

#endif

}  // namespace
