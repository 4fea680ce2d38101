#pragma once

#include <array>

namespace keldra {

// The singular value decomposition A = U diag(sigma) V^T of a small square matrix, up to
// 12 x 12, in single precision, by two-sided Jacobi rotations; the singular values come in
// decreasing order with the columns of U and V in the same order. The solver's templates are
// compiled once, in this class's source, for every size, so that callers include no
// decomposition header.
class SmallSvd {
public:
    static constexpr int kMaxSize = 12;

    // Which factors to compute; the singular values always are.
    enum Factors { kLeft = 1, kRight = 2, kBoth = kLeft | kRight };

    // `a` holds size x size values row by row; 1 <= size <= kMaxSize. A matrix with a value
    // that is not finite gives NaN everywhere.
    SmallSvd(const float* a, int size, Factors factors);

    int size() const { return _size; }
    float singularValue(int k) const { return _sigma[k]; }
    // Entries of the factors asked for; the others read as 0.
    float u(int row, int column) const { return _u[row * kMaxSize + column]; }
    float v(int row, int column) const { return _v[row * kMaxSize + column]; }

    // The least-squares solution x (cols values) of A x = b, A given row by row with
    // kMaxSize >= rows >= cols >= 1: x = V diag(1 / sigma) U^T b over the singular values
    // of A, those at or below `cutoff` times the largest taken as zero (the solution of least
    // norm when A has less than full rank). A taller matrix is first reduced to its square
    // triangle by Householder reflections, which leaves its singular values as they are.
    static void solveLeastSquares(const float* A, int rows, int cols, const float* b, float cutoff, float* x);

private:
    int _size;
    std::array<float, kMaxSize> _sigma{};
    std::array<float, kMaxSize * kMaxSize> _u{};
    std::array<float, kMaxSize * kMaxSize> _v{};
};

}  // namespace keldra
