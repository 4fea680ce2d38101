#pragma once

#include "engine/optimization/CostFunction.h"

namespace keldra {

template <typename T>
class CameraModel_;

// Reprojection error of one tracking point with a fixed 3-D position in the current frame; the
// only parameter block is the camera pose (6 floats: translation, then angle-axis rotation).
// Residuals and closed-form derivatives as PoseReprojection states them (predicted minus
// measured pixel, times the per-axis scale).
//
// The term only points at its data, so a pool of terms can be re-pointed for every estimate
// without allocating; everything pointed at must outlive every evaluation. Until all pointers
// are set the term does not evaluate (EvaluateCostFunction returns false).
class ReprojectionError3D2D : public CostFunction {
public:
    ReprojectionError3D2D();

    // Jacobian rows: the pose's rows for residuals 0 and 1 (6 floats each).
    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** jacobianRows) const override;

    const CameraModel_<float>* camera = nullptr;  // lens distortion and its Jacobian
    const float* scale = nullptr;                 // (sx, sy), multiplies the residuals
    const float* measurement = nullptr;           // (u, v), measured pixel
    const float* point = nullptr;                 // world position X, held fixed
    const float* principalPoint = nullptr;        // (cx, cy)
    const float* focalLength = nullptr;           // (fx, fy)
    const float* rotation = nullptr;              // the pose's rotation matrix, 9 floats row-major
};

}  // namespace keldra
