#pragma once

// Counts the heap allocations of a whole benchmark program: every malloc-family call, from our
// code, the C++ runtime and the C libraries alike (operator new ends in malloc), and follows the
// heap bytes in use and their peak. The counters live here; what feeds them (malloc replacements,
// or the sanitizers' allocation hooks in sanitizer builds, which own malloc themselves) is
// process-wide and defined once, in AllocationCounter.cpp, which every benchmark program links.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <malloc.h>
#include <string>

namespace ovrix::bench {

// Heap allocations so far.
inline std::atomic<std::int64_t> allocationCount{0};
// Heap allocations so far by the calling thread: a benchmark whose work hands tasks to worker
// threads tells its own thread's allocations from theirs.
inline thread_local std::int64_t threadAllocationCount = 0;

inline void countAllocation() {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocationCount;
}

// Allocations that code of chosen shared libraries asks for itself (a GPU driver's, say), told
// apart by the caller's address: a benchmark whose frame calls into such a library can then
// report its own allocations beside the library's. A library's call through another library
// (the C++ runtime's operator new, a C library function) counts as ours, so the split never
// hides one of our allocations. Only the malloc replacements see the caller; under the
// sanitizers every allocation counts as ours (callerAttribution() is false).
constexpr std::size_t kMaxAttributedRanges = 64;
inline std::atomic<std::int64_t> libraryAllocationCount{0};
inline std::atomic<std::size_t> attributedRangeCount{0};
inline std::atomic<std::uintptr_t> attributedRangeBegin[kMaxAttributedRanges];
inline std::atomic<std::uintptr_t> attributedRangeEnd[kMaxAttributedRanges];

inline void countAllocation(const void* caller) {
    countAllocation();
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    const std::size_t ranges = attributedRangeCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < ranges; ++i) {
        if (at >= attributedRangeBegin[i].load(std::memory_order_relaxed) &&
            at < attributedRangeEnd[i].load(std::memory_order_relaxed)) {
            libraryAllocationCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// Whether this build tells the callers of allocations apart.
bool callerAttribution();

// From now on, allocations that the code of a loaded shared library asks for count as that
// library's when its file name contains one of `nameParts` (each call replaces the previous
// choice; libraries loaded later are not included). Returns how many libraries matched; 0 where
// callerAttribution() is false. Call it while no other thread allocates.
int attributeAllocationsTo(std::initializer_list<const char*> nameParts);

// Heap bytes in use (by the allocator's usable sizes) and the most in use since the last
// restartHeapPeak().
inline std::atomic<std::int64_t> heapBytes{0};
inline std::atomic<std::int64_t> heapPeakBytes{0};

inline void addHeapBytes(std::int64_t delta) {
    const std::int64_t now = heapBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    std::int64_t peak = heapPeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !heapPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Starts a new peak at the bytes in use now and returns them.
inline std::int64_t restartHeapPeak() {
    const std::int64_t now = heapBytes.load(std::memory_order_relaxed);
    heapPeakBytes.store(now, std::memory_order_relaxed);
    return now;
}

// Heap bytes a block holds, 0 for none.
inline std::int64_t usableBytes(void* block) {
    return block == nullptr ? 0 : static_cast<std::int64_t>(malloc_usable_size(block));
}

// Heap allocations made inside a benchmark's timed loop, reported as the counter
// "allocs/iter" when the object goes (put it before the loop). Given a label, it also splits
// them by caller (attributeAllocationsTo): "<label> allocs/iter" the chosen libraries' own and
// "own allocs/iter" the rest, where the build can tell them apart.
class AllocationsPerIteration {
public:
    explicit AllocationsPerIteration(benchmark::State& state, const char* librariesLabel = nullptr)
        : _state(state),
          _label(librariesLabel),
          _start(allocationCount.load(std::memory_order_relaxed)),
          _libraryStart(libraryAllocationCount.load(std::memory_order_relaxed)) {}
    ~AllocationsPerIteration() {
        const std::int64_t made = allocationCount.load(std::memory_order_relaxed) - _start;
        const double iterations = _state.iterations() > 0 ? static_cast<double>(_state.iterations()) : 1.0;
        _state.counters["allocs/iter"] = static_cast<double>(made) / iterations;
        if (_label != nullptr && callerAttribution()) {
            const std::int64_t library = libraryAllocationCount.load(std::memory_order_relaxed) - _libraryStart;
            _state.counters[std::string(_label) + " allocs/iter"] = static_cast<double>(library) / iterations;
            _state.counters["own allocs/iter"] = static_cast<double>(made - library) / iterations;
        }
    }
    AllocationsPerIteration(const AllocationsPerIteration&) = delete;
    AllocationsPerIteration& operator=(const AllocationsPerIteration&) = delete;

private:
    benchmark::State& _state;
    const char* _label;
    std::int64_t _start;
    std::int64_t _libraryStart;
};

// The most heap bytes one iteration held beyond those in use when it began, reported as the
// counter "heap peak bytes" when the object goes (put it before the loop; call begin() first
// and end() last in each iteration).
class HeapPeakPerIteration {
public:
    explicit HeapPeakPerIteration(benchmark::State& state) : _state(state) {}
    ~HeapPeakPerIteration() { _state.counters["heap peak bytes"] = static_cast<double>(_peak); }
    HeapPeakPerIteration(const HeapPeakPerIteration&) = delete;
    HeapPeakPerIteration& operator=(const HeapPeakPerIteration&) = delete;

    void begin() { _before = restartHeapPeak(); }
    void end() {
        const std::int64_t held = heapPeakBytes.load(std::memory_order_relaxed) - _before;
        _peak = held > _peak ? held : _peak;
    }

private:
    benchmark::State& _state;
    std::int64_t _before = 0;
    std::int64_t _peak = 0;
};

}  // namespace ovrix::bench
