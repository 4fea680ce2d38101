#pragma once

#include <cstddef>

namespace ovrix::test {

// Counts heap allocations (malloc, calloc, realloc and everything built on them, operator new
// included) made by any thread while a counter is alive, and the bytes they ask for (a
// reservation counts in full whether or not it is ever touched); one counter at a time. Under the
// sanitizers the count comes from their allocator's hooks; otherwise the program's malloc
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
};

}  // namespace ovrix::test
