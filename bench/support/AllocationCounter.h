#pragma once

// Counts the heap allocations a benchmark program makes through operator new (Eigen's own
// aligned buffers come from malloc and are not counted). Include from exactly one source file of
// a program: it replaces the global allocation functions.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ovrix::bench {

inline std::atomic<std::int64_t> allocationCount{0};

}  // namespace ovrix::bench

// Kept out of line, both of them: with either body inlined GCC pairs malloc() or free() with the
// other side's operator and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ovrix::bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
