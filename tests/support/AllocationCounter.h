#pragma once

#include <cstddef>

namespace ovrix::test {

// Counts heap allocations (the whole malloc family and everything built on it, operator new
// included) made by any thread while a counter is alive, and the bytes they ask for (a
// reservation counts in full whether or not it is ever touched); one counter at a time. It also
// follows the heap bytes held and their peak, so that what a reader of outside data costs at
// its worst can be checked (the fuzz corpus replay measures each input with it). Under the
// sanitizers the figures come from their allocator's hooks; otherwise the program's malloc
// family is wrapped around the C library's.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations since construction.
    long count() const;
    // Bytes those allocations asked for (a realloc counts its new size).
    long long bytes() const;
    // The largest single block asked for since construction, in bytes.
    std::size_t largest() const;
    // The most heap bytes held at once beyond those held at construction (blocks released
    // meanwhile that were allocated before lower the figure). Sizes are those asked for under
    // the sanitizers and the blocks' usable sizes otherwise.
    long long peakBytes() const;
};

}  // namespace ovrix::test
