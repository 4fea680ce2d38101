#pragma once

#include "engine/optimization/CostFunctionWithAutoDiff.h"
#include "engine/optimization/Jet.h"
#include "engine/optimization/PinholeProjection.h"
#include "engine/optimization/Rotation.h"

namespace keldra {

// Reprojection error of one observation under a pose to refine, with fixed pinhole intrinsics:
// blocks are the translation t (3) and the rotation w as an angle-axis vector (3). The point
// P = (X, Y, Z) / W is rotated by w, moved by t and projected with
// K = [[f, 0, cx], [0, f, cy], [0, 0, 1]]; the residuals are the observation minus the
// projection. Nothing is checked: W = 0 or a point on the camera plane gives non-finite
// residuals.
class ReprojectionErrorPoseTinyOstrum {
public:
    // `intrinsics` (f, cx, cy) must outlive the functor; `point` is homogeneous.
    ReprojectionErrorPoseTinyOstrum(const float* intrinsics, const float (&observation)[2], const float (&point)[4]);

    template <typename T>
    bool operator()(const T* const* blocks, T* residuals) const;

    const float* intrinsics;
    float observation[2];
    float point[4];
};

template <typename T>
bool ReprojectionErrorPoseTinyOstrum::operator()(const T* const* blocks, T* residuals) const {
    const T* t = blocks[0];
    const T* w = blocks[1];
    const T p[3] = {T(point[0] / point[3]), T(point[1] / point[3]), T(point[2] / point[3])};
    T c[3];
    AngleAxisRotatePoint(w, p, c);
    for (int i = 0; i < 3; ++i) {
        c[i] = c[i] + t[i];
    }
    using S = JetScalarT<T>;
    T pixel[2];
    projectWithIntrinsics(S(intrinsics[0]), S(intrinsics[1]), S(intrinsics[2]), c, pixel);
    residuals[0] = S(observation[0]) - pixel[0];
    residuals[1] = S(observation[1]) - pixel[1];
    return true;
}

extern template bool ReprojectionErrorPoseTinyOstrum::operator()(const float* const*, float*) const;
extern template bool ReprojectionErrorPoseTinyOstrum::operator()(const Jet<float, 6>* const*, Jet<float, 6>*) const;
extern template class CostFunctionWithAutoDiff<ReprojectionErrorPoseTinyOstrum, 2, 3, 3>;

}  // namespace keldra
