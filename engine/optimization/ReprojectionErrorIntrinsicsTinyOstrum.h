#pragma once

#include "engine/optimization/CostFunctionWithAutoDiff.h"
#include "engine/optimization/Jet.h"
#include "engine/optimization/PinholeProjection.h"

namespace keldra {

// Reprojection error of one observation under intrinsics to refine: blocks are the focal
// length f, the principal point cx and cy, and a scale s (one value each). A change of the
// intrinsics against the reference (f0, cx0, cy0) moves the point P = (X, Y, Z) / W by
// ((cx0 - cx) / s, (cy0 - cy) / s, (f - f0) / s) before it is projected with
// K = [[f, 0, cx], [0, f, cy], [0, 0, 1]]: the reference intrinsics leave the point where it is,
// whatever the scale. Residuals are the observation minus the projection; nothing is checked.
class ReprojectionErrorIntrinsicsTinyOstrum {
public:
    // `intrinsics` (f0, cx0, cy0) must outlive the functor; `point` is homogeneous.
    ReprojectionErrorIntrinsicsTinyOstrum(const float* intrinsics, const float (&observation)[2],
                                          const float (&point)[4]);

    template <typename T>
    bool operator()(const T* const* blocks, T* residuals) const;

    const float* intrinsics;
    float observation[2];
    float point[4];
};

template <typename T>
bool ReprojectionErrorIntrinsicsTinyOstrum::operator()(const T* const* blocks, T* residuals) const {
    using S = JetScalarT<T>;
    const T& f = blocks[0][0];
    const T& cx = blocks[1][0];
    const T& cy = blocks[2][0];
    const T& s = blocks[3][0];
    // Two translations of the homogeneous point, away from the free intrinsics and back from
    // the reference ones; combined, their offsets add.
    const T toFree[3] = {-cx / s, -cy / s, f / s};
    const T fromReference[3] = {S(intrinsics[1]) / s, S(intrinsics[2]) / s, -S(intrinsics[0]) / s};
    const S w(point[3]);
    T c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = (S(point[i]) + (fromReference[i] + toFree[i]) * w) / w;
    }
    T pixel[2];
    projectWithIntrinsics(f, cx, cy, c, pixel);
    residuals[0] = S(observation[0]) - pixel[0];
    residuals[1] = S(observation[1]) - pixel[1];
    return true;
}

extern template bool ReprojectionErrorIntrinsicsTinyOstrum::operator()(const float* const*, float*) const;
extern template bool ReprojectionErrorIntrinsicsTinyOstrum::operator()(const Jet<float, 4>* const*,
                                                                        Jet<float, 4>*) const;
extern template class CostFunctionWithAutoDiff<ReprojectionErrorIntrinsicsTinyOstrum, 2, 1, 1, 1, 1>;

}  // namespace keldra
