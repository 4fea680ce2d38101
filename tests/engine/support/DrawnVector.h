#pragma once

// Vectors of values drawn from a random stream. The arguments of a call are evaluated in an
// order the compiler chooses (clang left to right, GCC mostly right to left), so
// makeVector(unit(random), unit(random)) holds other values in each; the elements of a braced
// list are evaluated in order, so drawnVector({unit(random), unit(random)}) is the same anywhere.

#include <TooN/TooN.h>

namespace keldra::test {

template <int N>
TooN::Vector<N, float> drawnVector(const float (&values)[N]) {
    TooN::Vector<N, float> vector;
    for (int i = 0; i < N; ++i) {
        vector[i] = values[i];
    }
    return vector;
}

}  // namespace keldra::test
