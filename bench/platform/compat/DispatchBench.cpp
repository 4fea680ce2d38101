// A hop onto a serial queue and back (dispatch_sync, as the capture queue hands every sample to
// the camera lifecycle queue) and a block handed to a serial queue (dispatch_async): time and
// heap allocations per call. A warm hop allocates nothing.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/dispatch/queue.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

dispatch_queue_t benchQueue(const char* label) {
    return dispatch_queue_create(label,
                                 dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0));
}

void BM_DispatchSyncHop(benchmark::State& state) {
    const dispatch_queue_t queue = benchQueue("bench.hop");
    long counter = 0;
    const dispatch_block_t block = [&counter] { ++counter; };
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        dispatch_sync(queue, block);
    }
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            dispatch_sync(queue, block);
        }
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchSyncHop)->UseRealTime();

// Every 256 blocks the producer waits for the queue (a dispatch_sync barrier, counted in the
// time), so the queue's depth stays that of a consumer keeping up.
void BM_DispatchAsyncSerial(benchmark::State& state) {
    constexpr int kBatch = 256;
    const dispatch_queue_t queue = benchQueue("bench.async");
    std::atomic<long> counter{0};
    const auto barrier = [] {};
    for (int i = 0; i < kBatch * ovrix::bench::warmUpCalls(); ++i) {
        dispatch_async(queue, [&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
    }
    dispatch_sync(queue, barrier);
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        int inBatch = 0;
        for (auto _ : state) {
            dispatch_async(queue, [&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
            if (++inBatch == kBatch) {
                dispatch_sync(queue, barrier);
                inBatch = 0;
            }
        }
        dispatch_sync(queue, barrier);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchAsyncSerial)->UseRealTime();

}  // namespace
