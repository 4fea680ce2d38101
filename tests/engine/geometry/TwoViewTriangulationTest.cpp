/*
 * Checks the triangulation of one point from its normalised image positions in camera 1 and camera
 * 2, where the pose T maps camera-1 coordinates into camera 2. solve and triangulate are tested on
 * hand-worked side-step cases, random poses, parallel rays and non-finite input. On parallel or
 * non-finite input both calls must return false and leave the output point as it was. triangulate
 * also refuses a point that lies behind or too close to the cameras, but it still writes that
 * point. The 4x4 linear system from system and its nullVector are compared with a Jacobi
 * decomposition and with LAPACK in double precision, and triangulate is compared with OpenCV when
 * that library is built in.
 */
#include "engine/geometry/SmallSvd.h"
#include "engine/geometry/TwoViewTriangulation.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

// LAPACK's double-precision decomposition, the reference the triangulation is held to.
extern "C" void lapackDgesvd(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
                             double* work, const int* lwork, int* info, std::size_t jobuLength,
                             std::size_t jobvtLength) __asm__("dgesvd_");

namespace keldra {
namespace {

using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

// Maps camera-1 coordinates into camera 2 by subtracting 1 from x, so camera 2 sits one unit along
// +x. A point (0, 0, z) on camera 1's axis appears in camera 2 at u = (-1/z, 0); for example, z =
// 5 gives -0.2.
const TooN::SE3<float> kSideStep(TooN::SO3<float>(), TooN::makeVector(-1.0f, 0.0f, 0.0f));

// Zero translation, for poses that only rotate, so that both camera centres coincide.
Vec3 none3() {
    return TooN::makeVector(0.0f, 0.0f, 0.0f);
}

// Pinhole projection onto the z = 1 plane, dividing by depth; a point with p[2] = 0 gives
// non-finite coordinates.
Vec2 normalised(const Vec3& p) {
    return TooN::makeVector(p[0] / p[2], p[1] / p[2]);
}

// A random pose (rotation up to about 0.3 rad, translation up to 1 unit) and a point 2 to 8 units
// in front of camera 1 that camera 2 also sees in front of it.
struct TwoViewDraw {
    // Pose taking camera-1 coordinates into camera 2.
    TooN::SE3<float> T;
    // The point in camera-1 coordinates.
    Vec3 X;
};

TwoViewDraw drawTwoView(std::mt19937& random) {
    std::uniform_real_distribution<float> small(-0.3f, 0.3f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> depth(2.0f, 8.0f);
    for (;;) {
        // The six-vector holds the translation draws first, with the z step cut to 0.3 of the
        // others, and then the three rotation draws.
        TwoViewDraw draw{TooN::SE3<float>(test::drawnVector({unit(random), unit(random), 0.3f * unit(random),
                                                           small(random), small(random), small(random)})),
                         test::drawnVector({unit(random), unit(random), depth(random)})};
        // Rejection sampling: a draw whose point lies at depth 1 or less in camera 2 is thrown
        // away and drawn again, so every returned pair is well in front of both cameras.
        if ((draw.T * draw.X)[2] > 1.0f) {
            return draw;
        }
    }
}

TEST(TwoViewTriangulation, RaysMeetingInFrontGiveThePointAndBehindGiveItWrittenButRefused) {
    // solve finds the point wherever it lies; triangulate refuses one behind a camera.
    struct Case {
        float u2x;
        bool inFront;
        float z;
    };
    // With u1 = (0, 0) under kSideStep, u2x = -1/z. So -0.2 puts the point at z = 5 and -0.5 at z
    // = 2, while +0.2 needs z = -5, behind both cameras.
    const Case cases[] = {{-0.2f, true, 5.0f}, {0.2f, false, -5.0f}, {-0.5f, true, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u2x);
        // Filled with values that no case yields, so a stale output would show.
        Vec3 X = TooN::makeVector(7.0f, 7.0f, 7.0f);
        EXPECT_EQ(TwoViewTriangulation::triangulate(kSideStep, TooN::makeVector(0.0f, 0.0f),
                                                    TooN::makeVector(c.u2x, 0.0f), X),
                  c.inFront);
        EXPECT_NEAR(X[0], 0.0f, 1e-4f);
        EXPECT_NEAR(X[1], 0.0f, 1e-4f);
        // Tolerance relative to depth, 5e-4 for z = 5 or -5.
        EXPECT_NEAR(X[2], c.z, 1e-4f * std::fabs(c.z));
        Vec3 solved = TooN::makeVector(7.0f, 7.0f, 7.0f);
        EXPECT_TRUE(TwoViewTriangulation::solve(kSideStep, TooN::makeVector(0.0f, 0.0f),
                                                TooN::makeVector(c.u2x, 0.0f), solved));
        for (int k = 0; k < 3; ++k) {
            // Exact equality: solve must produce, bit for bit, the point that triangulate wrote,
            // including the refused case behind the cameras.
            EXPECT_EQ(solved[k], X[k]);
        }
    }
}

TEST(TwoViewTriangulation, ParallelRaysAndBrokenInputLeaveThePointUntouched) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        TooN::SE3<float> T;
        Vec2 u1;
        Vec2 u2;
    };
    // With u1 = u2 = (0, 0) and a pure sideways step, both rays run along z and never meet, so the
    // homogeneous solution has w = 0.
    const Case cases[] = {
        {"parallel rays (w = 0)", kSideStep, TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f)},
        {"observation not finite", kSideStep, TooN::makeVector(nan, 0.0f), TooN::makeVector(-0.2f, 0.0f)},
        {"pose not finite", TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(nan, 0.0f, 0.0f)),
         TooN::makeVector(0.0f, 0.0f), TooN::makeVector(-0.2f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 X = TooN::makeVector(7.0f, 8.0f, 9.0f);
        EXPECT_FALSE(TwoViewTriangulation::triangulate(c.T, c.u1, c.u2, X));
        EXPECT_FALSE(TwoViewTriangulation::solve(c.T, c.u1, c.u2, X));
        // On refusal, both calls must leave the sentinel untouched.
        EXPECT_EQ(X[0], 7.0f);
        EXPECT_EQ(X[1], 8.0f);
        EXPECT_EQ(X[2], 9.0f);
    }
}

TEST(TwoViewTriangulation, APointMustLieAMillimetreInFrontOfBothCameras) {
    // A short baseline keeps the system well scaled at these depths.
    const TooN::SE3<float> T(TooN::SO3<float>(), TooN::makeVector(-0.001f, 0.0f, 0.0f));
    struct Case {
        float depth;
        bool accepted;
    };
    // u2 = (-0.001 / depth, 0). Depth 0.0005 must be refused, while 0.002 and 0.01 are accepted.
    for (const Case& c : {Case{0.0005f, false}, Case{0.002f, true}, Case{0.01f, true}}) {
        SCOPED_TRACE(c.depth);
        Vec3 X;
        const Vec2 u2 = normalised(T * TooN::makeVector(0.0f, 0.0f, c.depth));
        EXPECT_EQ(TwoViewTriangulation::triangulate(T, TooN::makeVector(0.0f, 0.0f), u2, X), c.accepted);
        // The point is written even when it is refused, so its depth is checked in every case.
        EXPECT_NEAR(X[2], c.depth, 1e-3f * c.depth);
    }
}

TEST(TwoViewTriangulation, RotatedPosesRecoverTheirPoints) {
    std::mt19937 random(17);
    for (int i = 0; i < 200; ++i) {
        const TwoViewDraw draw = drawTwoView(random);
        Vec3 X;
        ASSERT_TRUE(TwoViewTriangulation::triangulate(draw.T, normalised(draw.X), normalised(draw.T * draw.X), X)) << i;
        for (int k = 0; k < 3; ++k) {
            // The tolerance is 1e-3 relative to depth, but never less than 1e-3 absolute.
            EXPECT_NEAR(X[k], draw.X[k], 1e-3f * std::max(1.0f, std::fabs(draw.X[2]))) << i;
        }
    }
}

TEST(TwoViewTriangulation, TheNullVectorAgreesWithTheJacobiDecompositionUpToSign) {
    std::mt19937 random(23);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (int i = 0; i < 1000; ++i) {
        const TwoViewDraw draw = drawTwoView(random);
        Vec2 u1 = normalised(draw.X);
        Vec2 u2 = normalised(draw.T * draw.X);
        // Noise of about 0.002 in normalised coordinates gives the system a small nonzero least
        // singular value, as real observations would.
        u1 += test::drawnVector({noise(random), noise(random)});
        u2 += test::drawnVector({noise(random), noise(random)});
        const TwoViewTriangulation::Matrix4 a = TwoViewTriangulation::system(draw.T, u1, u2);
        TwoViewTriangulation::Vector4 v{};
        ASSERT_TRUE(TwoViewTriangulation::nullVector(a, v)) << i;
        // a is row-major, as the indexing a[4 * r + k] below shows. Column 3 of the Jacobi V is
        // taken as the vector for the least singular value.
        const SmallSvd jacobi(a.data(), 4, SmallSvd::kRight);
        float dot = 0.0f;
        for (int r = 0; r < 4; ++r) {
            dot += v[static_cast<std::size_t>(r)] * jacobi.v(r, 3);
        }
        // Singular vectors are defined only up to sign, so the reference is flipped to point the
        // same way as v before the entries are compared.
        const float sign = dot < 0.0f ? -1.0f : 1.0f;
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(v[static_cast<std::size_t>(r)], sign * jacobi.v(r, 3), 1e-4f) << i << " row " << r;
        }
    }
}

