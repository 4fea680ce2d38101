#include "engine/optimization/RobustScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace keldra {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ScaleCase {
    const char* name;
    int type;
    std::vector<float> values;
    float factor;
    float expected;
};

// sqrt(median) * (5 / (2n - 6) + 1) * factor * tuning; fewer than four usable values use n = 4.
const ScaleCase kScaleCases[] = {
    {"Huber over four values: median 9, d = 2", 1, {4, 1, 9, 16}, 1.0f, 3.0f * 3.5f * 1.345f},
    {"the factor multiplies", 1, {4, 1, 9, 16}, 2.0f, 3.0f * 3.5f * 2.0f * 1.345f},
    {"pseudo-Huber shares Huber's constant", 5, {4, 1, 9, 16}, 1.0f, 3.0f * 3.5f * 1.345f},
    {"Cauchy over five values", 2, {25, 0, 4, 1, 9}, 1.0f, 2.0f * (5.0f / 4.0f + 1.0f) * 2.3849f},
    {"Tukey over six values: upper middle", 3, {36, 1, 16, 4, 25, 9}, 1.0f, 4.0f * (5.0f / 6.0f + 1.0f) * 4.6851f},
    {"root mean square: sqrt 2, no factor", 4, {1, 3}, 7.0f, std::sqrt(2.0f)},
    {"no loss", 0, {4, 1, 9, 16}, 1.0f, 1.0f},
    {"unknown type", 6, {4, 1, 9, 16}, 1.0f, 1.0f},
    // Robust scales the small-sample correction cannot give (d = 0 or negative) and lists with
    // entries that are no squared norms.
    {"three values take the correction of four", 3, {4, 9, 1}, 1.0f, 2.0f * 3.5f * 4.6851f},
    {"one value", 1, {16}, 1.0f, 4.0f * 3.5f * 1.345f},
    {"two values", 2, {1, 4}, 1.0f, 2.0f * 3.5f * 2.3849f},
    {"NaN and negative values are left out", 1, {kNaN, 4, -5, 1, 9, 16, kNaN}, 1.0f, 3.0f * 3.5f * 1.345f},
    {"nothing usable", 3, {kNaN, -1}, 1.0f, 1.0f},
    {"empty", 1, {}, 1.0f, 1.0f},
    {"root mean square over nothing usable", 4, {kNaN}, 1.0f, 1.0f},
    {"root mean square skips NaN", 4, {1, kNaN, 3}, 1.0f, std::sqrt(2.0f)},
};

TEST(RobustScale, ScaleOfEachEstimator) {
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values = c.values;
        const float sigma = calculateSigmaForLossFunction(static_cast<EstimatorType>(c.type), values, c.factor);
        EXPECT_NEAR(sigma, c.expected, 1e-5f * c.expected);
        EXPECT_TRUE(std::isfinite(sigma) && sigma > 0.0f);
        // The list keeps its entries; only their order may change.
        ASSERT_EQ(values.size(), c.values.size());
        auto sorted = [](std::vector<float> v) {
            std::sort(v.begin(), v.end(), [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
            return v;
        };
        const std::vector<float> before = sorted(c.values);
        const std::vector<float> after = sorted(values);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_TRUE(before[i] == after[i] || (std::isnan(before[i]) && std::isnan(after[i])));
        }
    }
}

TEST(RobustScale, MedianIsSelectedInPlaceAndRootMeanSquareLeavesTheOrder) {
    std::vector<float> values{4, 1, 9, 16};
    calculateSigmaForLossFunction(EstimatorType::Huber, values, 1.0f);
    EXPECT_EQ(values[2], 9.0f);
    EXPECT_LE(std::max(values[0], values[1]), 9.0f);
    EXPECT_EQ(values[3], 16.0f);

    std::vector<float> unchanged{3, 1};
    calculateSigmaForLossFunction(EstimatorType::RootMeanSquare, unchanged, 1.0f);
    EXPECT_EQ(unchanged, (std::vector<float>{3, 1}));
}

const double kNaND = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct SquaredScaleCase {
    const char* name;
    int type;
    std::vector<double> values;
    double expected;
};

double squared(double s) { return s * s; }

