// The camera-tracked mapper's bookkeeping as its tracker meets it:
//   - BM_RefreshMapInfo: the summary refreshed after each task, over a map of 100 keyframes and
//     20,000 points, each seen by three keyframes (scene-depth medians, scales, per-point lists);
//   - BM_RequestQueued: a sliding-window request while the priority-1 worker is busy, which
//     replaces the one queued before (the tracker makes one per frame);
//   - BM_RequestInline: the same request of a synchronous mapper, run on the calling thread;
//   - BM_AcceptAddKeyframe: the per-frame question whether a keyframe would be taken, with a
//     sliding-window task waiting.
// A request makes its task record (one shared block and the bound work), so it allocates; the
// refresh and the question allocate nothing once warm.
#include "bench/support/Comparison.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/map/Map.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::Map;
using keldra::MapPoint;
using keldra::Trevalo;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr long kBenchOwner = 7000;

// 100 keyframes 5 cm apart along x, facing +z; 20,000 points 2 to 6 units ahead, each seen by
// three keyframes.
void growSummaryScene(Map& map) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> lateral(-2.0f, 2.0f);
    std::uniform_real_distribution<float> depth(2.0f, 6.0f);
    std::vector<KeyFrame> keyFrames(100);
    for (std::size_t k = 0; k < keyFrames.size(); ++k) {
        keyFrames[k].setCamFromWorld(
            TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(-0.05f * static_cast<float>(k), 0.0f, 0.0f)));
        map.addKeyFrame(keyFrames[k]);
    }
    std::vector<MapPoint> points(20000);
    std::vector<Map::Observation> links;
    for (std::size_t p = 0; p < points.size(); ++p) {
        points[p].setWorldPos(keldra::test::drawnVector({lateral(random), lateral(random), depth(random)}));
        for (std::size_t o = 0; o < 3; ++o) {
            links.emplace_back(keyFrames[(p + o * 31) % keyFrames.size()], points[p], keldra::Measurement());
        }
    }
    map.addPoints(points);
    map.addMeasurements(links);
    map.updateMapScale();
}

// Keeps the priority-1 worker busy with another owner's task for the object's lifetime.
class BusyMappingWorker {
public:
    BusyMappingWorker() {
        (void)pool().enqueue(keldra::TaskPriority::Normal, 0, kBenchOwner + 1, [this] {
            started = true;
            while (!released) {
                std::this_thread::yield();
            }
        });
        while (!started) {
            std::this_thread::yield();
        }
    }
    ~BusyMappingWorker() {
        released = true;
        pool().stopForId(kBenchOwner + 1);
    }

    static keldra::ThreadPool& pool() { return cmp::ComputeEngine::get_instance().getThreadPool(); }

private:
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
};

void BM_RefreshMapInfo(benchmark::State& state) {
    Map map;
    growSummaryScene(map);
    Trevalo mapper(map, nullptr, true, kBenchOwner);
    runTimed(state, "refreshMapInfo", Side::Ours, [&] { mapper.refreshMapInfo(); });
}
BENCHMARK(BM_RefreshMapInfo)->Unit(benchmark::kMillisecond);

void BM_RequestQueued(benchmark::State& state) {
    Map map;
    BusyMappingWorker busy;
    Trevalo mapper(map, nullptr, false, kBenchOwner);
    const TooN::SE3<float> pose;
    runTimed(state, "requestQueued", Side::Ours, [&] { mapper.requestUpdateSlidingWindow(pose); });
}
BENCHMARK(BM_RequestQueued)->Unit(benchmark::kMicrosecond);

void BM_RequestInline(benchmark::State& state) {
    Map map;
    Trevalo mapper(map, nullptr, true, kBenchOwner);
    const TooN::SE3<float> pose;
    runTimed(state, "requestInline", Side::Ours, [&] { mapper.requestUpdateSlidingWindow(pose); });
}
BENCHMARK(BM_RequestInline)->Unit(benchmark::kMicrosecond);

void BM_AcceptAddKeyframe(benchmark::State& state) {
    Map map;
    BusyMappingWorker busy;
    Trevalo mapper(map, nullptr, false, kBenchOwner);
    mapper.requestUpdateSlidingWindow(TooN::SE3<float>());
    runTimed(state, "acceptAddKeyframe", Side::Ours, [&] { benchmark::DoNotOptimize(mapper.acceptAddKeyframe()); });
}
BENCHMARK(BM_AcceptAddKeyframe)->Unit(benchmark::kMicrosecond);

}  // namespace
