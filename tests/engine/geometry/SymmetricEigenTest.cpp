/*
 * Checks SymmetricEigen and its least-squares solver. The class takes a symmetric matrix as a
 * row-major array and returns eigenvalues in increasing order, with orthonormal eigenvectors read
 * as vector(row, k). Test matrices are built as B D B^T from a random B, so the pattern of D sets
 * the rank and the spread of the values. The tests rebuild each matrix from its factors and check
 * orthonormality. They also check that only the lower triangle is read and that a non-finite input
 * yields NaN. Last, they solve full-rank and rank-deficient systems.
 */
#include "engine/geometry/SymmetricEigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

// A symmetric size x size matrix B D B^T from random B and the given eigenvalue pattern.
std::vector<double> symmetricMatrix(int size, const std::vector<double>& spectrum, unsigned seed) {
    // Entry (r, c) is the sum over k of B(r, k) d_k B(c, k), so the matrix is symmetric by
    // construction. B is not orthogonal, so the eigenvalues are not the spectrum itself, but each
    // zero in the spectrum lowers the rank.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> B(static_cast<std::size_t>(size * size));
    for (double& x : B) {
        x = value(random);
    }
    std::vector<double> a(static_cast<std::size_t>(size * size), 0.0);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            double sum = 0.0;
            for (int k = 0; k < size; ++k) {
                sum += B[static_cast<std::size_t>(r * size + k)] * spectrum[static_cast<std::size_t>(k)] *
                       B[static_cast<std::size_t>(c * size + k)];
            }
            a[static_cast<std::size_t>(r * size + c)] = sum;
        }
    }
    return a;
}

TEST(SymmetricEigen, FactorsReproduceTheMatrixWithOrthonormalVectorsInIncreasingOrder) {
    // Full rank, rank deficient (the null directions EPnP reads), values spread over twelve
    // decades, repeated values, a diagonal matrix, the zero matrix.
    struct Case {
        std::string name;
        int size;
        std::vector<double> spectrum;  // empty: the matrix is diag(diagonal)
        std::vector<double> diagonal;
    };
    std::vector<Case> cases;
    // For size n, the full-rank spectrum is 1 to n. The deficient one zeroes its first four
    // entries, which for n up to 4 gives the zero matrix. The spread one runs from 1e8 down to
    // 1e-3 at n = 12.
    for (const int size : {1, 2, 3, 5, 9, 12}) {
        std::vector<double> full;
        std::vector<double> deficient;
        std::vector<double> spread;
        for (int k = 0; k < size; ++k) {
            full.push_back(1.0 + k);
            deficient.push_back(k < 4 ? 0.0 : 1e6 * (1.0 + k));
            spread.push_back(std::pow(10.0, 8.0 - k));
        }
        cases.push_back({"full rank", size, full, {}});
        cases.push_back({"four null directions", size, deficient, {}});
        cases.push_back({"twelve decades", size, spread, {}});
    }
    cases.push_back({"repeated values", 12, {2, 2, 2, 2, 5, 5, 5, 1, 1, 1, 1, 9}, {}});
    cases.push_back({"diagonal", 6, {}, {3, -1, 4, -1, 5, 9}});
    cases.push_back({"zero", 4, {}, {0, 0, 0, 0}});

    unsigned seed = 1;
    for (const Case& c : cases) {
        const int n = c.size;
        std::vector<double> a;
        if (c.spectrum.empty()) {
            a.assign(static_cast<std::size_t>(n * n), 0.0);
            for (int k = 0; k < n; ++k) {
                a[static_cast<std::size_t>(k * n + k)] = c.diagonal[static_cast<std::size_t>(k)];
            }
        } else {
            a = symmetricMatrix(n, c.spectrum, ++seed);
        }
        // The largest entry magnitude scales the tolerance, so a matrix with entries near 1e8 is
        // held to relative rather than absolute accuracy.
        double scale = 0.0;
        for (const double x : a) {
            scale = std::max(scale, std::fabs(x));
        }
        const SymmetricEigen eigen(a.data(), n);
        const std::string what = c.name + ", " + std::to_string(n) + " x " + std::to_string(n);
        for (int k = 1; k < n; ++k) {
            EXPECT_LE(eigen.value(k - 1), eigen.value(k)) << what;
        }
        for (int r = 0; r < n; ++r) {
            for (int col = 0; col < n; ++col) {
                double product = 0.0;
                double vv = 0.0;
                for (int k = 0; k < n; ++k) {
                    // product rebuilds entry (r, col) of V diag(values) V^T. vv is entry (r, col)
                    // of V^T V, which must be the identity.
                    product += eigen.vector(r, k) * eigen.value(k) * eigen.vector(col, k);
                    vv += eigen.vector(k, r) * eigen.vector(k, col);
                }
                EXPECT_NEAR(product, a[static_cast<std::size_t>(r * n + col)], 1e-13 * (scale + 1.0) * n) << what;
                EXPECT_NEAR(vv, r == col ? 1.0 : 0.0, 1e-13 * n) << what;
            }
        }
        // The null directions are found to the working precision: A v stays at rounding.
        if (c.name == "four null directions" && n > 4) {
            for (int k = 0; k < 4; ++k) {
                for (int r = 0; r < n; ++r) {
                    double image = 0.0;
                    for (int col = 0; col < n; ++col) {
                        image += a[static_cast<std::size_t>(r * n + col)] * eigen.vector(col, k);
                    }
                    EXPECT_NEAR(image, 0.0, 1e-14 * scale * n) << what << ", vector " << k;
                }
            }
        }
    }
}

