#pragma once

#include <cstdint>

namespace ovrix::fuzz {

// Counts the heap bytes the process holds and the most it held since the last reset: every
// malloc-family call and every operator new, so the C libraries the readers use (zlib,
// FreeImage, the JPEG and PNG decoders) count as much as our own code.
//
// In a sanitizer build the sanitizer's allocator reports each allocation and release; in a
// plain build this program's own malloc family stands in front of the C library's. Either way
// the figures are the sizes asked for, independent of the allocator's own overhead.
class PeakMemory {
public:
    // Starts counting; allocations made before are not known, so only differences matter.
    static void start();
    static std::int64_t current();
    static std::int64_t peak();
    // The peak becomes the current figure.
    static void resetPeak();
};

}  // namespace ovrix::fuzz
