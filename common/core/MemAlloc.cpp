/*
 * Thin wrappers over the C allocator: MemAlloc zero-fills through calloc and MemFree ignores null.
 */
#include "common/core/MemAlloc.h"

#include <cstdlib>

namespace ovrix::common_code {

void* MemAlloc(unsigned long size, const char* /*tag*/) {
    return calloc(size, 1);
}

void MemFree(void* p) {
    if (p != nullptr) {
        free(p);
    }
}

}  // namespace ovrix::common_code
