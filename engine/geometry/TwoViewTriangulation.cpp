#include "engine/geometry/TwoViewTriangulation.h"

#include "engine/geometry/LapackSgesvd.h"

#include <algorithm>
#include <cmath>

namespace keldra {

TwoViewTriangulation::Matrix4 TwoViewTriangulation::system(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1,
                                                           const TooN::Vector<2, float>& u2) {
    const TooN::Matrix<3, 3, float>& R = T.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = T.get_translation();
    Matrix4 a{};
    a[0] = -1.0f;
    a[2] = u1[0];
    a[5] = -1.0f;
    a[6] = u1[1];
    for (int c = 0; c < 3; ++c) {
        a[8 + c] = u2[0] * R(2, c) - R(0, c);
        a[12 + c] = u2[1] * R(2, c) - R(1, c);
    }
    a[11] = u2[0] * t[2] - t[0];
    a[15] = u2[1] * t[2] - t[1];
    return a;
}

bool TwoViewTriangulation::nullVector(const Matrix4& a, Vector4& v) {
    // Column-major LAPACK reads the rows of `a` as columns, so it decomposes A^T = V S U^T: its
    // left singular vectors are A's right ones, and the last of them belongs to the smallest
    // singular value. With 'O' the right vectors overwrite the copy of A and vt is not used.
    // LAPACK gives no usable answer for what is not finite; leave it out of the call.
    if (!std::all_of(a.begin(), a.end(), [](float value) { return std::isfinite(value); })) {
        return false;
    }
    Matrix4 columns = a;
    const int four = 4;
    float sigma[4];
    float u[16];
    float vt[1];
    // The documented minimum for a 4 x 4 matrix is 20; the query's optimum is used up to this.
    float work[128];
    int lwork = -1;
    int info = 0;
    lapackSgesvd("S", "O", &four, &four, columns.data(), &four, sigma, u, &four, vt, &four, work, &lwork, &info, 1, 1);
    if (info != 0) {
        return false;
    }
    lwork = std::clamp(static_cast<int>(work[0]), 20, static_cast<int>(sizeof(work) / sizeof(work[0])));
    lapackSgesvd("S", "O", &four, &four, columns.data(), &four, sigma, u, &four, vt, &four, work, &lwork, &info, 1, 1);
    if (info != 0) {
        return false;
    }
    for (int r = 0; r < 4; ++r) {
        v[static_cast<std::size_t>(r)] = u[3 * 4 + r];
    }
    return true;
}

bool TwoViewTriangulation::solve(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1,
                                 const TooN::Vector<2, float>& u2, TooN::Vector<3, float>& X) {
    Vector4 solution;
    if (!nullVector(system(T, u1, u2), solution)) {
        return false;
    }
    const float w = solution[3];
    if (w == 0.0f) {
        return false;
    }
    const TooN::Vector<3, float> point = TooN::makeVector(solution[0] / w, solution[1] / w, solution[2] / w);
    if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2])) {
        return false;
    }
    X = point;
    return true;
}

bool TwoViewTriangulation::triangulate(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1,
                                       const TooN::Vector<2, float>& u2, TooN::Vector<3, float>& X) {
    if (!solve(T, u1, u2, X)) {
        return false;
    }
    const TooN::Matrix<3, 3, float>& R = T.get_rotation().get_matrix();
    const float depth2 = R[2] * X + T.get_translation()[2];
    return static_cast<double>(X[2]) >= kMinDepth && static_cast<double>(depth2) >= kMinDepth;
}

}  // namespace keldra
