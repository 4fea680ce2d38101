// The camera-tracked mapper's point work for one new keyframe (640 x 480, focal length 500):
//   - BM_TriangulateAndJudge: one match pair as new-point creation takes it, triangulated and
//     judged by the Jacobian criterion; no heap. BM_Triangulate1000: 1000 pairs triangulated
//     by ours and, side by side, by cv::triangulatePoints (the same linear system, in double);
//   - BM_FindMeasurements: the measurement search of a map of 5,000 points (each seen by two
//     keyframes), of which the new keyframe sees about 1,800, with a feature for each;
//   - BM_CreateNewPoints: 1,000 features of the new keyframe matched against 20 neighbours (10
//     covisible, 10 close), each seeing every feature's point.
// The searches make their tracking points and the new points with their observations, so they
// allocate per point; the per-pair work allocates nothing.
#include "bench/support/Comparison.h"
#include "engine/geometry/TwoViewTriangulation.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <random>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using keldra::Trevalo;
using keldra::TwoViewTriangulation;
using keldra::test::FeaturePlacement;
using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

constexpr long kPointsOwner = 7100;

// Points 3 to 7 units ahead of the origin, spread over what the camera sees.
std::vector<Vec3> pointsAhead(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> lateral(-0.55f, 0.55f);
    std::uniform_real_distribution<float> depth(3.0f, 7.0f);
    std::vector<Vec3> points;
    for (int i = 0; i < count; ++i) {
        const float z = depth(random);
        points.push_back(keldra::test::drawnVector({lateral(random) * z, 0.75f * lateral(random) * z, z}));
    }
    return points;
}

// The pairs of one neighbour one unit to the right: normalised observations in K and in it.
struct PairScene {
    PairScene() {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.001f);
        for (const Vec3& X : pointsAhead(1000, 5)) {
            const Vec3 inQ = relative * X;
            uK.push_back(TooN::makeVector(X[0] / X[2], X[1] / X[2]) + keldra::test::drawnVector({noise(random), noise(random)}));
            uQ.push_back(TooN::makeVector(inQ[0] / inQ[2], inQ[1] / inQ[2]) +
                         keldra::test::drawnVector({noise(random), noise(random)}));
        }
    }

    TooN::SE3<float> relative = keldra::test::cameraAt(TooN::makeVector(1.0f, 0.0f, 0.0f));
    std::vector<Vec2> uK;
    std::vector<Vec2> uQ;
};

const PairScene& pairScene() {
    static const PairScene scene;
    return scene;
}

