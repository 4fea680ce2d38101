#include "bench/support/AllocationCounter.h"

#include "tests/support/SanitizerAllocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <link.h>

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

namespace ovrix::bench {

bool callerAttribution() {
    return false;
}

int attributeAllocationsTo(std::initializer_list<const char*>) {
    return 0;
}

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

namespace {

// Counts a new block, asked for by code at `caller`, and its bytes.
void* counted(void* block, const void* caller) {
    ovrix::bench::countAllocation(caller);
    ovrix::bench::addHeapBytes(ovrix::bench::usableBytes(block));
    return block;
}

struct LibrarySearch {
    std::initializer_list<const char*> nameParts;
    std::size_t ranges = 0;
    int libraries = 0;
};

// Adds the executable segments of a loaded object whose file name contains one of the parts.
int addLibraryRanges(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<LibrarySearch*>(data);
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') {
        return 0;  // the executable itself
    }
    bool chosen = false;
    for (const char* part : search.nameParts) {
        chosen = chosen || std::strstr(name, part) != nullptr;
    }
    if (!chosen) {
        return 0;
    }
    ++search.libraries;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0 ||
            search.ranges == ovrix::bench::kMaxAttributedRanges) {
            continue;
        }
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        ovrix::bench::attributedRangeBegin[search.ranges].store(begin, std::memory_order_relaxed);
        ovrix::bench::attributedRangeEnd[search.ranges].store(begin + segment.p_memsz, std::memory_order_relaxed);
        ++search.ranges;
    }
    return 0;
}

}  // namespace

namespace ovrix::bench {

bool callerAttribution() {
    return true;
}

int attributeAllocationsTo(std::initializer_list<const char*> nameParts) {
    attributedRangeCount.store(0, std::memory_order_release);
    LibrarySearch search{nameParts};
    dl_iterate_phdr(addLibraryRanges, &search);
    attributedRangeCount.store(search.ranges, std::memory_order_release);
    return search.libraries;
}

}  // namespace ovrix::bench

extern "C" {
void* malloc(std::size_t size) noexcept {
    return counted(__libc_malloc(size), __builtin_return_address(0));
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    return counted(__libc_calloc(count, size), __builtin_return_address(0));
}
void* realloc(void* block, std::size_t size) noexcept {
    const std::int64_t before = ovrix::bench::usableBytes(block);
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr || size == 0) {  // the old block is gone: moved, grown in place or freed
        ovrix::bench::addHeapBytes(-before);
    }
    return counted(moved, __builtin_return_address(0));
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size), __builtin_return_address(0));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size), __builtin_return_address(0));
}
void* valloc(std::size_t size) noexcept {
    return counted(__libc_valloc(size), __builtin_return_address(0));
}
void* pvalloc(std::size_t size) noexcept {
    return counted(__libc_pvalloc(size), __builtin_return_address(0));
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return 22;  // EINVAL
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *block = counted(p, __builtin_return_address(0));
    return 0;
}
void free(void* block) noexcept {
    ovrix::bench::addHeapBytes(-ovrix::bench::usableBytes(block));
    __libc_free(block);
}
}

#endif
