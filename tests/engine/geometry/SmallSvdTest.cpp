#include "engine/geometry/SmallSvd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

std::vector<float> randomMatrix(int rows, int cols, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    std::vector<float> a(static_cast<std::size_t>(rows * cols));
    for (float& x : a) {
        x = value(random);
    }
    return a;
}

TEST(SmallSvd, FactorsReproduceTheMatrixWithOrthonormalColumnsInDecreasingOrder) {
    for (const int size : {1, 2, 3, 6, 9, 12}) {
        for (const unsigned seed : {1u, 2u}) {
            std::vector<float> a = randomMatrix(size, size, seed * 100 + static_cast<unsigned>(size));
            if (seed == 2 && size > 2) {
                // Rank deficient: the last row repeats the first.
                for (int c = 0; c < size; ++c) {
                    a[static_cast<std::size_t>((size - 1) * size + c)] = a[static_cast<std::size_t>(c)];
                }
            }
            const SmallSvd svd(a.data(), size, SmallSvd::kBoth);
            const std::string what = std::to_string(size) + " x " + std::to_string(size) + ", seed " +
                                     std::to_string(seed);
            for (int k = 1; k < size; ++k) {
                EXPECT_GE(svd.singularValue(k - 1), svd.singularValue(k)) << what;
            }
            EXPECT_GE(svd.singularValue(size - 1), 0.0f) << what;
            if (seed == 2 && size > 2) {
                EXPECT_LT(svd.singularValue(size - 1), 1e-5f * svd.singularValue(0)) << what;
            }
            for (int r = 0; r < size; ++r) {
                for (int c = 0; c < size; ++c) {
                    double product = 0.0;
                    double uu = 0.0;
                    double vv = 0.0;
                    for (int k = 0; k < size; ++k) {
                        product += static_cast<double>(svd.u(r, k)) * svd.singularValue(k) * svd.v(c, k);
                        uu += static_cast<double>(svd.u(k, r)) * svd.u(k, c);
                        vv += static_cast<double>(svd.v(k, r)) * svd.v(k, c);
                    }
                    EXPECT_NEAR(product, a[static_cast<std::size_t>(r * size + c)], 1e-5 * size) << what;
                    EXPECT_NEAR(uu, r == c ? 1.0 : 0.0, 1e-5) << what;
                    EXPECT_NEAR(vv, r == c ? 1.0 : 0.0, 1e-5) << what;
                }
            }
        }
    }
}

TEST(SmallSvd, OnlyTheFactorsAskedForAreComputed) {
    const std::vector<float> a = randomMatrix(4, 4, 7);
    const SmallSvd both(a.data(), 4, SmallSvd::kBoth);
    const SmallSvd left(a.data(), 4, SmallSvd::kLeft);
    const SmallSvd right(a.data(), 4, SmallSvd::kRight);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(left.singularValue(r), both.singularValue(r));
        EXPECT_EQ(right.singularValue(r), both.singularValue(r));
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(left.u(r, c), both.u(r, c));
            EXPECT_EQ(left.v(r, c), 0.0f);
            EXPECT_EQ(right.v(r, c), both.v(r, c));
            EXPECT_EQ(right.u(r, c), 0.0f);
        }
    }
}

TEST(SmallSvd, AValueThatIsNotFiniteGivesNaNEverywhere) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> a = randomMatrix(3, 3, 8);
        a[4] = bad;
        const SmallSvd svd(a.data(), 3, SmallSvd::kBoth);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isnan(svd.singularValue(k))) << bad;
            EXPECT_TRUE(std::isnan(svd.u(k, 0))) << bad;
            EXPECT_TRUE(std::isnan(svd.v(0, k))) << bad;
        }
    }
}

// A^T (A x - b), the gradient of the squared residual: zero at a least-squares solution.
std::vector<double> normalResidual(const std::vector<float>& A, int rows, int cols, const std::vector<float>& b,
                                   const std::vector<float>& x) {
    std::vector<double> gradient(static_cast<std::size_t>(cols), 0.0);
    for (int r = 0; r < rows; ++r) {
        double residual = -b[static_cast<std::size_t>(r)];
        for (int c = 0; c < cols; ++c) {
            residual += static_cast<double>(A[static_cast<std::size_t>(r * cols + c)]) * x[static_cast<std::size_t>(c)];
        }
        for (int c = 0; c < cols; ++c) {
            gradient[static_cast<std::size_t>(c)] += A[static_cast<std::size_t>(r * cols + c)] * residual;
        }
    }
    return gradient;
}

TEST(SmallSvd, LeastSquaresOfTallAndSquareSystems) {
    struct Case {
        int rows;
        int cols;
    };
    for (const Case c : {Case{6, 1}, Case{6, 3}, Case{6, 5}, Case{3, 2}, Case{4, 4}, Case{12, 9}}) {
        const std::vector<float> A = randomMatrix(c.rows, c.cols, static_cast<unsigned>(c.rows * 13 + c.cols));
        const std::vector<float> b = randomMatrix(c.rows, 1, static_cast<unsigned>(c.rows * 17 + c.cols));
        std::vector<float> x(static_cast<std::size_t>(c.cols), 99.0f);
        SmallSvd::solveLeastSquares(A.data(), c.rows, c.cols, b.data(), 1e-6f, x.data());
        const std::vector<double> gradient = normalResidual(A, c.rows, c.cols, b, x);
        for (int k = 0; k < c.cols; ++k) {
            EXPECT_NEAR(gradient[static_cast<std::size_t>(k)], 0.0, 1e-3)
                << c.rows << " x " << c.cols << ", column " << k;
        }
    }
}

TEST(SmallSvd, RankDeficientSystemsGetTheSolutionOfLeastNorm) {
    // The second column repeats the first: x1 + x2 = 1 and 2 (x1 + x2) = 2 in the least-squares
    // sense gives x1 + x2 = 1, and the least norm splits it evenly.
    const std::vector<float> A = {1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 0.0f};
    const std::vector<float> b = {1.0f, 2.0f, 0.0f};
    float x[2] = {};
    SmallSvd::solveLeastSquares(A.data(), 3, 2, b.data(), 1e-6f, x);
    EXPECT_NEAR(x[0], 0.5f, 1e-6f);
    EXPECT_NEAR(x[1], 0.5f, 1e-6f);

    // An all-zero matrix has no direction to solve for: x = 0.
    const std::vector<float> zero(6, 0.0f);
    float none[2] = {5.0f, 5.0f};
    SmallSvd::solveLeastSquares(zero.data(), 3, 2, b.data(), 1e-6f, none);
    EXPECT_EQ(none[0], 0.0f);
    EXPECT_EQ(none[1], 0.0f);
}

}  // namespace
}  // namespace keldra
