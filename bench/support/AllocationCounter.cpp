#include "bench/support/AllocationCounter.h"

#include "tests/support/SanitizerAllocator.h"

#include <cstddef>
#include <cstdint>

#if defined(OVRIX_SANITIZER_ALLOCATOR)

// The sanitizers own malloc and operator new (a replacement of either would break their pairing
// checks); they report every allocation and release to hooks installed here.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace {

void onSanitizerMalloc(const volatile void*, std::size_t size) {
    ovrix::bench::countAllocation();
    ovrix::bench::addHeapBytes(static_cast<std::int64_t>(size));
}

// Runs before the block is released, while the sanitizer still knows its size.
void onSanitizerFree(const volatile void* block) {
    if (block != nullptr) {
        ovrix::bench::addHeapBytes(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)));
    }
}

[[maybe_unused]] const int sanitizerHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);

}  // namespace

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

namespace {

// Counts a new block and its bytes.
void* counted(void* block) {
    ovrix::bench::countAllocation();
    ovrix::bench::addHeapBytes(ovrix::bench::usableBytes(block));
    return block;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    return counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    return counted(__libc_calloc(count, size));
}
void* realloc(void* block, std::size_t size) noexcept {
    const std::int64_t before = ovrix::bench::usableBytes(block);
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr || size == 0) {  // the old block is gone: moved, grown in place or freed
        ovrix::bench::addHeapBytes(-before);
    }
    return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}
void* valloc(std::size_t size) noexcept {
    return counted(__libc_valloc(size));
}
void* pvalloc(std::size_t size) noexcept {
    return counted(__libc_pvalloc(size));
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return 22;  // EINVAL
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *block = counted(p);
    return 0;
}
void free(void* block) noexcept {
    ovrix::bench::addHeapBytes(-ovrix::bench::usableBytes(block));
    __libc_free(block);
}
}

#endif
