#pragma once

namespace keldra {

// The numerical rank of a small square matrix, up to 12 x 12, in single precision, by
// Householder QR with column pivoting: the number of diagonal entries of R whose magnitude
// exceeds that of the largest pivot times size times the machine epsilon of float. The
// decomposition's templates are compiled once, in this class's source, and work on the stack.
class SmallQrRank {
public:
    static constexpr int kMaxSize = 12;

    // `a` holds size x size values row by row; 1 <= size <= kMaxSize.
    static int rank(const float* a, int size);
};

}  // namespace keldra
