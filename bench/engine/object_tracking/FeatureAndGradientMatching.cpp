// Per-frame work of the object tracker's optimisation inputs, each reporting heap allocations per
// frame ("allocs/iter", 0 once warm):
// - the gradient matching of 400 projected edge points at search range 30, on level 0
//   (640 x 480) and on level 1 (160 x 120) of a seeded edge map;
// - the feature term's evaluation (residuals, Jacobian rows, errors), scale estimate and robust
//   cost of 300 points, beside OpenCV's projectPoints with its Jacobian for the same points.
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/FeaturePointTerms.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kMatchedEdgePoints = 400;
constexpr int kFeatureTermPoints = 300;

// Level 0 of 640 x 480 and level 1 of 160 x 120, about one pixel in twelve an edge with a seeded
// unit gradient.
keldra::GradientMatchImage seededEdgeMap() {
    // Level 1 is a quarter of level 0 in each dimension (160 = 640 / 4), not a half.
    keldra::GradientMatchImage image({{640, 480}, {160, 120}});
    std::mt19937 random(5);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    // A pixel becomes an edge when a draw from 0 to 11 is zero, so about 25,600 of level 0's
    // 307,200 pixels and 1,600 of level 1's 19,200 pixels are edges.
    std::uniform_int_distribution<int> oneIn(0, 11);
    for (keldra::GradientMatchImage::LevelData& level : image.levels) {
        for (int y = 0; y < level.height(); ++y) {
            for (int x = 0; x < level.width(); ++x) {
                if (oneIn(random) == 0) {
                    // The angle is drawn only for edge pixels, and (cos a, sin a) is a unit
                    // gradient.
                    const float a = angle(random);
                    *level.strength.ptr(x, y) = 150.0f;
                    *level.gradientX.ptr(x, y) = std::cos(a);
                    *level.gradientY.ptr(x, y) = std::sin(a);
                }
            }
        }
    }
    return image;
}

void BM_GradientMatching(benchmark::State& state) {
    // The argument picks the level. The projections below are drawn in level-0 coordinates for
    // both levels.
    const int level = static_cast<int>(state.range(0));
    const keldra::GradientMatchImage image = seededEdgeMap();
    std::mt19937 random(9);
    std::uniform_real_distribution<float> x(0.0f, 640.0f);
    std::uniform_real_distribution<float> y(0.0f, 480.0f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::vector<std::shared_ptr<keldra::EdgeTrackingPoint>> points;
    for (int i = 0; i < kMatchedEdgePoints; ++i) {
        auto point = std::make_shared<keldra::EdgeTrackingPoint>();
        point->pixProjected = keldra::test::drawnVector({x(random), y(random)});
        const float a = angle(random);
        // The normals are random and unrelated to the map's gradients.
        point->projectedNormal = TooN::makeVector(std::cos(a), std::sin(a));
        points.push_back(point);
    }
    ovrix::bench::runTimed(state, "gradient matching/" + std::to_string(level), ovrix::bench::Side::Ours,
                           [&] { image.matchEdgePoints(points, 30.0f, 1800.0f, 480.0f, level); });
    // Matching writes found into the points, so this counts what the last timed run left.
    int found = 0;
    for (const auto& point : points) {
        found += point->found ? 1 : 0;
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_GradientMatching)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FeatureTermEvaluation(benchmark::State& state) {
    keldra::CameraModel_<float> camera;
    // The camera has focal 500, centre (320, 240) and no distortion. pixFound below is built with
    // the same pinhole by hand, so at this pose the residuals are only the noise of 1.5 px per
    // axis.
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, keldra::DistortionMode::None);
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)), TooN::makeVector(0.0f, 0.0f, 2.0f));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    keldra::FeaturePointTerms::PointList points;
    for (int i = 0; i < kFeatureTermPoints; ++i) {
        auto point = std::make_shared<keldra::SDTrackingPoint>(keldra::MapPoint());
        // The cube's corners lie at most 0.87 from the origin. After the 2 m translation every
        // depth is therefore at least about 1.13, so xc[2] never nears zero.
        point->worldPos = keldra::test::drawnVector({unit(random), unit(random), unit(random)});
        const TooN::Vector<3, float> xc = pose * point->worldPos;
        point->pixFound = keldra::test::drawnVector({500.0f * xc[0] / xc[2] + 320.0f + noise(random),
                                           500.0f * xc[1] / xc[2] + 240.0f + noise(random)});
        // Levels cycle 0, 1, 2, a third of the points each.
        point->sceneLevel.store(i % 3);
        point->found = true;
        points.push_back(point);
    }
    keldra::FeaturePointTerms terms;
    terms.initialize(camera, pose);
    terms.setCurrentFrame(points);
    const keldra::FeatureStateOptions select(false, true);
    // The state is set once before timing, so every timed run evaluates the terms at the same
    // pose.
    terms.updateState(pose, &select);

    // Each point gets two residuals and two Jacobian rows but one error. The buffers are sized
    // here so the timed closure only writes into them.
    std::vector<float> residuals(2 * points.size());
    std::vector<TooN::Vector<6, float>> rows(2 * points.size());
    std::vector<float> errors(points.size());
    std::vector<float> weights(2 * points.size());
    float cost = 0.0f;
    const auto ours = [&] {
        terms.evaluateResidualsAndJacobians(residuals, rows, errors);
        // The scale estimated from the errors is squared before it is passed to the cost. That
        // call also fills the weights.
        const float sigma = terms.calculateSigma(keldra::EstimatorType::Tukey, 1.0f, errors);
        cost = terms.calculateCostAndWeight(keldra::EstimatorType::Tukey, residuals, sigma * sigma, weights);
        benchmark::DoNotOptimize(cost);
    };
#ifdef OVRIX_HAVE_OPENCV
    std::vector<cv::Point3f> objectPoints;
    for (const auto& point : points) {
        objectPoints.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
    }
    // The rotation is converted to angle-axis through the pose's logarithm. tvec repeats the
    // pose's translation (0, 0, 2), and intrinsics matches the camera above.
    const TooN::Vector<3, float> rotation = pose.get_rotation().ln();
    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << rotation[0], rotation[1], rotation[2]);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0.0, 0.0, 2.0);
    const cv::Mat intrinsics = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
    std::vector<cv::Point2f> imagePoints;
    cv::Mat jacobian;
    const auto theirs = [&] {
        // Requesting the Jacobian makes OpenCV also differentiate by focal lengths, principal
        // point and distortion, so its rows are wider than our six.
        cv::projectPoints(objectPoints, rvec, tvec, intrinsics, cv::noArray(), imagePoints, jacobian);
        benchmark::DoNotOptimize(imagePoints.data());
    };
    ovrix::bench::runSideBySide(state, "OpenCV", ours, theirs);
#else
    ovrix::bench::runTimed(state, "feature term", ovrix::bench::Side::Ours, ours);
#endif
    // This is the cost of the last timed run.
    state.counters["cost"] = cost;
}
#ifdef OVRIX_HAVE_OPENCV
// Manual time is requested only in the OpenCV build, whose body calls runSideBySide.
BENCHMARK(BM_FeatureTermEvaluation)->UseManualTime()->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(BM_FeatureTermEvaluation)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
