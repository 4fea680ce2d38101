#include "engine/geometry/TwoViewTriangulation.h"

#include "engine/geometry/SymmetricEigen.h"

#include <algorithm>
#include <array>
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

namespace {

// The right singular vector of A for its smallest singular value is the eigenvector of A^T A for
// its smallest eigenvalue. Formed and decomposed in double, the squared condition costs none of
// the digits the single-precision entries carry, and the symmetric solver is far cheaper than a
// general decomposition (the library call also took a workspace query per point).
bool nullVectorInDouble(const TwoViewTriangulation::Matrix4& a, std::array<double, 4>& v) {
    if (!std::all_of(a.begin(), a.end(), [](float value) { return std::isfinite(value); })) {
        return false;
    }
    double normal[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c <= r; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += static_cast<double>(a[static_cast<std::size_t>(4 * k + r)]) *
                       static_cast<double>(a[static_cast<std::size_t>(4 * k + c)]);
            }
            normal[4 * r + c] = sum;
        }
    }
    const SymmetricEigen eigen(normal, 4);
    for (int r = 0; r < 4; ++r) {
        v[static_cast<std::size_t>(r)] = eigen.vector(r, 0);
    }
    // Entries this large square to infinity, which the decomposition answers with NaN.
    return std::all_of(v.begin(), v.end(), [](double value) { return std::isfinite(value); });
}

}  // namespace

bool TwoViewTriangulation::nullVector(const Matrix4& a, Vector4& v) {
    std::array<double, 4> solution;
    if (!nullVectorInDouble(a, solution)) {
        return false;
    }
    for (std::size_t r = 0; r < 4; ++r) {
        v[r] = static_cast<float>(solution[r]);
    }
    return true;
}

bool TwoViewTriangulation::solve(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1,
                                 const TooN::Vector<2, float>& u2, TooN::Vector<3, float>& X) {
    std::array<double, 4> solution;
    if (!nullVectorInDouble(system(T, u1, u2), solution)) {
        return false;
    }
    const double w = solution[3];
    if (w == 0.0) {
        return false;
    }
    const TooN::Vector<3, float> point =
        TooN::makeVector(static_cast<float>(solution[0] / w), static_cast<float>(solution[1] / w),
                         static_cast<float>(solution[2] / w));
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
