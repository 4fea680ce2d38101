// Bundle adjustment of a SLAM map as the mapping back-end runs it: 20 keyframes 0.3 units apart
// along a line, 2000 points 4 to 8 units ahead, each seen by the 5 keyframes nearest to it (10,000
// measurements, 0.5 px noise); keyframes 0 and 1 fixed, the others start 0.01 rad and 5 cm off,
// the points 5 cm off. Every call first puts the map back at that start (for the local adjustment
// only the window and its points: the rest of the map is at the truth, as an adjusted map would
// be), then adjusts it with plain squares.
//
// BM_BundleAdjustAll: global adjustment of the whole map. BM_BundleAdjustRecent: local adjustment
// of the last 5 keyframes and the points they see (the keyframes before them that see those
// points anchor the window). Counters: "allocs/iter" (heap allocations per adjustment: the
// problem's terms and the solve's storage are made for each adjustment), "iterations" (of the
// minimiser), "terms".
//
// Where Ceres is installed, BM_Ceres_* run the same adjustment through it in turns with ours
// (same residuals in double precision, plain squares, the same held keyframes, DENSE_SCHUR with
// points eliminated, one thread, at most 50 iterations and the same tolerances; its problem is
// built from the map and written back on each call, as ours is): "Ceres time", "ours/Ceres".
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/map/Map.h"

#include <benchmark/benchmark.h>

#if defined(OVRIX_HAVE_CERES)
#include "tests/engine/support/CeresReprojection.h"
#include "tests/engine/support/DrawnVector.h"

#include <ceres/ceres.h>
#endif

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::MapPoint;

constexpr int kKeyFrames = 20;
constexpr int kPoints = 2000;
constexpr int kViewsPerPoint = 5;
constexpr int kWindow = 5;

struct MapScene {
    MapScene() {
        std::mt19937 random(7);
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto direction = [&] {
            const TooN::Vector<3, float> v = keldra::test::drawnVector({gauss(random), gauss(random), gauss(random)});
            return v / TooN::norm(v);
        };
        keldra::CameraModel_<float> camera;
        camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, keldra::DistortionMode::None);
        for (int k = 0; k < kKeyFrames; ++k) {
            const TooN::SO3<float> R = TooN::SO3<float>::exp(TooN::makeVector(0.0f, 0.02f * static_cast<float>(k % 3), 0.0f));
            const TooN::Vector<3, float> centre = TooN::makeVector(0.3f * static_cast<float>(k), 0.0f, 0.0f);
            truePoses.emplace_back(R, -(R * centre));
            startPoses.push_back(k < 2 ? truePoses.back()
                                       : TooN::SE3<float>(TooN::SO3<float>::exp(0.01f * direction()) * R,
                                                          truePoses.back().get_translation() + 0.05f * direction()));
            KeyFrame keyframe;
            keyframe.setCameraModel(camera);
            keyframe.setCamFromWorld(startPoses.back());
            keyframe.setFixed(k < 2);
            keyframes.push_back(keyframe);
            map.addKeyFrame(keyframe);
        }
        std::vector<keldra::Map::Observation> observations;
        const float span = 0.3f * static_cast<float>(kKeyFrames - 1);
        for (int j = 0; j < kPoints; ++j) {
            const TooN::Vector<3, float> X =
                keldra::test::drawnVector({-1.0f + (span + 2.0f) * unit(random), -1.5f + 3.0f * unit(random), 4.0f + 4.0f * unit(random)});
            const int nearest = std::clamp(static_cast<int>(X[0] / 0.3f + 0.5f), 0, kKeyFrames - 1);
            const int first = std::clamp(nearest - kViewsPerPoint / 2, 0, kKeyFrames - kViewsPerPoint);
            MapPoint point;
            truePoints.push_back(X);
            startPoints.push_back(X + 0.05f * direction());
            point.setWorldPos(startPoints.back());
            for (int k = first; k < first + kViewsPerPoint; ++k) {
                const TooN::Vector<3, float> c = truePoses[static_cast<std::size_t>(k)] * X;
                keldra::Measurement measurement;
                measurement.rootPos = keldra::test::drawnVector({500.0f * c[0] / c[2] + 320.0f + 0.5f * gauss(random),
                                                       500.0f * c[1] / c[2] + 240.0f + 0.5f * gauss(random)});
                observations.emplace_back(keyframes[static_cast<std::size_t>(k)], point, measurement);
                if (k >= kKeyFrames - kWindow) {
                    windowPoints.insert(point);
                }
            }
            points.push_back(point);
        }
        map.addMeasurements(observations);
        map.addPoints(points);
        window.insert(keyframes.end() - kWindow, keyframes.end());
    }

    // Puts the poses and points back at the start; with `windowOnly`, those outside the window
    // at the truth.
    void reset(bool windowOnly) {
        for (std::size_t k = 0; k < keyframes.size(); ++k) {
            const bool moved = !windowOnly || window.count(keyframes[k]) != 0;
            keyframes[k].setCamFromWorld(moved ? startPoses[k] : truePoses[k]);
        }
        for (std::size_t j = 0; j < points.size(); ++j) {
            const bool moved = !windowOnly || windowPoints.count(points[j]) != 0;
            points[j].setWorldPos(moved ? startPoints[j] : truePoints[j]);
            points[j]->bad = false;
        }
    }

    keldra::Map map;
    std::vector<KeyFrame> keyframes;
    std::vector<MapPoint> points;
    std::vector<TooN::SE3<float>> truePoses;
    std::vector<TooN::SE3<float>> startPoses;
    std::vector<TooN::Vector<3, float>> truePoints;
    std::vector<TooN::Vector<3, float>> startPoints;
    std::set<KeyFrame> window;
    std::set<MapPoint> windowPoints;
};

