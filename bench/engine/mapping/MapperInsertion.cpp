// Keyframe insertion into a grown map (640 x 480, focal length 500): 50 keyframes 5 cm apart
// along x, 5,000 points 3 to 7 units ahead, each seen by the three keyframes nearest to it;
// every keyframe, and the new one 30 cm past the last, has a feature for 1,000 of the points it
// sees. BM_ExecuteAddKeyframe times the insertion task alone (its follow-up tasks queue behind a
// busy worker and are dropped) of one mapper, warm after a first insertion whose allocations are
// reported apart; the map is rebuilt outside the timed part. A thread that reads
// the map as the tracker does (a reader every 0.1 ms) reports how long it waited for one at most
// and in all per insertion: the writer is held only to commit each step (the point upgrades with
// the keyframe, the refreshed descriptors, the new points, the forest built aside), so on an idle
// machine the waits are those commits'. With argument 1 the map was started on the plane z = 5
// across the view, and every point is held on it: each measurement of the new keyframe is checked
// against the plane, which lets most points go, and each new point is tried on it.
#include "bench/support/Comparison.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"
#include "tests/support/Gate.h"

#include <benchmark/benchmark.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using keldra::Trevalo;
using keldra::test::FeaturePlacement;
using Clock = std::chrono::steady_clock;

constexpr long kInsertionOwner = 7300;
constexpr int kKeyFrames = 50;
constexpr int kPoints = 5000;
constexpr int kFeatures = 1000;

// Keyframe k of the map 5 cm apart; the new one (k = 50) 30 cm past the last, far enough not to
// count as close to it.
TooN::SE3<float> poseOf(int k) {
    const float x = k < kKeyFrames ? 0.05f * static_cast<float>(k) : 0.05f * static_cast<float>(kKeyFrames - 1) + 0.3f;
    return keldra::test::cameraAt(TooN::makeVector(x, 0.0f, 0.0f));
}

// The keyframe at step k with features for (up to) 1,000 of the points it sees, nearest first.
KeyFrame keyFrameSeeing(int k, const std::vector<TooN::Vector<3, float>>& world) {
    const TooN::SE3<float> pose = poseOf(k);
    std::vector<FeaturePlacement> features;
    for (std::size_t i = 0; i < world.size() && features.size() < static_cast<std::size_t>(kFeatures); ++i) {
        const TooN::Vector<2, float> pixel = keldra::test::pixelOf(pose, world[i]);
        if (pixel[0] >= 0.0f && pixel[0] < 640.0f && pixel[1] >= 0.0f && pixel[1] < 480.0f) {
            features.push_back(
                keldra::test::featureSeeing(pose, world[i], static_cast<int>(i), static_cast<int>(i % 4)));
        }
    }
    return keldra::test::mapperKeyFrame(pose, features, 4.0f);
}

struct GrownMap {
    GrownMap() {
        std::mt19937 random(41);
        std::uniform_real_distribution<float> along(-0.5f, 3.0f);
        std::uniform_real_distribution<float> across(-1.0f, 1.0f);
        std::uniform_real_distribution<float> depth(3.0f, 7.0f);
        for (int i = 0; i < kPoints; ++i) {
            world.push_back(keldra::test::drawnVector({along(random), across(random), depth(random)}));
        }
    }

    // A fresh map of the 50 keyframes and the points.
    void build(Map& map) const {
        std::vector<KeyFrame> keyFrames;
        for (int k = 0; k < kKeyFrames; ++k) {
            keyFrames.push_back(keyFrameSeeing(k, world));
        }
        std::vector<MapPoint> points(world.size());
        std::vector<Map::Observation> links;
        for (std::size_t i = 0; i < world.size(); ++i) {
            points[i].setWorldPos(world[i]);
            points[i]->descriptor = keldra::test::descriptorOf(static_cast<int>(i));
            const int nearest = std::clamp(static_cast<int>(std::lround(world[i][0] / 0.05f)), 1, kKeyFrames - 2);
            for (int k = nearest - 1; k <= nearest + 1; ++k) {
                links.emplace_back(keyFrames[static_cast<std::size_t>(k)], points[i],
                                   keldra::test::measurementAt(keldra::test::pixelOf(poseOf(k), world[i]),
                                                               static_cast<int>(i), static_cast<int>(i % 4)));
            }
        }
        keldra::MapWriter writer(map);
        for (const KeyFrame& keyFrame : keyFrames) {
            writer.addKeyFrame(keyFrame);
        }
        writer.addPoints(points);
        writer.addMeasurements(links);
        writer.buildForest(writer.getPoints(), Map::kMapperTrees, -1);
        writer.setGood(true);
    }

