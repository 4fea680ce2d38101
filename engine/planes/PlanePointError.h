#pragma once

#include "engine/optimization/CostFunction.h"

namespace keldra {

// The signed distance of an observed point from a plane given by a point and a normal, the one
// residual of the plane orientation fit: r = n . (p - c), over one parameter block of 6 floats
// (cx, cy, cz, nx, ny, nz). The normal's derivative is taken along the sphere that the update rule
// (PlanePointParameterization) keeps it on. The observed point must outlive the problem.
class PlanePointError : public CostFunction {
public:
    explicit PlanePointError(const float* point);

    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** jacobianRows) const override;

private:
    const float* _point;
};

}  // namespace keldra
