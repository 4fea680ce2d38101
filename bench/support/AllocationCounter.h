#pragma once

// Counts the heap allocations of a whole benchmark program: every malloc-family call, from our
// code, the C++ runtime and the C libraries alike (operator new ends in malloc). Include this
// header in exactly one source file of a program; each benchmark program is one source file.
//
// Sanitizer builds own malloc themselves: there only operator new is counted.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ovrix::bench {

// Heap allocations so far.
inline std::atomic<std::int64_t> allocationCount{0};

inline void countAllocation() {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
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

// Kept out of line: with a body inlined GCC pairs malloc() or free() with the other side's
// operator and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ovrix::bench::countAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#else

// glibc's allocator under its internal names: these definitions take the place of the public
// ones for the whole process and hand every request on, counted.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
    ovrix::bench::countAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    ovrix::bench::countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
    ovrix::bench::countAllocation();
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    ovrix::bench::countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    ovrix::bench::countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return 22;  // EINVAL
    }
    ovrix::bench::countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *block = p;
    return 0;
}
}

#endif
