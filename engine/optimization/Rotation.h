#pragma once

#include "engine/optimization/Jet.h"
#include "engine/optimization/MatrixAdapter.h"

#include <cmath>

// Rotations given as angle-axis vectors (the axis scaled by the angle in radians), written once
// for plain numbers and for Jets so that automatic derivatives pass through them.
namespace keldra {

namespace rotation_detail {

// Below this squared angle (2^-52) the trigonometric forms lose every digit to cancellation; the
// first-order forms are exact to that order and keep their derivatives.
constexpr double kSmallAngleSquared = 2.220446049250313080847263336181640625e-16;

inline bool isSmallAngle(float squaredAngle) { return !(squaredAngle > static_cast<float>(kSmallAngleSquared)); }
inline bool isSmallAngle(double squaredAngle) { return !(squaredAngle > kSmallAngleSquared); }
template <typename T, int N>
bool isSmallAngle(const Jet<T, N>& squaredAngle) {
    return isSmallAngle(squaredAngle.value);
}

}  // namespace rotation_detail

// result = p rotated by the angle-axis vector w. Near zero angle: p + w x p. `result` may be `p`.
template <typename T>
void AngleAxisRotatePoint(const T* w, const T* p, T* result) {
    using std::sqrt;
    const T t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    T rotated[3];
    if (!rotation_detail::isSmallAngle(t2)) {
        // Rodrigues: p cos t + (k x p) sin t + k (k . p)(1 - cos t) with the unit axis k.
        const T t = sqrt(t2);
        T s;
        T c;
        sinCos(t, s, c);
        const T inverse = T(1) / t;
        const T k[3] = {w[0] * inverse, w[1] * inverse, w[2] * inverse};
        const T kCrossP[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
        const T d = (k[0] * p[0] + k[1] * p[1] + k[2] * p[2]) * (T(1) - c);
        for (int i = 0; i < 3; ++i) {
            rotated[i] = p[i] * c + kCrossP[i] * s + k[i] * d;
        }
    } else {
        rotated[0] = p[0] + (w[1] * p[2] - w[2] * p[1]);
        rotated[1] = p[1] + (w[2] * p[0] - w[0] * p[2]);
        rotated[2] = p[2] + (w[0] * p[1] - w[1] * p[0]);
    }
    for (int i = 0; i < 3; ++i) {
        result[i] = rotated[i];
    }
}

// Fills all nine elements of R with the rotation of the angle-axis vector w; near zero angle
// with the first-order matrix I + [w]x.
template <typename T, int RowStride, int ColStride>
void AngleAxisToRotationMatrix(const T* w, const MatrixAdapter<T, RowStride, ColStride>& R) {
    using std::sqrt;
    const T t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    if (!rotation_detail::isSmallAngle(t2)) {
        // R = c I + s [k]x + (1 - c) k k^T with the unit axis k = (x, y, z).
        const T t = sqrt(t2);
        const T x = w[0] / t;
        const T y = w[1] / t;
        const T z = w[2] / t;
        T s;
        T c;
        sinCos(t, s, c);
        const T oneMinusC = T(1) - c;
        R(0, 0) = x * x * oneMinusC + c;
        R(1, 0) = z * s + x * y * oneMinusC;
        R(2, 0) = x * z * oneMinusC - y * s;
        R(0, 1) = x * y * oneMinusC - z * s;
        R(1, 1) = y * y * oneMinusC + c;
        R(2, 1) = x * s + y * z * oneMinusC;
        R(0, 2) = y * s + x * z * oneMinusC;
        R(1, 2) = y * z * oneMinusC - x * s;
        R(2, 2) = z * z * oneMinusC + c;
    } else {
        R(0, 0) = T(1);
        R(1, 0) = w[2];
        R(2, 0) = -w[1];
        R(0, 1) = -w[2];
        R(1, 1) = T(1);
        R(2, 1) = w[0];
        R(0, 2) = w[1];
        R(1, 2) = -w[0];
        R(2, 2) = T(1);
    }
}

// The quaternion (w, x, y, z) of the rotation matrix R, from the trace when it is not negative
// and otherwise from the largest diagonal element (ties keep the lower index). Neither
// normalised nor sign-adjusted, so a matrix that is no rotation still gives four numbers.
template <typename T, int RowStride, int ColStride>
void RotationMatrixToQuaternion(const MatrixAdapter<const T, RowStride, ColStride>& R, T* q) {
    using std::sqrt;
    const T trace = R(0, 0) + R(1, 1) + R(2, 2);
    if (trace >= T(0)) {
        T t = sqrt(trace + T(1));
        q[0] = T(0.5) * t;
        t = T(0.5) / t;
        q[1] = (R(2, 1) - R(1, 2)) * t;
        q[2] = (R(0, 2) - R(2, 0)) * t;
        q[3] = (R(1, 0) - R(0, 1)) * t;
        return;
    }
    int i = 0;
    if (R(1, 1) > R(0, 0)) {
        i = 1;
    }
    if (R(2, 2) > R(i, i)) {
        i = 2;
    }
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    T t = sqrt(R(i, i) - R(j, j) - R(k, k) + T(1));
    q[i + 1] = T(0.5) * t;
    t = T(0.5) / t;
    q[0] = (R(k, j) - R(j, k)) * t;
    q[j + 1] = (R(j, i) + R(i, j)) * t;
    q[k + 1] = (R(k, i) + R(i, k)) * t;
}

// The angle-axis vector w of the rotation with quaternion q = (w, x, y, z), taken as it is (not
// normalised): the angle 2 atan2(|v|, w) of v = (x, y, z), with both arguments negated when
// w < 0 so that q and -q give the same vector, of length at most pi; w = 2 v when v = 0.
template <typename T>
void QuaternionToAngleAxis(const T* q, T* w) {
    using std::atan2;
    using std::sqrt;
    const T sinSquared = q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    T k = T(2);
    if (sinSquared > T(0)) {
        const T s = sqrt(sinSquared);
        const T angle = q[0] < T(0) ? T(2) * atan2(-s, -q[0]) : T(2) * atan2(s, q[0]);
        k = angle / s;
    }
    for (int i = 0; i < 3; ++i) {
        w[i] = k * q[1 + i];
    }
}

}  // namespace keldra
