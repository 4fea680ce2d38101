/*
 * Evaluates the point-to-plane residual and its one Jacobian row for the orientation fit; either
 * output is skipped when its pointer is null, and evaluation never reports failure.
 */
#include "engine/planes/PlanePointError.h"

#include <cmath>

namespace keldra {

PlanePointError::PlanePointError(const float* point) : CostFunction(1), _point(point) {}

bool PlanePointError::EvaluateCostFunction(const float* const* blocks, float* residuals, float** jacobianRows) const {
    const float* c = blocks[0];
    const float* n = blocks[0] + 3;
    const float dx = _point[0] - c[0];
    const float dy = _point[1] - c[1];
    const float dz = _point[2] - c[2];
    if (residuals != nullptr) {
        residuals[0] = n[0] * dx + n[1] * dy + n[2] * dz;
    }
    if (jacobianRows != nullptr && jacobianRows[0] != nullptr) {
        float* j = jacobianRows[0];
        j[0] = -n[0];
        j[1] = -n[1];
        j[2] = -n[2];
        // Columns 3 to 5 are (I − n nᵀ)(p − c) divided by |n|: for n = (0,0,1) and p − c = (1,2,3)
        // the residual is 3 and those columns are (1,2,0).
        const float s = 1.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        j[3] = s * ((1.0f - n[0] * n[0]) * dx - n[0] * n[1] * dy - n[0] * n[2] * dz);
        j[4] = s * (-n[0] * n[1] * dx + (1.0f - n[1] * n[1]) * dy - n[1] * n[2] * dz);
        j[5] = s * (-n[0] * n[2] * dx - n[1] * n[2] * dy + (1.0f - n[2] * n[2]) * dz);
    }
    return true;
}

}  // namespace keldra
