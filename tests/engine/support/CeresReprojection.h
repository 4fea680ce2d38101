#pragma once

// Ceres is optional: include this header only where OVRIX_HAVE_CERES is defined.

#include "tests/engine/support/BundleScene.h"

#include <ceres/rotation.h>

namespace keldra::test {

// The pinhole reprojection of the bundle terms, for Ceres: pose (translation, angle-axis), point,
// predicted minus measured pixel, with BundleScene's intrinsics.
struct CeresReprojection {
    double u;
    double v;

    template <typename T>
    bool operator()(const T* pose, const T* point, T* residuals) const {
        T p[3];
        ceres::AngleAxisRotatePoint(pose + 3, point, p);
        for (int i = 0; i < 3; ++i) {
            p[i] += pose[i];
        }
        residuals[0] = T(BundleScene::kFocal) * p[0] / p[2] + T(BundleScene::kCx) - T(u);
        residuals[1] = T(BundleScene::kFocal) * p[1] / p[2] + T(BundleScene::kCy) - T(v);
        return true;
    }
};

}  // namespace keldra::test
