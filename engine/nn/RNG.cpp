#include "engine/nn/RNG.h"

namespace MiniDNN {

RNG::~RNG() = default;

void RNG::seed(unsigned long s) {
    const std::uint64_t state = static_cast<std::uint64_t>(s) & _modulus;
    // 0 would stay 0 (and its draw, 0, reaches a logarithm); the modulus would stay itself.
    _state = state == 0 || state == _modulus ? 1 : state;
}

Scalar RNG::rand() {
    // state x 16807 mod (2^31 - 1) without a division: the product is split at bit 16, and
    // whatever passes 2^31 is folded back as 1 (2^31 = 1 modulo 2^31 - 1).
    std::uint64_t lo = _multiplier * (_state & 0xFFFF);
    const std::uint64_t hi = _multiplier * (_state >> 16);
    lo += (hi & 0x7FFF) << 16;
    if (lo > _modulus) {
        lo = (lo & _modulus) + 1;
    }
    lo += hi >> 15;
    if (lo > _modulus) {
        lo = (lo & _modulus) + 1;
    }
    _state = lo;
    return static_cast<Scalar>(lo) / static_cast<Scalar>(_modulus);
}

}  // namespace MiniDNN
