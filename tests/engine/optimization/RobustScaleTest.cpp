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

}  // namespace
}  // namespace keldra
