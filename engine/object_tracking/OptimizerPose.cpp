/*
 * Converts between the optimiser's SE3 poses and their 6-vector forms, applies a left increment,
 * and checks poses for finite entries. Rotations pass through the row-major float arrays of the
 * shared rotation helpers, so TooN matrices are copied into or written in that layout.
 */
#include "engine/object_tracking/OptimizerPose.h"

#include "engine/optimization/Rotation.h"

#include <TooN/so3.h>

#include <cmath>

namespace keldra {

TooN::Vector<3, float> angleAxisOf(const TooN::SO3<float>& rotation) {
    const TooN::Matrix<3, 3, float>& m = rotation.get_matrix();
    float rows[9];
    // The adapter's strides 3 and 1 read nine contiguous floats row by row, so the matrix is
    // copied in that order.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rows[3 * r + c] = m(r, c);
        }
    }
    float q[4];
    RotationMatrixToQuaternion<float, 3, 1>(MatrixAdapter<const float, 3, 1>(rows), q);
    TooN::Vector<3, float> w;
    QuaternionToAngleAxis(q, &w[0]);
    return w;
}

TooN::Vector<6, float> poseVectorOf(const TooN::SE3<float>& pose) {
    TooN::Vector<6, float> x;
    x.slice<0, 3>() = pose.get_translation();
    x.slice<3, 3>() = angleAxisOf(pose.get_rotation());
    return x;
}

TooN::SE3<float> withOrthonormalRotation(const TooN::SE3<float>& pose) {
    return TooN::SE3<float>(TooN::SO3<float>(pose.get_rotation().get_matrix()), pose.get_translation());
}

TooN::SE3<float> leftIncrement(const TooN::SE3<float>& pose, const TooN::Vector<6, float>& delta) {
    TooN::Matrix<3, 3, float> rows;
    const TooN::Vector<3, float> w = delta.slice<3, 3>();
    AngleAxisToRotationMatrix(&w[0], MatrixAdapter<float, 3, 1>(&rows(0, 0)));
    const TooN::SO3<float> step(rows);
    // Both rotation and translation are turned by the step before dt is added, so the increment
    // acts on the camera side of the pose.
    return TooN::SE3<float>(step * pose.get_rotation(), step * pose.get_translation() + delta.slice<0, 3>());
}

bool isFinitePose(const TooN::SE3<float>& pose) {
    const TooN::Matrix<3, 3, float>& r = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(t[i]) || !std::isfinite(r(i, 0)) || !std::isfinite(r(i, 1)) || !std::isfinite(r(i, 2))) {
            return false;
        }
    }
    return true;
}

}  // namespace keldra