void BM_TriangulateAndJudge(benchmark::State& state) {
    const PairScene& pairs = pairScene();
    Map map;
    Trevalo mapper(map, nullptr, true, kPointsOwner);
    const KeyFrame K = keldra::test::mapperKeyFrame(TooN::SE3<float>(), {});
    const KeyFrame Q = keldra::test::mapperKeyFrame(pairs.relative, {});
    std::size_t next = 0;
    ovrix::bench::runTimed(state, "triangulateAndJudge", ovrix::bench::Side::Ours, [&] {
        const std::size_t i = next++ % pairs.uK.size();
        Vec3 X;
        if (mapper.triangulatePoint(pairs.relative, pairs.uK[i], pairs.uQ[i], X)) {
            Vec2 pixel;
            K->cameraModel.projectPt(pairs.uK[i], pixel);
            float value = 0.0f;
            benchmark::DoNotOptimize(mapper.jacobianCriterion(K, Q, X, pixel, false, value));
        }
        benchmark::DoNotOptimize(X);
    });
}
BENCHMARK(BM_TriangulateAndJudge)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
void BM_Triangulate1000(benchmark::State& state) {
    const PairScene& pairs = pairScene();
    std::vector<Vec3> out(pairs.uK.size());
    cv::Matx34d first = cv::Matx34d::eye();
    cv::Matx34d second;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            second(r, c) = pairs.relative.get_rotation().get_matrix()(r, c);
        }
        second(r, 3) = pairs.relative.get_translation()[r];
    }
    cv::Mat pointsK(2, static_cast<int>(pairs.uK.size()), CV_64F);
    cv::Mat pointsQ(2, static_cast<int>(pairs.uQ.size()), CV_64F);
    for (std::size_t i = 0; i < pairs.uK.size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            pointsK.at<double>(k, static_cast<int>(i)) = pairs.uK[i][k];
            pointsQ.at<double>(k, static_cast<int>(i)) = pairs.uQ[i][k];
        }
    }
    cv::Mat homogeneous;
    ovrix::bench::runSideBySide(
        state, "OpenCV",
        [&] {
            for (std::size_t i = 0; i < pairs.uK.size(); ++i) {
                TwoViewTriangulation::triangulate(pairs.relative, pairs.uK[i], pairs.uQ[i], out[i]);
            }
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            cv::triangulatePoints(first, second, pointsK, pointsQ, homogeneous);
            benchmark::DoNotOptimize(homogeneous.data);
        });
}
BENCHMARK(BM_Triangulate1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_Triangulate1000");
#endif

// K at the origin with a feature for each point it sees; 5,000 points, each observed by two
// keyframes to the sides.
struct SearchBench {
    SearchBench() {
        const std::vector<Vec3> world = pointsAhead(5000, 9);
        const KeyFrame left =
            keldra::test::mapperKeyFrame(keldra::test::cameraAt(TooN::makeVector(-1.0f, 0.0f, 0.0f)), {});
        const KeyFrame right =
            keldra::test::mapperKeyFrame(keldra::test::cameraAt(TooN::makeVector(1.0f, 0.0f, 0.0f)), {});
        std::vector<FeaturePlacement> features;
        std::vector<MapPoint> points;
        std::vector<Map::Observation> links;
        for (std::size_t i = 0; i < world.size(); ++i) {
            points.emplace_back();
            points.back().setWorldPos(world[i]);
            const int id = static_cast<int>(i);
            for (const KeyFrame& observer : {left, right}) {
                links.emplace_back(
                    observer, points.back(),
                    keldra::test::measurementAt(keldra::test::pixelOf(observer.getCamFromWorld(), world[i]), id));
            }
            const Vec2 pixel = keldra::test::pixelOf(TooN::SE3<float>(), world[i]);
            if (pixel[0] >= 0.0f && pixel[0] < 640.0f && pixel[1] >= 0.0f && pixel[1] < 480.0f && i % 3 != 0) {
                features.push_back(keldra::test::featureSeeing(TooN::SE3<float>(), world[i], id));
            }
        }
        K = keldra::test::mapperKeyFrame(TooN::SE3<float>(), features);
        keldra::MapWriter writer(map);
        writer.addKeyFrame(left);
        writer.addKeyFrame(right);
        writer.addPoints(points);
        writer.addMeasurements(links);
    }

    Map map;
    KeyFrame K;
};

void BM_FindMeasurements(benchmark::State& state) {
    SearchBench scene;
    Trevalo mapper(scene.map, nullptr, true, kPointsOwner);
    std::vector<Map::Observation> observations;
    std::vector<bool> measuredFeatures;
    std::vector<Trevalo::KeyFrameMeasurement> bestParallax;
    int found = 0;
    ovrix::bench::runTimed(state, "findMeasurements", ovrix::bench::Side::Ours,
                           [&] { found = mapper.findMeasurements(scene.K, observations, measuredFeatures, bestParallax); });
    state.counters["found"] = found;
}
BENCHMARK(BM_FindMeasurements)->Unit(benchmark::kMillisecond);

// K at the origin with 1,000 features; 20 neighbours around it, each with a feature for every
// point; K in the map sharing a point with each of the first ten (covisible).
struct NewPointBench {
    NewPointBench() {
        const std::vector<Vec3> world = pointsAhead(1000, 13);
        std::vector<FeaturePlacement> features;
        for (std::size_t i = 0; i < world.size(); ++i) {
            features.push_back(keldra::test::featureSeeing(TooN::SE3<float>(), world[i], static_cast<int>(i)));
        }
        K = keldra::test::mapperKeyFrame(TooN::SE3<float>(), features);
        keldra::MapWriter writer(map);
        writer.addKeyFrame(K);
        for (int n = 0; n < 20; ++n) {
            const float angle = 6.2831853f * static_cast<float>(n) / 20.0f;
            const float radius = 0.6f + 0.02f * static_cast<float>(n);
            const TooN::SE3<float> pose = keldra::test::cameraAt(
                TooN::makeVector(radius * std::cos(angle), 0.5f * radius * std::sin(angle), 0.0f));
            std::vector<FeaturePlacement> seen;
            for (std::size_t i = 0; i < world.size(); ++i) {
                seen.push_back(keldra::test::featureSeeing(pose, world[i], static_cast<int>(i)));
            }
            const KeyFrame neighbour = keldra::test::mapperKeyFrame(pose, seen, 5.0f);
            writer.addKeyFrame(neighbour);
            if (n < 10) {
                MapPoint shared;
                shared.setWorldPos(world[static_cast<std::size_t>(n)]);
                writer.addPoints({shared});
                writer.addMeasurements(
                    {{K, shared, keldra::Measurement()}, {neighbour, shared, keldra::Measurement()}});
            }
        }
    }

    Map map;
    KeyFrame K;
};

void BM_CreateNewPoints(benchmark::State& state) {
    NewPointBench scene;
    Trevalo mapper(scene.map, nullptr, true, kPointsOwner);
    std::vector<MapPoint> newPoints;
    std::vector<Map::Observation> newObservations;
    ovrix::bench::runTimed(state, "createNewPoints", ovrix::bench::Side::Ours, [&] {
        mapper.createNewPoints(scene.K, {}, newPoints, newObservations);
        mapper.recentPoints.clear();
    });
    state.counters["points"] = static_cast<double>(newPoints.size());
    state.counters["observations"] = static_cast<double>(newObservations.size());
}
BENCHMARK(BM_CreateNewPoints)->Unit(benchmark::kMillisecond);

}  // namespace
