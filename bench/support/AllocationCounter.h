#pragma once

// Counts the heap allocations of a whole benchmark program: every malloc-family call, from our
// code, the C++ runtime and the C libraries alike (operator new ends in malloc), and follows the
// heap bytes in use and their peak. Include this header in exactly one source file of a program;
// each benchmark program is one source file.
//
// Sanitizer builds own malloc themselves: there their allocation hooks count and follow.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>

namespace ovrix::bench {

// Heap allocations so far.
inline std::atomic<std::int64_t> allocationCount{0};

inline void countAllocation() {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
}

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
// "allocs/iter" when the object goes (put it before the loop).
class AllocationsPerIteration {
public:
    explicit AllocationsPerIteration(benchmark::State& state)
        : _state(state), _start(allocationCount.load(std::memory_order_relaxed)) {}
    ~AllocationsPerIteration() {
        const std::int64_t made = allocationCount.load(std::memory_order_relaxed) - _start;
        const double iterations = _state.iterations() > 0 ? static_cast<double>(_state.iterations()) : 1.0;
        _state.counters["allocs/iter"] = static_cast<double>(made) / iterations;
    }
    AllocationsPerIteration(const AllocationsPerIteration&) = delete;
    AllocationsPerIteration& operator=(const AllocationsPerIteration&) = delete;

private:
    benchmark::State& _state;
    std::int64_t _start;
};

}  // namespace ovrix::bench

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizers own malloc and operator new (a replacement of either would break their pairing
// checks); they report every allocation and release to hooks installed here.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace ovrix::bench {

inline void onSanitizerMalloc(const volatile void*, std::size_t size) {
    countAllocation();
    addHeapBytes(static_cast<std::int64_t>(size));
}

// Runs before the block is released, while the sanitizer still knows its size.
inline void onSanitizerFree(const volatile void* block) {
    if (block != nullptr) {
        addHeapBytes(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)));
    }
}

[[maybe_unused]] inline const int sanitizerHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);

}  // namespace ovrix::bench

#else

// glibc's allocator under its internal names: these definitions take the place of the public
// ones for the whole process and hand every request on, counted.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace ovrix::bench {

// Counts a new block and its bytes.
inline void* counted(void* block) {
    countAllocation();
    addHeapBytes(usableBytes(block));
    return block;
}

}  // namespace ovrix::bench

extern "C" {
void* malloc(std::size_t size) noexcept {
    return ovrix::bench::counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    return ovrix::bench::counted(__libc_calloc(count, size));
}
void* realloc(void* block, std::size_t size) noexcept {
    const std::int64_t before = ovrix::bench::usableBytes(block);
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr || size == 0) {  // the old block is gone: moved, grown in place or freed
        ovrix::bench::addHeapBytes(-before);
    }
    return ovrix::bench::counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return ovrix::bench::counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return ovrix::bench::counted(__libc_memalign(alignment, size));
}
void* valloc(std::size_t size) noexcept {
    return ovrix::bench::counted(__libc_valloc(size));
}
void* pvalloc(std::size_t size) noexcept {
    return ovrix::bench::counted(__libc_pvalloc(size));
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return 22;  // EINVAL
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *block = ovrix::bench::counted(p);
    return 0;
}
void free(void* block) noexcept {
    ovrix::bench::addHeapBytes(-ovrix::bench::usableBytes(block));
    __libc_free(block);
}
}

#endif
