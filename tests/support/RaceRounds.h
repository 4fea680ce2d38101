#pragma once

// How many rounds a test that races two threads against each other runs. ThreadSanitizer sees
// every unordered access of each round, and its slower threads meet in more interleavings: there,
// and in a build without sanitizers, the test runs the rounds it asks for. Under AddressSanitizer
// the rounds check memory use along the same paths, which both orders of the race cover within
// a tenth of them; the full count only multiplied the run time of that build's tests.

namespace ovrix::test {

#if defined(__SANITIZE_ADDRESS__)
#define OVRIX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVRIX_TEST_ADDRESS_SANITIZER 1
#endif
#endif

constexpr int raceRounds(int rounds) {
#if defined(OVRIX_TEST_ADDRESS_SANITIZER)
    return rounds / 10 > 0 ? rounds / 10 : 1;
#else
    return rounds;
#endif
}

}  // namespace ovrix::test
