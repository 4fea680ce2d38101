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

// The weight is what the minimisers scale by, the value what they compare costs by: the one must
// be the other's derivative, or a step that lowers the weighted squares raises the cost. Central
// differences of the value over squared residuals from a thousandth of the threshold to a
// thousand times it, away from the kinks of Huber and Tukey at the threshold.
TEST(LossFunction, WeightIsTheDerivativeOfTheValue) {
    const EstimatorType types[] = {EstimatorType::NoLoss, EstimatorType::Huber, EstimatorType::Cauchy,
                                   EstimatorType::Tukey, EstimatorType::RootMeanSquare, EstimatorType::PseudoHuber};
    for (const EstimatorType type : types) {
        for (const float b : {0.5f, 4.0f, 900.0f}) {
            for (float ratio = 1e-3f; ratio < 1e3f; ratio *= 1.25f) {
                const float s = ratio * b;
                const float h = 1e-3f * s;
                if (std::abs(s - b) <= 2.0f * h) {
                    continue;
                }
                const float above = s + h;
                const float below = s - h;
                const double slope = (static_cast<double>(LossFunction::evaluate(type, above, b).value) -
                                      LossFunction::evaluate(type, below, b).value) /
                                     (static_cast<double>(above) - below);
                const float weight = LossFunction::evaluate(type, s, b).weight;
                EXPECT_NEAR(weight, slope, 1e-2 * weight + 1e-4)
                    << "type " << static_cast<int>(type) << ", b " << b << ", s " << s;
            }
        }
    }
}

}  // namespace
}  // namespace keldra