MapScene& scene() {
    static MapScene shared;
    return shared;
}

// Runs the global (`recent` false) or local adjustment of the scene from its start.
void adjust(keldra::BundleOstrum& adjuster, bool recent) {
    MapScene& s = scene();
    s.reset(recent);
    if (recent) {
        adjuster.bundleAdjustRecent(s.window, s.windowPoints, s.map, false, false, false);
    } else {
        adjuster.bundleAdjustAll(s.map);
    }
}

std::size_t termCount(bool recent) {
    const MapScene& s = scene();
    std::size_t terms = 0;
    for (const MapPoint& point : recent ? std::vector<MapPoint>(s.windowPoints.begin(), s.windowPoints.end()) : s.points) {
        terms += s.map.getMeasurements(point).size();
    }
    return terms;
}

void BM_BundleAdjust(benchmark::State& state, bool recent) {
    keldra::BundleOstrum adjuster;
    ovrix::bench::runTimed(state, recent ? "local" : "global", ovrix::bench::Side::Ours, [&] { adjust(adjuster, recent); });
    state.counters["iterations"] = adjuster.summary.iterations;
    state.counters["terms"] = static_cast<double>(termCount(recent));
}

void BM_BundleAdjustAll(benchmark::State& state) { BM_BundleAdjust(state, false); }
BENCHMARK(BM_BundleAdjustAll)->Unit(benchmark::kMillisecond);

void BM_BundleAdjustRecent(benchmark::State& state) { BM_BundleAdjust(state, true); }
BENCHMARK(BM_BundleAdjustRecent)->Unit(benchmark::kMillisecond);

#if defined(OVRIX_HAVE_CERES)

