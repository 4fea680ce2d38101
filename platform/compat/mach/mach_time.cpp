/*
 * Emulates the Mach tick clock over CLOCK_MONOTONIC: ticks are nanoseconds scaled by a settable
 * time base, so ticks × numer / denom gives nanoseconds back. mach_absolute_time and
 * mach_timebase_info read the one packed atomic that setMachTimebase writes, so they always use a
 * matching pair.
 */
#include "platform/compat/mach/mach_time.h"

#include <atomic>
#include <ctime>

namespace {

// numer in the high half, denom in the low half, so that readers never see a torn pair.
std::atomic<uint64_t> gTimebase{(uint64_t{1} << 32) | 1u};

uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t mach_absolute_time() {
    const uint64_t base = gTimebase.load(std::memory_order_relaxed);
    const uint64_t numer = base >> 32;
    const uint64_t denom = base & 0xffffffffu;
    // The 128-bit product keeps ns × denom from overflowing; with numer 125 and denom 3, 1000 ns
    // becomes 24 ticks.
    const unsigned __int128 ns = monotonicNanoseconds();
    return static_cast<uint64_t>(ns * denom / numer);
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (info == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    const uint64_t base = gTimebase.load(std::memory_order_relaxed);
    info->numer = static_cast<uint32_t>(base >> 32);
    info->denom = static_cast<uint32_t>(base & 0xffffffffu);
    return KERN_SUCCESS;
}

namespace ovrix::compat {

bool setMachTimebase(uint32_t numer, uint32_t denom) {
    // A zero numer would divide by zero in mach_absolute_time, so zero parts are refused and the
    // old base stays.
    if (numer == 0 || denom == 0) {
        return false;
    }
    gTimebase.store((uint64_t{numer} << 32) | denom, std::memory_order_relaxed);
    return true;
}

void resetMachTimebase() {
    setMachTimebase(1, 1);
}

}  // namespace ovrix::compat
