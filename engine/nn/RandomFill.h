#pragma once

#include "engine/nn/RNG.h"

#include <cstddef>

// The random initialisations the layers share.
namespace MiniDNN::internal {

// Each of the `count` values, in order, becomes rand() x 2a - a with
// a = sqrt(6 / (in_size + out_size)): Glorot's uniform initialisation.
void fill_glorot_uniform(Scalar* values, std::size_t count, int in_size, int out_size, RNG& rng);

// Normal values of mean `mu` and deviation `sigma` by the Box-Muller transform, two values per
// pair of draws; an odd count takes its last value from one more pair.
void fill_normal(Scalar* values, std::size_t count, Scalar mu, Scalar sigma, RNG& rng);

}  // namespace MiniDNN::internal
