/*
 * Tallies heap allocations, bytes asked for, the largest request and the peak of bytes held, all
 * in process-wide atomics. Under a sanitizer, its allocator's hooks feed them; otherwise the
 * malloc family is redefined to forward to the C library's __libc_ functions. Both paths report
 * through noteAllocation and noteHeld, which do nothing unless counting is on. AllocationCounter's
 * constructor zeroes the figures and then turns counting on, and its destructor turns it off.
 */
#include "tests/support/AllocationCounter.h"

#include "tests/support/SanitizerAllocator.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long long> allocatedBytes{0};
std::atomic<std::size_t> largestBlock{0};
// Bytes held beyond those held when counting started, and the most held since.
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakHeldBytes{0};

void noteAllocation(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        allocatedBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
        std::size_t seen = largestBlock.load(std::memory_order_relaxed);
        // Raises largestBlock to size unless a larger value is already there: a failed exchange
        // reloads seen, so if another thread stored 200 while this one tries 100, seen becomes 200
        // and the loop ends.
        while (size > seen && !largestBlock.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
}

void noteHeld(long long change) {
    if (!counting.load(std::memory_order_relaxed)) {
        return;
    }
    // The total goes negative when blocks from before counting are released: from 0, freeing a
    // 32-byte older block gives -32, then allocating 48 gives 16, so the peak becomes 16.
    const long long now = heldBytes.fetch_add(change, std::memory_order_relaxed) + change;
    long long seen = peakHeldBytes.load(std::memory_order_relaxed);
    while (now > seen && !peakHeldBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

#ifdef OVRIX_SANITIZER_ALLOCATOR

// The sanitizers own malloc; they report every allocation and release to hooks installed here
// (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                               void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

// The hook gets the size asked for, so under the sanitizers held bytes are requested sizes.
void onMalloc(const volatile void*, std::size_t size) {
    noteAllocation(size);
    noteHeld(static_cast<long long>(size));
}

// Runs before the block is released, while its size is still known.
void onFree(const volatile void* block) {
    if (block != nullptr && counting.load(std::memory_order_relaxed)) {
        noteHeld(-static_cast<long long>(__sanitizer_get_allocated_size(block)));
    }
}

// Runs during static initialization, so the hooks are in place before any counter exists.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

}  // namespace

#else

#include <malloc.h>

#include <cerrno>

// The C library's own entry points, which the definitions below wrap: operator new and the
// shared libraries reach them through the program's malloc family. Held bytes are the blocks'
// usable sizes, known again when they are released.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// The request counts even when the allocation failed; held bytes use the usable size, the same
// figure free and realloc later subtract, so the two cancel.
void* counted(void* block, std::size_t size) {
    noteAllocation(size);
    if (block != nullptr) {
        noteHeld(static_cast<long long>(malloc_usable_size(block)));
    }
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    return counted(__libc_malloc(size), size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    return counted(__libc_calloc(count, size), count * size);
}

void* realloc(void* block, std::size_t size) noexcept {
    // Read before the call, because a realloc that moves the block releases the old one.
    const std::size_t before = block != nullptr ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    // The old block is gone when realloc succeeded or size was 0, while a failed nonzero resize
    // leaves it held. Example: growing a 24-byte block subtracts 24 here, then counted adds the
    // new block's usable size.
    if (moved != nullptr || size == 0) {
        noteHeld(-static_cast<long long>(before));
    }
    return counted(moved, size);
}

void free(void* block) noexcept {
    if (block != nullptr) {
        // Read before __libc_free, after which the block's size is no longer available.
        noteHeld(-static_cast<long long>(malloc_usable_size(block)));
    }
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // Rejects an alignment that is not a power of two or not a multiple of the pointer size;
    // errors come back as the return value and leave *out untouched.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* block = counted(__libc_memalign(alignment, size), size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    return counted(__libc_valloc(size), size);
}

void* pvalloc(std::size_t size) noexcept {
    return counted(__libc_pvalloc(size), size);
}

}  // extern "C"

#endif

namespace ovrix::test {

AllocationCounter::AllocationCounter() {
    allocations.store(0);
    allocatedBytes.store(0);
    largestBlock.store(0);
    heldBytes.store(0);
    peakHeldBytes.store(0);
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

long long AllocationCounter::peakBytes() const {
    return peakHeldBytes.load();
}

}  // namespace ovrix::test
