#pragma once

#include <cstdio>
#include <cstdlib>

namespace ovrix::fuzz {

// An oracle of a fuzz target failed: abort, so that both the fuzzer and the replay report the
// input that did it.
[[noreturn]] inline void oracleFailed(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

}  // namespace ovrix::fuzz
