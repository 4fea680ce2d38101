/*
 * Evaluates the tracking term through the shared reprojection, passing the held point in place of
 * a second block and requesting no point derivatives.
 */
#include "engine/optimization/ReprojectionError3D2D.h"

#include "engine/optimization/PoseReprojection.h"

namespace keldra {

ReprojectionError3D2D::ReprojectionError3D2D() : CostFunction(2) {}

bool ReprojectionError3D2D::EvaluateCostFunction(const float* const* blocks, float* residuals,
                                                 float** jacobianRows) const {
    // The point is checked here because the shared evaluation checks only its own set-up pointers.
    if (point == nullptr) {
        return false;
    }
    const PoseReprojection reprojection{camera, scale, measurement, principalPoint, focalLength, rotation};
    return reprojection.evaluate(blocks[0], point, residuals, jacobianRows, nullptr);
}

}  // namespace keldra
