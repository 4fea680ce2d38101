/*
 * Fills caller-owned arrays with random initial weights from a network's RNG, taking its draws in
 * array order, so one seed and count give the same values each run.
 */
#include "engine/nn/RandomFill.h"

#include <cmath>

namespace MiniDNN::internal {

void fill_glorot_uniform(Scalar* values, std::size_t count, int in_size, int out_size, RNG& rng) {
    // Example: in_size 3 and out_size 3 give a = sqrt(6 / 6) = 1, so with rand() in (0, 1] the
    // values fall in (-1, 1].
    const Scalar a = std::sqrt(Scalar(6) / static_cast<Scalar>(in_size + out_size));
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = rng.rand() * 2 * a - a;
    }
}

void fill_normal(Scalar* values, std::size_t count, Scalar mu, Scalar sigma, RNG& rng) {
    constexpr double kTwoPi = 6.283185307179586;
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
        const Scalar u1 = rng.rand();
        const Scalar u2 = rng.rand();
        // rand() never returns 0, so log(u1) is finite and at most 0, and the square root's
        // argument is never negative.
        const Scalar r = sigma * std::sqrt(Scalar(-2) * std::log(u1));
        const double theta = kTwoPi * static_cast<double>(u2);
        values[i] = static_cast<Scalar>(mu + r * std::cos(theta));
        values[i + 1] = static_cast<Scalar>(mu + r * std::sin(theta));
    }
    // Example: count 5 takes six draws, and the last pair's sine value is dropped.
    if (i < count) {
        const Scalar u1 = rng.rand();
        const Scalar u2 = rng.rand();
        const Scalar r = sigma * std::sqrt(Scalar(-2) * std::log(u1));
        values[i] = static_cast<Scalar>(mu + r * std::cos(kTwoPi * static_cast<double>(u2)));
    }
}

}  // namespace MiniDNN::internal
