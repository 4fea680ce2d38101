// A hop onto a serial queue and back (dispatch_sync, as the capture queue hands every sample to
// the camera lifecycle queue), a block handed to a serial queue (dispatch_async), and a block
// handed over in a group, as a copy of a lambda with a weak reference (dispatch_group_async) and
// as a block made once (dispatchGroupAsyncShared, as the render loop posts its frames): time and
// heap allocations per call. A warm hop and a warm shared post allocate nothing.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/dispatch/group.h"
#include "platform/compat/dispatch/queue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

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

// Posts into a group in batches, waiting for the group between them, as a render loop waits for
// its frame: `post` hands one block over.
template <typename Post>
void groupPostsInBatches(benchmark::State& state, const dispatch_group_t& group, const Post& post) {
    constexpr int kBatch = 64;
    for (int i = 0; i < kBatch * ovrix::bench::warmUpCalls(); ++i) {
        post();
    }
    dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        int inBatch = 0;
        for (auto _ : state) {
            post();
            if (++inBatch == kBatch) {
                dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
                inBatch = 0;
            }
        }
        dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DispatchGroupAsyncCopied(benchmark::State& state) {
    const dispatch_queue_t queue = benchQueue("bench.group.copied");
    const dispatch_group_t group = dispatch_group_create();
    auto counter = std::make_shared<std::atomic<long>>(0);
    const std::weak_ptr<std::atomic<long>> weakCounter = counter;
    groupPostsInBatches(state, group, [&] {
        dispatch_group_async(group, queue, [weakCounter] {
            if (auto held = weakCounter.lock()) {
                held->fetch_add(1, std::memory_order_relaxed);
            }
        });
    });
}
BENCHMARK(BM_DispatchGroupAsyncCopied)->UseRealTime();

void BM_DispatchGroupAsyncShared(benchmark::State& state) {
    const dispatch_queue_t queue = benchQueue("bench.group.shared");
    const dispatch_group_t group = dispatch_group_create();
    auto counter = std::make_shared<std::atomic<long>>(0);
    const std::weak_ptr<std::atomic<long>> weakCounter = counter;
    const ovrix::compat::SharedBlock block = std::make_shared<const dispatch_block_t>([weakCounter] {
        if (auto held = weakCounter.lock()) {
            held->fetch_add(1, std::memory_order_relaxed);
        }
    });
    groupPostsInBatches(state, group, [&] { ovrix::compat::dispatchGroupAsyncShared(group, queue, block); });
}
BENCHMARK(BM_DispatchGroupAsyncShared)->UseRealTime();

}  // namespace
