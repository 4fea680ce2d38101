#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>

namespace keldra {

// Linear triangulation of one point seen in two calibrated views, shared by the keyframe
// mappers and the two-view initialisers.
//
// `T` maps camera 1's frame into camera 2's (rotation R, translation t); `u1` and `u2` are the
// point's normalised image coordinates (pixels with intrinsics and lens distortion removed) in
// cameras 1 and 2. The point (x, y, z, w) in camera 1's frame solves the homogeneous system
// A (x, y, z, w)^T = 0 with the rows
//   (-1, 0, u1.x, 0),
//   (0, -1, u1.y, 0),
//   (u2.x R_2 - R_0, u2.x t.z - t.x),
//   (u2.y R_2 - R_1, u2.y t.z - t.y),
// R_i the rows of R: the right singular vector of A for its smallest singular value.
class TwoViewTriangulation {
public:
    using Matrix4 = std::array<float, 16>;  // row by row
    using Vector4 = std::array<float, 4>;

    // Least depth, in both cameras, of a point that counts as in front of them.
    static constexpr double kMinDepth = 0.001;

    // The system A above, row by row.
    static Matrix4 system(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1,
                          const TooN::Vector<2, float>& u2);

    // The right singular vector of `a` (row by row) for its smallest singular value, unit length
    // and of either sign, found in double precision as the eigenvector of a^T a for its smallest
    // eigenvalue (no heap). False, with `v` untouched, for a matrix with an entry that is not
    // finite or so large that its square overflows.
    static bool nullVector(const Matrix4& a, Vector4& v);

    // Solves for the point into `X` (camera 1's frame), wherever it lies. False with `X` untouched
    // when the solution is at infinity (w = 0) or when the point is not finite
    // (a pose or observation that is not finite, a w so small that the point overflows).
    static bool solve(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1, const TooN::Vector<2, float>& u2,
                      TooN::Vector<3, float>& X);
    // solve, then whether the point lies at least kMinDepth in front of both cameras: false also
    // for a point that was written but lies behind or too close to either camera.
    static bool triangulate(const TooN::SE3<float>& T, const TooN::Vector<2, float>& u1,
                            const TooN::Vector<2, float>& u2, TooN::Vector<3, float>& X);
};

}  // namespace keldra
