/*
 * Evaluates the bundle-adjustment term through the shared reprojection, with the pose and the
 * point taken from the two blocks.
 */
#include "engine/optimization/ReprojectionError3DWithPoints.h"

#include "engine/optimization/PoseReprojection.h"

namespace keldra {

ReprojectionError3DWithPoints::ReprojectionError3DWithPoints() : CostFunction(2) {}

bool ReprojectionError3DWithPoints::EvaluateCostFunction(const float* const* blocks, float* residuals,
                                                         float** jacobianRows) const {
    const PoseReprojection reprojection{camera, scale, measurement, principalPoint, focalLength, rotation};
    // The point's two rows follow the pose's two, so they start at index 2. A null row array skips
    // both blocks.
    return reprojection.evaluate(blocks[0], blocks[1], residuals, jacobianRows,
                                 jacobianRows != nullptr ? jacobianRows + 2 : nullptr);
}

}  // namespace keldra
