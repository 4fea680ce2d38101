#include "engine/optimization/PoseReprojection.h"

#include "engine/camera/CameraModel.h"

namespace keldra {

bool PoseReprojection::evaluate(const float* pose, const float* point, float* residuals, float* const* poseRows,
                                float* const* pointRows) const {
    if (camera == nullptr || scale == nullptr || measurement == nullptr || principalPoint == nullptr ||
        focalLength == nullptr || rotation == nullptr) {
        return false;
    }
    const float* R = rotation;
    // q = R X = (l, c, m); p = q + t.
    const float l = R[0] * point[0] + R[1] * point[1] + R[2] * point[2];
    const float c = R[3] * point[0] + R[4] * point[1] + R[5] * point[2];
    const float m = R[6] * point[0] + R[7] * point[1] + R[8] * point[2];
    const float z = m + pose[2];
    const float xn = (l + pose[0]) / z;
    const float yn = (c + pose[1]) / z;

    if (residuals != nullptr) {
        float xd;
        float yd;
        camera->distortPt(xn, yn, xd, yd);
        residuals[0] = (focalLength[0] * xd + principalPoint[0] - measurement[0]) * scale[0];
        residuals[1] = (focalLength[1] * yd + principalPoint[1] - measurement[1]) * scale[1];
    }

    const bool posePart = poseRows != nullptr && poseRows[0] != nullptr;
    const bool pointPart = pointRows != nullptr && pointRows[0] != nullptr;
    if (!posePart && !pointPart) {
        return true;
    }
    // Row k is g_k (Jk0 d xn + Jk1 d yn), with J the lens Jacobian at (xn, yn) and g_k = sx fx / z
    // for row 0, sy fy / z for row 1. Each row keeps its own factor for both entries of its J
    // row: with unequal focal scales and a lens that couples x and y, one factor per J column
    // would be wrong. z d xn and z d yn by
    //   translation:            (1, 0, -xn)                  (0, 1, -yn)
    //   left rotation step:     (-xn c, xn l + m, -c)         (-(yn c + m), yn l, l)
    //   point:                  R row 0 - xn R row 2          R row 1 - yn R row 2
    const CameraModel_<float>::Matrix2 J = camera->getCameraJacobians(xn, yn);
    const float g[2] = {scale[0] * focalLength[0] / z, scale[1] * focalLength[1] / z};
    for (int k = 0; k < 2; ++k) {
        const float a = g[k] * J(k, 0);
        const float b = g[k] * J(k, 1);
        if (posePart) {
            float* row = poseRows[k];
            row[0] = a;
            row[1] = b;
            row[2] = -(xn * a + yn * b);
            row[3] = -a * xn * c - b * (yn * c + m);
            row[4] = a * (xn * l + m) + b * yn * l;
            row[5] = -a * c + b * l;
        }
        if (pointPart) {
            float* row = pointRows[k];
            for (int i = 0; i < 3; ++i) {
                row[i] = a * (R[i] - xn * R[6 + i]) + b * (R[3 + i] - yn * R[6 + i]);
            }
        }
    }
    return true;
}

}  // namespace keldra
