#include "engine/optimization/LossFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace keldra {
namespace {

struct LossCase {
    const char* name;
    int type;
    float s;
    float b;
    float value;
    float weight;
};

const float kMinWeight = std::numeric_limits<float>::min();

const LossCase kLossCases[] = {
    {"Huber inside", 1, 3.0f, 4.0f, 3.0f, 1.0f},
    {"Huber at the threshold", 1, 4.0f, 4.0f, 4.0f, 1.0f},
    {"Huber outside", 1, 16.0f, 4.0f, 2.0f * 2.0f * 4.0f - 4.0f, 0.5f},
    {"Huber far outside keeps the smallest weight", 1, 1e38f, 1e-38f, 2.0f * std::sqrt(1e-38f) * std::sqrt(1e38f) - 1e-38f,
     kMinWeight},
    {"Cauchy", 2, 4.0f, 4.0f, 4.0f * std::log(2.0f), 0.5f},
    {"Tukey inside", 3, 1.0f, 4.0f, 4.0f / 3.0f * (1.0f - 0.75f * 0.75f * 0.75f), 0.75f * 0.75f},
    {"Tukey beyond the threshold is switched off", 3, 9.0f, 4.0f, 4.0f / 3.0f, 0.0f},
    {"pseudo-Huber", 5, 12.0f, 4.0f, 2.0f * 4.0f * (2.0f - 1.0f), 0.5f},
    {"plain squares", 4, 9.0f, 4.0f, 9.0f, 1.0f},
    {"no loss", 0, 9.0f, 4.0f, 9.0f, 1.0f},
    {"unknown type counts as plain", 17, 9.0f, 4.0f, 9.0f, 1.0f},
};

TEST(LossFunction, ValueAndWeightOfEachEstimator) {
    for (const LossCase& c : kLossCases) {
        SCOPED_TRACE(c.name);
        const LossFunction loss = LossFunction::evaluate(static_cast<EstimatorType>(c.type), c.s, c.b);
        EXPECT_NEAR(loss.value, c.value, 1e-6f * std::abs(c.value) + 1e-30f);
        EXPECT_NEAR(loss.weight, c.weight, 1e-6f * std::abs(c.weight));
        if (c.weight == 0.0f) {
            EXPECT_EQ(loss.weight, 0.0f);
        }
    }
}

}  // namespace
}  // namespace keldra
