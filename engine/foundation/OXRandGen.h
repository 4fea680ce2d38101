#pragma once

#include <cstdint>

// The engine-wide random source: the minimal-standard linear congruential generator
// (multiplier 48271, modulus 2^31 - 1, std::minstd_rand) with a uniform integer distribution
// over [0, 2147483647] and a uniform real one over [0, 1). It is seeded once per process from
// "/dev/urandom" when first used.
//
// Recognition, mapping and the initialisers draw from several threads, so every draw and the
// seeding take one lock; each draw advances the one shared state.
class OXRandGen {
public:
    // A value of the integer distribution; callers reduce it to their candidate count.
    static int draw();
    // A value of the real distribution.
    static double drawUnit();

    // Reseeds the generator as at start-up from the device value `value`: the state becomes
    // value mod 2147483647, or 1 when that is 0, and the distributions start afresh.
    static void seed(std::uint32_t value);
};
