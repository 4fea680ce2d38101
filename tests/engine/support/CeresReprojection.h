#pragma once

// Ceres is optional: include this header only where OVRIX_HAVE_CERES is defined.

#include "tests/engine/support/BundleScene.h"

#include <ceres/ceres.h>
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

// Options of a Ceres solve run to convergence well below single precision, on one thread: the
// reference the engine's minimisers are held against.
inline ceres::Solver::Options convergedCeresOptions(ceres::LinearSolverType solver) {
    ceres::Solver::Options options;
    options.linear_solver_type = solver;
    options.max_num_iterations = 100;
    options.function_tolerance = 1e-12;
    options.gradient_tolerance = 1e-14;
    options.parameter_tolerance = 1e-12;
    options.num_threads = 1;
    return options;
}

}  // namespace keldra::test