    std::vector<TooN::Vector<3, float>> world;
};

keldra::ThreadPool& insertionPool() {
    return cmp::ComputeEngine::get_instance().getThreadPool();
}

void BM_ExecuteAddKeyframe(benchmark::State& state) {
    const GrownMap grown;
    // The pool's worker waits here for the whole benchmark, blocked rather than spinning, so it
    // takes no core from the insertion being timed.
    ovrix::test::Gate released;
    ovrix::test::Gate started;
    (void)insertionPool().enqueue(keldra::TaskPriority::Normal, 0, kInsertionOwner + 1, [&] {
        started.open();
        released.wait();
    });
    started.wait();

    // One mapper inserts keyframe after keyframe, as a tracker's does: its working lists are
    // warm after the first insertion, which runs before the timed ones (its allocations are
    // reported apart). Each insertion starts from the same map, rebuilt in place untimed.
    Map map;
    Trevalo mapper(map, nullptr, false, kInsertionOwner);
    const KeyFrame keyFrame = keyFrameSeeing(kKeyFrames, grown.world);
    const auto restart = [&] {
        keldra::MapWriter(map).reset();
        grown.build(map);
        mapper.initialized = true;
        mapper.lastKeyFrame = map.getKeyFrames().back();
        mapper.firstKeyFrame = map.getKeyFrames().front();
        mapper.recentPoints.clear();
        mapper.planePoints.clear();
        if (state.range(0) == 1) {
            mapper.startPlane = Trevalo::StartPlane{TooN::makeVector(0.0f, 0.0f, 1.0f), 5.0f};
            const keldra::MapReader reader(map);
            mapper.planePoints.insert(reader.getPoints().begin(), reader.getPoints().end());
        }
    };
    restart();
    std::int64_t firstAllocations = ovrix::bench::allocationCount.load(std::memory_order_relaxed);
    mapper.executeAddKeyframe(keyFrame);
    firstAllocations = ovrix::bench::allocationCount.load(std::memory_order_relaxed) - firstAllocations;
    insertionPool().stopForId(kInsertionOwner);

    std::int64_t allocations = 0;
    double longestWait = 0.0;
    double totalWait = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        restart();
        std::atomic<bool> inserting{true};
        double longest = 0.0;
        double waited = 0.0;
        std::thread tracker([&] {
            while (inserting) {
                const auto asked = Clock::now();
                {
                    const keldra::MapReader reader(map);
                    const std::chrono::duration<double> wait = Clock::now() - asked;
                    longest = std::max(longest, wait.count());
                    waited += wait.count();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        state.ResumeTiming();

        const std::int64_t before = ovrix::bench::allocationCount.load(std::memory_order_relaxed);
        const auto start = Clock::now();
        mapper.executeAddKeyframe(keyFrame);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        allocations += ovrix::bench::allocationCount.load(std::memory_order_relaxed) - before;
        state.SetIterationTime(elapsed.count());

        state.PauseTiming();
        inserting = false;
        tracker.join();
        longestWait = std::max(longestWait, longest);
        totalWait += waited;
        insertionPool().stopForId(kInsertionOwner);
        state.ResumeTiming();
    }
    released.open();
    insertionPool().stopForId(kInsertionOwner + 1);
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(allocations) / iterations;
    state.counters["first insertion allocs"] = static_cast<double>(firstAllocations);
    state.counters["reader wait max ms"] = longestWait * 1e3;
    state.counters["reader wait ms/iter"] = totalWait * 1e3 / iterations;
}
BENCHMARK(BM_ExecuteAddKeyframe)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
