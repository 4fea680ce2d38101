#pragma once

#include <array>

namespace keldra {

// The eigen-decomposition A = V diag(lambda) V^T of a small symmetric matrix, up to 12 x 12, in
// double precision: Householder reduction to a tridiagonal matrix, then implicit QL steps. The
// eigenvalues come in increasing order, the columns of V (orthonormal) in the same order.
//
// Far cheaper than a singular value decomposition of the same size, and in double precision the
// squared condition of a product A = M^T M built from single-precision data costs no digits the
// data has: its smallest directions come out as accurately as a single-precision SVD of M gives
// them.
class SymmetricEigen {
public:
    static constexpr int kMaxSize = 12;

    // `a` holds size x size values row by row, of which the lower triangle is read;
    // 1 <= size <= kMaxSize. A matrix with a value that is not finite gives NaN everywhere.
    SymmetricEigen(const double* a, int size);

    int size() const { return _size; }
    double value(int k) const { return _values[k]; }
    // Row `row` of eigenvector k.
    double vector(int row, int k) const { return _vectors[row * kMaxSize + k]; }

    // The least-squares solution x (cols values) of A x = b, A given row by row with
    // rows >= 1 and kMaxSize >= cols >= 1, from the normal equations A^T A x = A^T b formed and
    // solved in double precision: eigenvalues of A^T A at or below (cutoff times the largest
    // singular value)^2 are taken as zero (the solution of least norm when A has less than full
    // rank).
    static void solveLeastSquares(const float* A, int rows, int cols, const float* b, double cutoff, float* x);

private:
    void decompose();

    int _size;
    std::array<double, kMaxSize> _values{};
    std::array<double, kMaxSize * kMaxSize> _vectors{};
};

}  // namespace keldra
