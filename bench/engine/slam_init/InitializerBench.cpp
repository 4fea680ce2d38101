// One processing step of the one-frame initializers, as the engine calls them once per frame
// while a map is being started: the instant initializer given a device orientation and then the
// frame (its pose built from the orientation, the frame posed, the target state refreshed), and
// the extended initializer reset and given the frame (posed with the target pose, the model
// named). Frames of 300 interest points; the initializers are warm.
//
// "allocs/iter" must be 0: the per-frame work copies handles and refills strings in place.
#include "bench/support/AllocationCounter.h"
#include "engine/slam_init/ExtendedInitializer.h"
#include "engine/slam_init/InstantInitializer.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

keldra::KeyFrame frameOf300Points() {
    keldra::KeyFrame frame;
    frame->interestPoints.resize(300);
    return frame;
}

void BM_InstantInitializerProcess(benchmark::State& state) {
    keldra::InstantInitializer instant(1, "instant target of a benchmark");
    keldra::KeyFrame frame = frameOf300Points();
    std::array<float, 16> orientation{0.99f, 0.1f, 0.0f, 0.2f, -0.1f, 0.99f, 0.05f, 0.1f,
                                      0.0f,  -0.05f, 1.0f, 0.3f, 0.0f,  0.0f,  0.0f, 1.0f};
    instant.updateOrientation(orientation.data());
    instant.process(frame);
    int result = 0;
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            instant.reset();
            instant.updateOrientation(orientation.data());
            result = instant.process(frame);
            benchmark::DoNotOptimize(instant.getTargetState());
        }
    }
    state.counters["state"] = result;
}
BENCHMARK(BM_InstantInitializerProcess);

void BM_ExtendedInitializerProcess(benchmark::State& state) {
    const TooN::SE3<float> target(TooN::makeVector(0.1f, 0.2f, 0.3f), TooN::makeVector(0.0f, 0.0f, 1.5f));
    keldra::ExtendedInitializer extended(1, "extended target of a benchmark", target, 3);
    keldra::KeyFrame frame = frameOf300Points();
    extended.process(frame);
    int result = 0;
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            extended.reset();
            result = extended.process(frame);
            benchmark::DoNotOptimize(extended.getResult());
        }
    }
    state.counters["state"] = result;
}
BENCHMARK(BM_ExtendedInitializerProcess);

}  // namespace
