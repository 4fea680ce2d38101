/*
 * Keeps a running count of the heap bytes held and the highest count reached, fed either by the
 * sanitizer runtime's hooks or by this program's own malloc family wrapped around glibc's entry
 * points. Both paths go through added and removed, which do nothing until PeakMemory::start sets
 * counting. Blocks allocated before start are never added but are subtracted when freed after it,
 * so held can fall below zero.
 */
#include "fuzz/replay/PeakMemory.h"

#include "tests/support/SanitizerAllocator.h"

#include <atomic>
#include <cstddef>

namespace {

// Relaxed ordering suffices here because each counter needs only atomic updates, not ordering
// against other memory.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> highest{0};

void added(std::size_t bytes) {
    if (!counting.load(std::memory_order_relaxed)) {
        return;
    }
    // fetch_add returns the previous total: with held at 100, a 24-byte block gives now = 124.
    const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed) +
                             static_cast<std::int64_t>(bytes);
    std::int64_t seen = highest.load(std::memory_order_relaxed);
    // Raises highest to now only while now is larger; a failed exchange reloads seen, and the loop
    // ends if another thread stored a higher value.
    while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void removed(std::size_t bytes) {
    if (counting.load(std::memory_order_relaxed)) {
        held.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    }
}

}  // namespace

#ifdef OVRIX_SANITIZER_ALLOCATOR

// The sanitizer runtimes' allocator interface (sanitizer/allocator_interface.h, which GCC
// does not install).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                               void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

// The sanitizer passes the requested size here, while onFree subtracts the allocated size the
// runtime reports.
void onMalloc(const volatile void*, std::size_t size) {
    added(size);
}

// Runs before the block is released, while its size is still known.
void onFree(const volatile void* p) {
    if (p != nullptr) {
        removed(__sanitizer_get_allocated_size(p));
    }
}

void install() {
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}

}  // namespace

#else

#include <malloc.h>

#include <cerrno>
#include <cstring>

// glibc's own entry points, which the definitions below wrap. operator new and the shared
// libraries reach these through the program's malloc family.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);
}

namespace {

void* counted(void* p) {
    if (p != nullptr) {
        // Uses the usable size, which can exceed the request, because free subtracts the same
        // measure and the two must balance.
        added(malloc_usable_size(p));
    }
    return p;
}

void install() {}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* p, std::size_t size) {
    // Read before the call, since realloc may release the old block.
    const std::size_t before = p != nullptr ? malloc_usable_size(p) : 0;
    void* moved = __libc_realloc(p, size);
    // The old block is gone when realloc succeeds or when size is 0; on failure with a nonzero
    // size it is kept, so nothing is removed.
    if (moved != nullptr || size == 0) {
        removed(before);
    }
    return counted(moved);
}

void free(void* p) {
    if (p != nullptr) {
        removed(malloc_usable_size(p));
    }
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // Accepts only powers of two that are multiples of sizeof(void*): on a 64-bit build 16 passes
    // and 12 returns EINVAL, leaving *out unchanged.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = counted(__libc_memalign(alignment, size));
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void* valloc(std::size_t size) {
    return counted(__libc_valloc(size));
}

void* pvalloc(std::size_t size) {
    return counted(__libc_pvalloc(size));
}

}  // extern "C"

#endif

namespace ovrix::fuzz {

void PeakMemory::start() {
    // A function-local static is initialized once, so repeated calls to start install the hooks
    // only once.
    static const bool installed = (install(), true);
    (void)installed;
    counting.store(true);
}

std::int64_t PeakMemory::current() {
    return held.load();
}

std::int64_t PeakMemory::peak() {
    return highest.load();
}

void PeakMemory::resetPeak() {
    // Later peaks are measured from the bytes held now.
    highest.store(held.load());
}

}  // namespace ovrix::fuzz
