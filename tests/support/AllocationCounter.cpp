#include "tests/support/AllocationCounter.h"

#include "tests/support/SanitizerAllocator.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long long> allocatedBytes{0};
std::atomic<std::size_t> largestBlock{0};

void noteAllocation(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        allocatedBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
        std::size_t seen = largestBlock.load(std::memory_order_relaxed);
        while (size > seen && !largestBlock.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
}

}  // namespace

#ifdef OVRIX_SANITIZER_ALLOCATOR

// The sanitizers own malloc; they report every allocation to hooks installed here.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t size) {
    noteAllocation(size);
}

void onFree(const volatile void*) {}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

}  // namespace

#else

// The C library's own entry points, which its free and realloc pair with.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

extern "C" void* malloc(std::size_t size) noexcept {
    noteAllocation(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    noteAllocation(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
    noteAllocation(size);
    return __libc_realloc(block, size);
}

#endif

namespace ovrix::test {

AllocationCounter::AllocationCounter() {
    allocations.store(0);
    allocatedBytes.store(0);
    largestBlock.store(0);
    counting.store(true);
}

AllocationCounter::~AllocationCounter() {
    counting.store(false);
}

long AllocationCounter::count() const {
    return allocations.load();
}

long long AllocationCounter::bytes() const {
    return allocatedBytes.load();
}

std::size_t AllocationCounter::largest() const {
    return largestBlock.load();
}

}  // namespace ovrix::test
