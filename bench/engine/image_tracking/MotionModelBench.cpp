// Per-frame cost of the motion model every tracker runs: one prediction and one feedback of
// the estimated pose. Steady state allocates nothing.
#include "bench/support/AllocationCounter.h"
#include "engine/image_tracking/MotionModel.h"

#include <benchmark/benchmark.h>

namespace {

using Pose = TooN::SE3<float>;

void BM_MotionModelApplyAndUpdate(benchmark::State& state) {
    keldra::MotionModel model(false);
    // The same frame pair each time keeps the model in one steady state.
    const Pose previous(TooN::makeVector(0.05f, -0.1f, 0.6f, 0.2f, -0.3f, 0.1f));
    const Pose estimated = Pose::exp(TooN::makeVector(0.01f, 0.0f, -0.02f, 0.003f, 0.01f, 0.0f)) * previous;
    std::int64_t timestamp = 0;
    for (int i = 0; i < 3; ++i) {
        Pose pose = previous;
        model.apply(pose, timestamp, 1000000000);
        model.update(estimated);
    }
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        Pose pose = previous;
        timestamp += 33333333;
        model.apply(pose, timestamp, 1000000000);
        benchmark::DoNotOptimize(pose);
        model.update(estimated);
        benchmark::DoNotOptimize(model.averageMotion);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionModelApplyAndUpdate);

}  // namespace