// The same adjustment through Ceres: keyframes outside `window` (all keyframes when null) and
// fixed ones are held, every point of `points` is free; the result is written back to the map.
int adjustWithCeres(const std::set<KeyFrame>* window, const std::vector<MapPoint>& points) {
    MapScene& s = scene();
    s.reset(window != nullptr);
    std::map<KeyFrame, std::array<double, 6>> poses;
    std::vector<std::array<double, 3>> blocks(points.size());
    ceres::Problem problem;
    for (std::size_t j = 0; j < points.size(); ++j) {
        const TooN::Vector<3, float> X = points[j].getWorldPos();
        blocks[j] = {X[0], X[1], X[2]};
        for (const auto& [keyframe, measurement] : s.map.getMeasurements(points[j])) {
            auto [entry, added] = poses.try_emplace(keyframe);
            std::array<double, 6>& pose = entry->second;
            if (added) {
                const TooN::SE3<float>& camFromWorld = keyframe.getCamFromWorld();
                const TooN::Vector<3, float> w = camFromWorld.get_rotation().ln();
                pose = {camFromWorld.get_translation()[0], camFromWorld.get_translation()[1],
                        camFromWorld.get_translation()[2], w[0], w[1], w[2]};
            }
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<keldra::test::CeresReprojection, 2, 6, 3>(
                                         new keldra::test::CeresReprojection{measurement.rootPos[0], measurement.rootPos[1]}),
                                     nullptr, pose.data(), blocks[j].data());
            if (added && (keyframe.isFixed() || (window != nullptr && window->count(keyframe) == 0))) {
                problem.SetParameterBlockConstant(pose.data());
            }
        }
    }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.num_threads = 1;
    options.max_num_iterations = 50;
    options.function_tolerance = 1e-6;
    options.gradient_tolerance = 1e-10;
    options.parameter_tolerance = 1e-8;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    for (auto& [keyframe, pose] : poses) {
        if (!keyframe.isFixed() && (window == nullptr || window->count(keyframe) != 0)) {
            const TooN::SO3<float> R = TooN::SO3<float>::exp(TooN::makeVector(float(pose[3]), float(pose[4]), float(pose[5])));
            keyframe.setCamFromWorld(TooN::SE3<float>(R, TooN::makeVector(float(pose[0]), float(pose[1]), float(pose[2]))));
        }
    }
    for (std::size_t j = 0; j < points.size(); ++j) {
        MapPoint point = points[j];
        point.setWorldPos(TooN::makeVector(float(blocks[j][0]), float(blocks[j][1]), float(blocks[j][2])));
    }
    return static_cast<int>(summary.iterations.size()) - 1;
}

void BM_Ceres_BundleAdjust(benchmark::State& state, bool recent) {
    keldra::BundleOstrum adjuster;
    const std::vector<MapPoint> points =
        recent ? std::vector<MapPoint>(scene().windowPoints.begin(), scene().windowPoints.end()) : scene().points;
    int ceresIterations = 0;
    ovrix::bench::runSideBySide(
        state, "Ceres", [&] { adjust(adjuster, recent); },
        [&] { ceresIterations = adjustWithCeres(recent ? &scene().window : nullptr, points); });
    state.counters["iterations"] = adjuster.summary.iterations;
    state.counters["Ceres iterations"] = ceresIterations;
}

void BM_Ceres_BundleAdjustAll(benchmark::State& state) { BM_Ceres_BundleAdjust(state, false); }
BENCHMARK(BM_Ceres_BundleAdjustAll)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Ceres_BundleAdjustRecent(benchmark::State& state) { BM_Ceres_BundleAdjust(state, true); }
BENCHMARK(BM_Ceres_BundleAdjustRecent)->UseManualTime()->Unit(benchmark::kMillisecond);

#else

void skipCeres(benchmark::State& state) {
    state.SkipWithError("Ceres comparison skipped: libceres-dev is not installed");
    for (auto _ : state) {
    }
}
BENCHMARK(skipCeres)->Name("BM_Ceres_BundleAdjustAll");
BENCHMARK(skipCeres)->Name("BM_Ceres_BundleAdjustRecent");

#endif

}  // namespace
