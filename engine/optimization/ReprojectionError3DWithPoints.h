#pragma once

#include "engine/optimization/CostFunction.h"

namespace keldra {

template <typename T>
class CameraModel_;

// Reprojection error of one measurement of a map point in a keyframe, for bundle adjustment:
// parameter blocks are the keyframe's pose (6 floats: translation, then angle-axis rotation) and
// the point (3 floats), in that order. Residuals and closed-form derivatives as PoseReprojection
// states them (predicted minus measured pixel, times the per-axis scale).
//
// The per-keyframe data is pointed at (shared by every term of the keyframe) and must outlive
// every evaluation; the scale and the measurement are held. Until all pointers are set the term
// does not evaluate (EvaluateCostFunction returns false).
class ReprojectionError3DWithPoints : public CostFunction {
public:
    ReprojectionError3DWithPoints();

    // Jacobian rows: pose row 0, pose row 1 (6 floats each), point row 0, point row 1 (3 each).
    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** jacobianRows) const override;

    const CameraModel_<float>* camera = nullptr;  // lens distortion and its Jacobian
    float scale[2] = {1.0f, 1.0f};                // (sx, sy), multiplies the residuals
    float measurement[2] = {0.0f, 0.0f};          // (u, v), measured pixel
    const float* principalPoint = nullptr;        // (cx, cy)
    const float* focalLength = nullptr;           // (fx, fy)
    const float* rotation = nullptr;              // the pose's rotation matrix, 9 floats row-major
};

}  // namespace keldra
