#pragma once

#include <cstdint>

// The engine-wide random source: the minimal-standard linear congruential generator
// (multiplier 48271, modulus 2^31 - 1, std::minstd_rand) with a uniform integer distribution
// over [0, 2147483647] and a uniform real one over [0, 1). It is seeded once per process from
// "/dev/urandom" when first used.
//
// A thread that has a component's own stream bound (RandomStream::Binding) draws from that
// stream. Other draws take the process-wide state under one lock: they come from several
// threads, and each advances the one shared state, so their values depend on what the process
// drew before. The components that draw (recognition, mapping, initialisation, plane
// detection) bind their own streams, and the process-wide source only seeds those made
// without an owner's stream.
class OXRandGen {
public:
    // A value of the integer distribution; callers reduce it to their candidate count.
    static int draw();
    // A value of the real distribution.
    static double drawUnit();

    // Reseeds the process-wide generator as at start-up from the device value `value`: the
    // state becomes value mod 2147483647, or 1 when that is 0, and the distributions start
    // afresh. A stream bound to the calling thread is left alone.
    static void seed(std::uint32_t value);
};
