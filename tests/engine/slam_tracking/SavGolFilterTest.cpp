#include "engine/slam_tracking/SavGolFilter.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace keldra {
namespace {

using Sample = SavGolFilter::Sample;

Sample filled(float value) {
    Sample sample;
    for (int c = 0; c < 6; ++c) {
        sample[c] = value;
    }
    return sample;
}

// The least-squares polynomial of order n through samples at -m ... m, evaluated at t: the row
// of the hat matrix V (V^T V)^-1 V^T for position t, from the normal equations.
std::vector<double> leastSquaresWeights(int m, int t, int n) {
    const int count = 2 * m + 1;
    Eigen::MatrixXd v(count, n + 1);
    for (int j = 0; j < count; ++j) {
        for (int k = 0; k <= n; ++k) {
            v(j, k) = std::pow(static_cast<double>(j - m), k);
        }
    }
    Eigen::RowVectorXd at(n + 1);
    for (int k = 0; k <= n; ++k) {
        at[k] = std::pow(static_cast<double>(t), k);
    }
    const Eigen::RowVectorXd row = at * (v.transpose() * v).ldlt().solve(v.transpose());
    return std::vector<double>(row.data(), row.data() + count);
}

TEST(SavGolFilter, WeightsAreTheLeastSquaresPolynomialsAtTheEvaluationPoint) {
    struct Case {
        int m;
        int t;
        int n;
        std::vector<double> numerators;
        double denominator;
    };
    // Published tables: the cubic at the end of nine samples, the quadratic at their centre.
    const std::vector<Case> cases{
        {4, 4, 3, {-7, 8, 8, 0, -9, -12, -2, 28, 85}, 99.0},
        {4, 0, 2, {-21, 14, 39, 54, 59, 54, 39, 14, -21}, 231.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << ", t " << c.t << ", n " << c.n);
        const std::vector<double> weights = SavGolFilter::computeFilterWeights(c.m, c.t, c.n, 0);
        const std::vector<double> fitted = leastSquaresWeights(c.m, c.t, c.n);
        ASSERT_EQ(weights.size(), c.numerators.size());
        double sum = 0.0;
        for (std::size_t j = 0; j < weights.size(); ++j) {
            EXPECT_NEAR(weights[j], c.numerators[j] / c.denominator, 1e-12) << j;
            EXPECT_NEAR(weights[j], fitted[j], 1e-12) << j;
            sum += weights[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    // Longer windows and other orders agree with the fit as well.
    for (const int n : {0, 1, 4, 6}) {
        const std::vector<double> weights = SavGolFilter::computeFilterWeights(7, 5, n, 0);
        const std::vector<double> fitted = leastSquaresWeights(7, 5, n);
        ASSERT_EQ(weights.size(), 15u);
        for (std::size_t j = 0; j < weights.size(); ++j) {
            EXPECT_NEAR(weights[j], fitted[j], 1e-9) << "n " << n << ", " << j;
        }
    }
}

TEST(SavGolFilter, GramPolynomialsFollowTheRecurrence) {
    EXPECT_DOUBLE_EQ(SavGolFilter::GramPolynomial(2, 4, 1, 0), 0.5);
    EXPECT_DOUBLE_EQ(SavGolFilter::GramPolynomial(2, 4, 2, 0), -2.0 / 7.0);
    EXPECT_EQ(SavGolFilter::GramPolynomial(3, 4, 0, 0), 1.0);
    EXPECT_EQ(SavGolFilter::GramPolynomial(3, 4, 0, 1), 0.0);
    EXPECT_EQ(SavGolFilter::GramPolynomial(3, 4, -1, 0), 0.0);
    EXPECT_EQ(SavGolFilter::GramPolynomial(3, 4, 2, -1), 0.0);
    // The first derivatives of P1 = i / 4 and of P2 = 3 i^2 / 28 - 5 / 7 (m = 4).
    EXPECT_DOUBLE_EQ(SavGolFilter::GramPolynomial(2, 4, 1, 1), 0.25);
    EXPECT_DOUBLE_EQ(SavGolFilter::GramPolynomial(2, 4, 2, 1), 3.0 / 7.0);
    // No polynomial of order 2m + 1 over 2m + 1 points.
    EXPECT_TRUE(std::isnan(SavGolFilter::GramPolynomial(0, 1, 3, 0)));
}

TEST(SavGolFilter, TheFilterSmoothsAHistoryOfPoses) {
    SavGolFilter filter;
    filter.init(4, 4, 3, 0, 1.0);
    EXPECT_EQ(filter.factor, 1.0);
    Sample out = filled(0.0f);
    std::vector<Sample> impulse(9, filled(0.0f));
    impulse.back() = filled(1.0f);
    ASSERT_TRUE(filter.applyFilter(impulse, out));
    for (int c = 0; c < 6; ++c) {
        EXPECT_FLOAT_EQ(out[c], 85.0f / 99.0f);
    }

    // A history on a cubic in the sample index is returned as its last sample.
    std::vector<Sample> cubic;
    for (int j = 0; j < 9; ++j) {
        Sample sample;
        for (int c = 0; c < 6; ++c) {
            const float x = static_cast<float>(j - 4);
            sample[c] = 0.3f * static_cast<float>(c) + 0.1f * x - 0.02f * x * x + 0.004f * x * x * x;
        }
        cubic.push_back(sample);
    }
    ASSERT_TRUE(filter.applyFilter(cubic, out));
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(out[c], cubic.back()[c], 1e-5) << c;
    }

    // A derivative filter divides by dt^s.
    SavGolFilter slope;
    slope.init(4, 4, 3, 1, 0.5);
    EXPECT_EQ(slope.factor, 0.5);
}

TEST(SavGolFilter, AHistoryOfAnotherLengthOrAFilterWithoutWeightsLeavesTheOutput) {
    const Sample untouched = filled(7.0f);
    SavGolFilter filter;
    filter.init(4, 4, 3, 0, 1.0);
    for (const std::size_t length : {8u, 10u, 0u}) {
        Sample out = untouched;
        EXPECT_FALSE(filter.applyFilter(std::vector<Sample>(length, filled(1.0f)), out)) << length;
        EXPECT_EQ(out, untouched);
    }
    struct Init {
        const char* name;
        int m;
        int n;
    };
    // No weights: never initialised; a negative window; an order the window cannot carry (the
    // recurrence would divide by zero); a window beyond any pose history; one sample only.
    const std::vector<Init> inits{{"none", -2, 0}, {"m < 0", -1, 0}, {"n > 2m", 1, 3},
                                  {"too long", SavGolFilter::kMaxHalfWindow + 1, 3}, {"one weight", 0, 0}};
    for (const Init& init : inits) {
        SCOPED_TRACE(init.name);
        SavGolFilter empty;
        if (init.m != -2) {
            empty.init(init.m, 0, init.n, 0, 1.0);
        }
        EXPECT_LE(empty.weights.size(), 1u);
        Sample out = untouched;
        EXPECT_FALSE(empty.applyFilter(std::vector<Sample>(empty.weights.size(), filled(1.0f)), out));
        EXPECT_EQ(out, untouched);
    }
    // A negative order gives weights of 0.
    EXPECT_EQ(SavGolFilter::computeFilterWeights(2, 0, -1, 0), std::vector<double>(5, 0.0));
}

}  // namespace
}  // namespace keldra
