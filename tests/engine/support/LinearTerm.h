#pragma once

#include "engine/optimization/CostFunction.h"

namespace keldra::test {

// r = slope * x + offset over one one-float block: a term whose minimum and derivative are known
// exactly.
class LinearTerm final : public CostFunction {
public:
    LinearTerm(float slope, float offset) : CostFunction(1), slope_(slope), offset_(offset) {}

    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** rows) const override {
        if (residuals != nullptr) {
            residuals[0] = slope_ * blocks[0][0] + offset_;
        }
        if (rows != nullptr && rows[0] != nullptr) {
            rows[0][0] = slope_;
        }
        return true;
    }

private:
    float slope_;
    float offset_;
};

}  // namespace keldra::test
