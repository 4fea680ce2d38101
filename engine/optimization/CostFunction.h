#pragma once

#include "engine/optimization/EstimatorType.h"

#include <cstdint>
#include <vector>

namespace keldra {

// One residual term of a least-squares problem: `residualCount` residuals over the parameter
// blocks it was registered with (OptimizationProblem::addCostFunction fills the block count and
// sizes). Each term states the sign of its residuals (observed minus predicted, or the other
// way round); derivatives are those of the residuals as written, and the minimisers negate the
// residuals on their side.
class CostFunction {
public:
    CostFunction(const CostFunction&) = delete;
    CostFunction& operator=(const CostFunction&) = delete;
    virtual ~CostFunction();

    // `blocks`: one pointer per block, in registration order, at the block's current values.
    // `residuals`: `residualCount` floats to write, or null when only derivatives are wanted.
    // `jacobianRows`: null when no derivatives are wanted; otherwise entry j * residualCount + r
    // receives d residual r / d block j (`blockSizes[j]` floats). A block whose first entry
    // (j * residualCount) is null is not written at all: it is held constant.
    // False when the residuals cannot be evaluated at these values.
    virtual bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** jacobianRows) const = 0;

    std::int32_t residualCount;
    std::int32_t parameterBlockCount = 0;
    std::vector<std::int32_t> blockSizes;
    float weight = 1.0f;                          // multiplies the term's loss
    EstimatorType lossType = EstimatorType::NoLoss;
    float lossScale = 0.0f;                       // robust threshold
    float lossScaleSquared = 0.0f;                // its square; the minimisers read this one
    std::int32_t lossGroup = 0;                   // index into the problem's loss-group tables

protected:
    explicit CostFunction(std::int32_t residualCount);
};

}  // namespace keldra