// The right singular vector of A (row by row) for its smallest singular value by LAPACK, in
// double: column-major LAPACK decomposes A^T, whose last left singular vector is the one wanted.
std::array<double, 4> lapackNullVector(const TwoViewTriangulation::Matrix4& a) {
    std::array<double, 16> columns;
    // a is stored row by row, so when LAPACK reads the same 16 values column by column it sees the
    // transpose.
    std::copy(a.begin(), a.end(), columns.begin());
    const int four = 4;
    // A fixed workspace, well above what dgesvd needs for a 4x4 matrix.
    const int lwork = 256;
    double sigma[4];
    double u[16];
    double vt[16];
    double work[256];
    int info = 0;
    // The trailing 1, 1 are the hidden lengths of the two one-character job strings in the Fortran
    // calling convention.
    lapackDgesvd("A", "A", &four, &four, columns.data(), &four, sigma, u, &four, vt, &four, work, &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    // Elements 12 to 15 are column 3 of the column-major u. dgesvd sorts singular values in
    // descending order, so this column pairs with the smallest one.
    return {u[12], u[13], u[14], u[15]};
}

TEST(TwoViewTriangulation, TheSystemsNullVectorAndPointMatchLapacksIncludingDegenerateSystems) {
    const TooN::SO3<float> turn(TooN::makeVector(0.05f, -0.2f, 0.1f));
    // Projects X into both cameras, giving observations that agree exactly.
    const auto view = [](const TooN::SE3<float>& T, const Vec3& X) { return std::make_pair(normalised(X), normalised(T * X)); };
    struct Case {
        const char* what;
        TooN::SE3<float> T;
        Vec2 u1;
        Vec2 u2;
        // The null space is a plane: any unit vector in it is an answer.
        bool nullPlane;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, const TooN::SE3<float>& T, const Vec3& X, const Vec2& shift,
                         bool nullPlane) {
        const auto [u1, u2] = view(T, X);
        // The shift goes on u2 only, moving its ray off the true point so the system becomes
        // inconsistent.
        cases.push_back({what, T, u1, u2 + shift, nullPlane});
    };
    const Vec2 none = TooN::makeVector(0.0f, 0.0f);
    add("side step", kSideStep, TooN::makeVector(0.3f, -0.2f, 4.0f), none, false);
    add("turn and step, noisy", TooN::SE3<float>(turn, TooN::makeVector(0.4f, 0.1f, -0.2f)),
        TooN::makeVector(-0.5f, 0.4f, 6.0f), TooN::makeVector(0.003f, -0.002f), false);
    // A tiny baseline against a distant point leaves the rays almost parallel, which tests how
    // well the system is conditioned.
    add("near-parallel rays (1e-4 rad)", TooN::SE3<float>(turn, TooN::makeVector(0.001f, 0.0f, 0.0f)),
        TooN::makeVector(0.2f, 0.1f, 10.0f), TooN::makeVector(0.0001f, 0.0f), false);
    add("near-parallel rays (2e-6 rad)", TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0001f, 0.0f, 0.0f)),
        TooN::makeVector(0.0f, 0.2f, 50.0f), none, false);
    add("point behind", kSideStep, TooN::makeVector(0.1f, 0.1f, -3.0f), none, false);
    add("pure rotation, inconsistent rays (rank 3, point at infinity)", TooN::SE3<float>(turn, none3()),
        TooN::makeVector(0.1f, 0.2f, 3.0f), TooN::makeVector(0.01f, 0.0f), false);
    // At depth 1e30 both rays follow the z axis to within float precision.
    add("parallel rays (rank 3, point at infinity)", kSideStep, TooN::makeVector(0.0f, 0.0f, 1e30f), none, false);
    // With no translation and consistent rays, the system keeps only rank 2.
    add("pure rotation, consistent rays (rank 2)", TooN::SE3<float>(turn, none3()),
        TooN::makeVector(0.1f, 0.2f, 3.0f), none, true);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TwoViewTriangulation::Matrix4 a = TwoViewTriangulation::system(c.T, c.u1, c.u2);
        const std::array<double, 4> reference = lapackNullVector(a);
        TwoViewTriangulation::Vector4 v{};
        ASSERT_TRUE(TwoViewTriangulation::nullVector(a, v));
        double norm = 0.0;
        double dot = 0.0;
        double residual = 0.0;
        double referenceResidual = 0.0;
        // Accumulated in double: the norm of v, its agreement with the reference, and the
        // residuals |A v| and |A reference|.
        for (int r = 0; r < 4; ++r) {
            norm += static_cast<double>(v[static_cast<std::size_t>(r)]) * v[static_cast<std::size_t>(r)];
            dot += static_cast<double>(v[static_cast<std::size_t>(r)]) * reference[static_cast<std::size_t>(r)];
            double row = 0.0;
            double referenceRow = 0.0;
            for (int k = 0; k < 4; ++k) {
                row += static_cast<double>(a[static_cast<std::size_t>(4 * r + k)]) * v[static_cast<std::size_t>(k)];
                referenceRow += static_cast<double>(a[static_cast<std::size_t>(4 * r + k)]) *
                                reference[static_cast<std::size_t>(k)];
            }
            residual += row * row;
            referenceResidual += referenceRow * referenceRow;
        }
        EXPECT_NEAR(norm, 1.0, 1e-6);
        // As small as the least singular value allows: zero for a consistent system.
        EXPECT_LT(std::sqrt(residual), std::sqrt(referenceResidual) + 1e-6);
        // Within a null plane LAPACK may return any vector of it, so neither direction nor point
        // is compared.
        if (c.nullPlane) {
            continue;
        }
        // |dot| near 1 means the same line through the origin, with either sign.
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6);

        const double w = reference[3];
        // A reference w this small marks a point at infinity, which solve must refuse while
        // leaving X as it was.
        const bool refused = std::fabs(w) < 1e-12;
        Vec3 X = TooN::makeVector(7.0f, 8.0f, 9.0f);
        ASSERT_EQ(TwoViewTriangulation::solve(c.T, c.u1, c.u2, X), !refused);
        if (refused) {
            EXPECT_EQ(X[2], 9.0f);
            continue;
        }
        // The reference point's distance from camera 1 makes the 1e-6 tolerance relative; for
        // example, a point 50 units away may differ by 5e-5.
        const double size = std::sqrt(reference[0] * reference[0] + reference[1] * reference[1] +
                                      reference[2] * reference[2]) / std::fabs(w);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(X[k], reference[static_cast<std::size_t>(k)] / w, 1e-6 * size) << k;
        }
    }
}