// s = c * 1.4826 * k * sqrt(upper median), k = 1 + 5 / (2n - 6) from four values on; s^2 returned.
const SquaredScaleCase kSquaredScaleCases[] = {
    {"Huber over four values", 1, {4, 1, 9, 16}, squared(1.345 * 1.4826 * 3.5 * 3.0)},
    {"Cauchy takes Tukey's constant", 2, {4, 1, 9, 16}, squared(4.6851 * 1.4826 * 3.5 * 3.0)},
    {"Tukey", 3, {4, 1, 9, 16}, squared(4.6851 * 1.4826 * 3.5 * 3.0)},
    {"upper median of six values", 3, {6, 5, 4, 3, 2, 1}, squared(4.6851 * 1.4826 * (1.0 + 5.0 / 6.0) * 2.0)},
    {"no loss: the mean", 0, {4, 1, 9, 16}, 7.5},
    {"root mean square: the mean", 4, {4, 1, 9, 16}, 7.5},
    {"pseudo-Huber: the mean", 5, {4, 1, 9, 16}, 7.5},
    {"unknown type: the mean", 9, {4, 1, 9, 16}, 7.5},
    // Where the small-sample correction would divide by zero (three values) or turn negative.
    {"three values: no correction", 1, {4, 9, 1}, squared(1.345 * 1.4826 * 2.0)},
    {"two values", 3, {9, 4}, squared(4.6851 * 1.4826 * 3.0)},
    {"one value", 2, {16}, squared(4.6851 * 1.4826 * 4.0)},
    {"values that are not finite are left out", 1, {kNaND, 4, kInf, 1, 9, 16, -kInf}, squared(1.345 * 1.4826 * 3.5 * 3.0)},
    {"the mean leaves them out too", 0, {1, kNaND, 3, kInf}, 2.0},
    {"empty", 3, {}, 0.0},
    {"nothing finite", 1, {kNaND}, 0.0},
    {"mean of nothing", 0, {}, 0.0},
};

TEST(RobustScale, SquaredScaleOfThePoseEstimator) {
    for (const SquaredScaleCase& c : kSquaredScaleCases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values = c.values;
        const double s2 = calculateSquaredRobustScale(values, static_cast<EstimatorType>(c.type));
        EXPECT_NEAR(s2, c.expected, 1e-12 * c.expected);
        ASSERT_EQ(values.size(), c.values.size());
        if (c.type < 1 || c.type > 3) {
            // The mean leaves the list as it was (NaN compares unequal to itself).
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_TRUE(values[i] == c.values[i] || (std::isnan(values[i]) && std::isnan(c.values[i])));
            }
        } else {
            // The finite values come first, sorted.
            const auto finiteEnd = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
            EXPECT_TRUE(std::is_sorted(values.begin(), finiteEnd));
            EXPECT_TRUE(std::none_of(finiteEnd, values.end(), [](double v) { return std::isfinite(v); }));
        }
    }
    EXPECT_NEAR(kSquaredScaleCases[0].expected, 438.40, 0.005);
}

struct WeightCase {
    const char* name;
    int type;
    double e;
    double s2;
    double expected;
};

const WeightCase kWeightCases[] = {
    {"Tukey at s2", 3, 4.0, 4.0, 0.0},
    {"Tukey at s2 / 4", 3, 1.0, 4.0, 0.5625},
    {"Tukey beyond s2", 3, 5.0, 4.0, 0.0},
    {"Huber at s2", 1, 4.0, 4.0, 1.0},
    {"Huber at 4 s2", 1, 16.0, 4.0, 0.5},
    {"Huber inside", 1, 1.0, 4.0, 1.0},
    {"Cauchy at s2", 2, 4.0, 4.0, 0.5},
    {"Cauchy at 3 s2", 2, 12.0, 4.0, 0.25},
    {"no loss", 0, 100.0, 4.0, 1.0},
    {"root mean square", 4, 100.0, 4.0, 1.0},
    {"pseudo-Huber", 5, 100.0, 4.0, 1.0},
    {"unknown type", 9, 100.0, 4.0, 1.0},
    // A zero scale: a perfect error keeps its weight, any other loses it (the limits of the rules).
    {"Tukey, e = 0 at s2 = 0", 3, 0.0, 0.0, 1.0},
    {"Huber, e = 0 at s2 = 0", 1, 0.0, 0.0, 1.0},
    {"Cauchy, e = 0 at s2 = 0", 2, 0.0, 0.0, 1.0},
    {"Tukey, e > 0 at s2 = 0", 3, 1.0, 0.0, 0.0},
    {"Huber, e > 0 at s2 = 0", 1, 1.0, 0.0, 0.0},
    {"Cauchy, e > 0 at s2 = 0", 2, 1.0, 0.0, 0.0},
    // Errors that are no numbers or are endless carry no information.
    {"Tukey of NaN", 3, kNaND, 4.0, 0.0},
    {"Huber of NaN", 1, kNaND, 4.0, 0.0},
    {"Cauchy of NaN", 2, kNaND, 4.0, 0.0},
    {"no loss of NaN", 0, kNaND, 4.0, 0.0},
    {"Huber of infinity", 1, kInf, 4.0, 0.0},
    {"Cauchy of infinity", 2, kInf, 4.0, 0.0},
};

TEST(RobustScale, WeightOfThePoseEstimator) {
    for (const WeightCase& c : kWeightCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calculateRobustWeight(c.e, c.s2, static_cast<EstimatorType>(c.type)), c.expected);
    }
}

}  // namespace
}  // namespace keldra
