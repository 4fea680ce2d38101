#pragma once

#include "engine/nn/Types.h"

#include <cstdint>

namespace MiniDNN {

// A network's random source: the Park-Miller multiplicative congruential generator
// (multiplier 16807, modulus 2^31 - 1), starting at state 1. Each network owns one, so drawing
// from it never touches another network's or the engine's random source.
class RNG {
public:
    RNG() = default;
    virtual ~RNG();

    // The state becomes the low 31 bits of `s`; seeds whose low 31 bits are 0 or all ones (the
    // generator's fixed points) give state 1.
    virtual void seed(unsigned long s);
    // Advances the state and returns it divided by the modulus: a value in (0, 1].
    virtual Scalar rand();

    std::uint64_t state() const { return _state; }

private:
    std::uint32_t _multiplier = 16807;
    std::uint64_t _modulus = 2147483647;
    std::uint64_t _state = 1;
};

}  // namespace MiniDNN