TEST(TwoViewTriangulationOpenCv, EqualsOpenCvsTriangulationOnNoisyAndNarrowViews) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    std::mt19937 random(29);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    // Scale 0.05 shortens the drawn translation twentyfold, giving narrow views in which the two
    // rays nearly agree.
    for (const float baselineScale : {1.0f, 0.05f}) {
        for (int i = 0; i < 200; ++i) {
            TwoViewDraw draw = drawTwoView(random);
            draw.T.get_translation() *= baselineScale;
            const Vec2 u1 = normalised(draw.X) + test::drawnVector({noise(random), noise(random)});
            const Vec2 u2 = normalised(draw.T * draw.X) + test::drawnVector({noise(random), noise(random)});
            Vec3 ours;
            // The return value is not checked: ours is compared with OpenCV whether or not it was
            // accepted.
            TwoViewTriangulation::triangulate(draw.T, u1, u2, ours);

            // Camera 1 is [I | 0] and camera 2 is [R | t], with no intrinsics, since u1 and u2 are
            // already normalised.
            cv::Matx34d first = cv::Matx34d::eye();
            cv::Matx34d second;
            const TooN::Matrix<3, 3, float>& R = draw.T.get_rotation().get_matrix();
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    second(r, c) = R(r, c);
                }
                second(r, 3) = draw.T.get_translation()[r];
            }
            cv::Mat homogeneous;
            cv::triangulatePoints(first, second, cv::Mat(cv::Matx21d(u1[0], u1[1])),
                                  cv::Mat(cv::Matx21d(u2[0], u2[1])), homogeneous);
            // OpenCV returns a homogeneous 4-vector, and dividing by w gives the Euclidean point.
            const double w = homogeneous.at<double>(3);
            const double scale = std::sqrt(TooN::norm_sq(ours));
            for (int k = 0; k < 3; ++k) {
                // The tolerance is 1e-4 relative to the distance of our point from camera 1.
                EXPECT_NEAR(ours[k], homogeneous.at<double>(k) / w, 1e-4 * scale)
                    << "baseline " << baselineScale << ", " << i;
            }
        }
    }
#endif
}

}  // namespace
}  // namespace keldra