// Entries above the diagonal (c > r) are overwritten with 1e9. Values and vectors must stay
// bit-identical, which shows that only the diagonal and below are read.
TEST(SymmetricEigen, OnlyTheLowerTriangleIsRead) {
    std::vector<double> a = symmetricMatrix(5, {1, 2, 3, 4, 5}, 3);
    const SymmetricEigen full(a.data(), 5);
    for (int r = 0; r < 5; ++r) {
        for (int c = r + 1; c < 5; ++c) {
            a[static_cast<std::size_t>(r * 5 + c)] = 1e9;
        }
    }
    const SymmetricEigen lower(a.data(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(lower.value(k), full.value(k));
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(lower.vector(r, k), full.vector(r, k));
        }
    }
}

TEST(SymmetricEigen, AValueThatIsNotFiniteGivesNaNEverywhere) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::vector<double> a = symmetricMatrix(4, {1, 2, 3, 4}, 9);
        // Index 9 of a 4 x 4 row-major array is row 2, column 1, below the diagonal, so the bad
        // value sits where it is read.
        a[9] = bad;
        const SymmetricEigen eigen(a.data(), 4);
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isnan(eigen.value(k))) << bad;
            EXPECT_TRUE(std::isnan(eigen.vector(k, 0))) << bad;
        }
        float x[2] = {1.0f, 1.0f};
        // The solver gets a 2 x 2 row-major A with the bad value at row 1, column 0, and both
        // outputs must be NaN.
        const float A[4] = {1.0f, 0.0f, static_cast<float>(bad), 1.0f};
        const float b[2] = {1.0f, 2.0f};
        SymmetricEigen::solveLeastSquares(A, 2, 2, b, 1e-6, x);
        EXPECT_TRUE(std::isnan(x[0]) && std::isnan(x[1])) << bad;
    }
}

TEST(SymmetricEigen, LeastSquaresOfTallSystemsAndTheLeastNormOfDeficientOnes) {
    // A consistent tall system is solved exactly (to single precision).
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    // Each case is a 6 x cols system with b = A truth accumulated in double, so an exact solution
    // exists. x starts at 99 to show it is overwritten.
    for (const int cols : {1, 3, 4, 5}) {
        std::vector<float> A(static_cast<std::size_t>(6 * cols));
        for (float& x : A) {
            x = value(random);
        }
        std::vector<float> truth(static_cast<std::size_t>(cols));
        for (float& x : truth) {
            x = value(random);
        }
        std::vector<float> b(6, 0.0f);
        for (int r = 0; r < 6; ++r) {
            double sum = 0.0;
            for (int c = 0; c < cols; ++c) {
                sum += static_cast<double>(A[static_cast<std::size_t>(r * cols + c)]) * truth[static_cast<std::size_t>(c)];
            }
            b[static_cast<std::size_t>(r)] = static_cast<float>(sum);
        }
        std::vector<float> x(static_cast<std::size_t>(cols), 99.0f);
        SymmetricEigen::solveLeastSquares(A.data(), 6, cols, b.data(), 1e-14, x.data());
        for (int c = 0; c < cols; ++c) {
            EXPECT_NEAR(x[static_cast<std::size_t>(c)], truth[static_cast<std::size_t>(c)], 1e-4f) << cols << " columns";
        }
    }

    // The second column repeats the first: x1 + x2 = 1 in the least-squares sense, split evenly
    // by the least norm. An all-zero matrix gives x = 0.
    const float A[6] = {1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 0.0f};
    const float b[3] = {1.0f, 2.0f, 0.0f};
    float x[2] = {};
    // Rows (1, 1), (2, 2) and (0, 0) with b = (1, 2, 0) are fit exactly by any x with x1 + x2 = 1.
    // The least-norm choice among them is (0.5, 0.5).
    SymmetricEigen::solveLeastSquares(A, 3, 2, b, 1e-6, x);
    EXPECT_NEAR(x[0], 0.5f, 1e-6f);
    EXPECT_NEAR(x[1], 0.5f, 1e-6f);
    const float zero[6] = {};
    float none[2] = {5.0f, 5.0f};
    // With A all zero, every x leaves the same residual, and the least-norm answer 0 replaces the
    // stale 5s.
    SymmetricEigen::solveLeastSquares(zero, 3, 2, b, 1e-6, none);
    EXPECT_EQ(none[0], 0.0f);
    EXPECT_EQ(none[1], 0.0f);
}

}  // namespace
}  // namespace keldra
