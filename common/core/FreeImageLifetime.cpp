#include "common/core/FreeImageLifetime.h"

#include <FreeImage.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ovrix::common_code {

namespace {

std::atomic<int32_t> referenceCount{0};
// Serialises the transitions 0 -> 1 and 1 -> 0 with the library calls they make, so that no
// thread sees a reference before the library is initialised, and a de-initialisation cannot
// overtake a concurrent initialisation.
std::mutex transitionLock;

}  // namespace

void InitializeFreeImageIfNeeded() {
    std::lock_guard<std::mutex> guard(transitionLock);
    if (referenceCount.load() == 0) {
        FreeImage_Initialise(FALSE);
    }
    referenceCount.fetch_add(1);
}

void DeInitialiseFreeImageIfNeeded() {
    std::lock_guard<std::mutex> guard(transitionLock);
    if (referenceCount.load() == 0) {
        return;
    }
    if (referenceCount.fetch_sub(1) == 1) {
        FreeImage_DeInitialise();
    }
}

bool IsFreeImageInitialized() {
    return referenceCount.load() > 0;
}

void TerminateIfFreeImageNotInitialized(const char* file, int line, const char* function) {
    if (IsFreeImageInitialized()) {
        return;
    }
    std::printf("%s:%d %s\n", file, line, function);
    std::printf("Use of a FreeImage based function prior to calling InitializeFreeImage, terminating...\n");
    std::fflush(stdout);
    std::abort();
}

}  // namespace ovrix::common_code
