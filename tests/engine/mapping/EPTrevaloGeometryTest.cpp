/*
 * Checks EPTrevalo's geometric helpers on scenes built from the test helpers. It covers where an
 * epipolar line crosses the border of a 640 by 480 image, the fundamental matrix between two
 * keyframe poses, and triangulation of a pair of normalised rays with its acceptance test. It also
 * covers the overlap score goodFrameForMatching, roll angles with the orientation windows between
 * two rolls, and the ranking done by findCloseKeyframes. Every test builds its own Map and an
 * EPTrevalo over it with the same arguments, so no state carries from one test to the next.
 * Expected values are listed by hand, computed in the test, or taken from OpenCV when it is built
 * in.
 */
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <gtest/gtest.h>

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::bareKeyFrame;
using test::lookAt;
using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

// The distance of pixel x from the line l = (a, b, c).
float distanceToLine(const Vec3& l, const Vec2& x) {
    // The numerator is |l·(x, y, 1)| and the denominator is the length of the normal (a, b). For
    // example, the line (0, 1, -100) and the pixel (5, 103) give |103 - 100| / 1 = 3 pixels.
    return std::fabs(l[0] * x[0] + l[1] * x[1] + l[2]) / std::sqrt(l[0] * l[0] + l[1] * l[1]);
}

// A camera-from-world rotation whose first row is (cos h, sin h, 0): its roll is h degrees.
TooN::SE3<float> rolledBy(float degrees) {
    // Converts degrees to radians, so 30 degrees becomes about 0.5236.
    const float h = degrees * 3.14159265358979f / 180.0f;
    TooN::Matrix<3, 3, float> rotation = TooN::Identity;
    // This is a rotation about the camera's z axis only, so row 0 is (cos h, sin h, 0) and the
    // third row and column stay as in the identity.
    rotation(0, 0) = std::cos(h);
    rotation(0, 1) = std::sin(h);
    rotation(1, 0) = -std::sin(h);
    rotation(1, 1) = std::cos(h);
    // The zero translation leaves only the rotation for rollDegrees to read.
    return TooN::SE3<float>(TooN::SO3<float>(rotation), TooN::makeVector(0.0f, 0.0f, 0.0f));
}

// ---------------------------------------------------------------------------------------------
// Border crossings

TEST(EPTrevaloGeometry, AnEpipolarLineCrossesTheBorderStrictlyInsideTwoEdgesOrNotAtAll) {
    // Each case lists its crossings in the order getEpipolarBorderPoints is expected to emit them;
    // an empty list means no crossing at all.
    struct Case {
        const char* what;
        Vec3 line;
        std::vector<Vec2> crossings;
    };
    const Case cases[] = {
        {"y = 100",
         TooN::makeVector(0.0f, 1.0f, -100.0f),
         {TooN::makeVector(0.0f, 100.0f), TooN::makeVector(640.0f, 100.0f)}},
        {"x = 200",
         TooN::makeVector(1.0f, 0.0f, -200.0f),
         {TooN::makeVector(200.0f, 0.0f), TooN::makeVector(200.0f, 480.0f)}},
        {"x + y = 100: left, then top",
         TooN::makeVector(1.0f, 1.0f, -100.0f),
         {TooN::makeVector(0.0f, 100.0f), TooN::makeVector(100.0f, 0.0f)}},
        {"right, then bottom",
         TooN::makeVector(1.0f, 1.0f, -1000.0f),
         {TooN::makeVector(640.0f, 360.0f), TooN::makeVector(520.0f, 480.0f)}},
        {"the diagonal through two corners", TooN::makeVector(480.0f, -640.0f, 0.0f), {}},
        {"through one corner and the right edge", TooN::makeVector(1.0f, -2.0f, 0.0f), {}},
        {"missing the image", TooN::makeVector(1.0f, 0.0f, -700.0f), {}},
        {"no line at all", TooN::makeVector(0.0f, 0.0f, 1.0f), {}},
    };
    // The same construction (map, nullptr, true, 1) is used throughout, so the geometric helpers
    // are tested on one setup.
    Map map;
    const EPTrevalo mapper(map, nullptr, true, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with one stray entry. The expected sizes, including zero, leave it out,
        // so the call must replace the list's contents rather than append to them.
        std::vector<Vec2> points = {TooN::makeVector(1.0f, 1.0f)};
        mapper.getEpipolarBorderPoints(points, c.line, 640.0f, 480.0f);
        // ASSERT ends the test at the first case whose count differs, before the element checks
        // index past the end.
        ASSERT_EQ(points.size(), c.crossings.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i][0], c.crossings[i][0], 1e-4f);
            EXPECT_NEAR(points[i][1], c.crossings[i][1], 1e-4f);
        }
    }
}

// Compares getEpipolarBorderPoints with a reference intersection computed in double precision for
// 500 random lines.
TEST(EPTrevaloGeometry, BorderCrossingsOfRandomLinesMatchADirectIntersectionWithTheBox) {
    Map map;
    const EPTrevalo mapper(map, nullptr, true, 1);
    // The fixed seed makes the 500 lines the same on every run.
    std::mt19937 random(13);
    // Keeping the point one pixel inside each edge means the line through it always has two
    // crossings strictly inside two edges.
    std::uniform_real_distribution<float> x(1.0f, 639.0f);
    std::uniform_real_distribution<float> y(1.0f, 479.0f);
    // Angles in [0, pi) cover every line direction once, since a line and its reverse are the same
    // line.
    std::uniform_real_distribution<float> angle(0.0f, 3.14159265f);
    for (int i = 0; i < 500; ++i) {
        // A line through an inside point leaves the box twice.
        const Vec2 p = test::drawnVector({x(random), y(random)});
        // The two calls to angle draw two different angles, so d is generally not of unit length.
        // The line and the reference crossings only need d to be non-zero.
        const Vec2 d = test::drawnVector({std::cos(angle(random)), std::sin(angle(random))});
        // The normal (-d1, d0) is perpendicular to d, and c = d1 p0 - d0 p1 makes p satisfy the
        // equation: -d1 p0 + d0 p1 + d1 p0 - d0 p1 = 0.
        const Vec3 line = TooN::makeVector(-d[1], d[0], d[1] * p[0] - d[0] * p[1]);
        // Where p + s d meets x = 0, x = 640, y = 0 and y = 480, in that order.
        std::vector<Vec2> expected;
        for (const float edge : {0.0f, 640.0f}) {
            // When d[0] is 0 the division gives an infinite or NaN s, the comparison below fails,
            // and no crossing is recorded on that edge.
            const double s = (static_cast<double>(edge) - p[0]) / d[0];
            const double other = p[1] + s * d[1];
            // The strict bounds leave out corners, matching the rule of the previous test.
            if (other > 0.0 && other < 480.0) {
                expected.push_back(TooN::makeVector(edge, static_cast<float>(other)));
            }
        }
        // The top and bottom edges are checked after the left and right ones. This gives the order
        // left, right, top, bottom that the previous test's cases ("left, then top", "right, then
        // bottom") expect from the mapper.
        for (const float edge : {0.0f, 480.0f}) {
            const double s = (static_cast<double>(edge) - p[1]) / d[1];
            const double other = p[0] + s * d[0];
            if (other > 0.0 && other < 640.0) {
                expected.push_back(TooN::makeVector(static_cast<float>(other), edge));
            }
        }
        // This guards the reference computation itself before the mapper is compared with it.
        ASSERT_EQ(expected.size(), 2u);
        std::vector<Vec2> points;
        mapper.getEpipolarBorderPoints(points, line, 640.0f, 480.0f);
        ASSERT_EQ(points.size(), 2u) << "line " << i;
        for (std::size_t k = 0; k < 2; ++k) {
            // The 0.02-pixel tolerance allows for the mapper working in float where the reference
            // uses double.
            EXPECT_NEAR(points[k][0], expected[k][0], 2e-2f) << "line " << i;
            EXPECT_NEAR(points[k][1], expected[k][1], 2e-2f) << "line " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Fundamental matrix

struct RotatedPair {
    // Keyframe a sits at the identity pose. Keyframe b is rotated by a small axis-angle vector and
    // shifted mostly along -x, so the two cameras have a non-zero baseline.
    RotatedPair()
        : a(bareKeyFrame(TooN::SE3<float>())),
          b(bareKeyFrame(TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.05f, 0.17f, -0.08f)),
                                          TooN::makeVector(-0.5f, 0.1f, 0.05f)))) {}
    KeyFrame a;
    KeyFrame b;
};

TEST(EPTrevaloGeometry, TheFundamentalMatrixOfTwoPosesPutsEachPixelOnTheOthersEpipolarLine) {
    const RotatedPair pair;
    Map map;
    const EPTrevalo mapper(map, nullptr, true, 1);
    // The checks below read calcFundamental(a, b) as mapping a pixel of b to its epipolar line in
    // a: x_a^T F x_b = 0.
    const TooN::Matrix<3, 3, float> F = mapper.calcFundamental(pair.a, pair.b);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> lateral(-1.0f, 1.0f);
    std::uniform_real_distribution<float> depth(3.0f, 6.0f);
    // Depths lie in [3, 6], and the lateral offsets grow with depth (|x| ≤ z/3, |y| ≤ z/4). The
    // points therefore stay in a cone ahead of a at every depth.
    for (int i = 0; i < 20; ++i) {
        const float z = depth(random);
        const float x = lateral(random) * z / 3.0f;
        const Vec3 world = at(x, lateral(random) * z / 4.0f, z);
        const Vec2 xa = test::pixelOf(pair.a.getCamFromWorld(), world);
        const Vec2 xb = test::pixelOf(pair.b.getCamFromWorld(), world);
        // Both directions are checked: F x_b is the line in a, and F^T x_a is the line in b. Each
        // must pass within 0.01 pixel of the true projection.
        EXPECT_LT(distanceToLine(F * TooN::makeVector(xb[0], xb[1], 1.0f), xa), 1e-2f) << "point " << i;
        EXPECT_LT(distanceToLine(F.T() * TooN::makeVector(xa[0], xa[1], 1.0f), xb), 1e-2f) << "point " << i;
    }
    // The points of a plane need no other rule: the matrix comes from the poses alone.
    for (int i = 0; i < 20; ++i) {
        const float x = lateral(random);
        // All these points share the depth 4, so they lie on one plane.
        const Vec3 world = at(x, lateral(random), 4.0f);
        const Vec2 xa = test::pixelOf(pair.a.getCamFromWorld(), world);
        const Vec2 xb = test::pixelOf(pair.b.getCamFromWorld(), world);
        EXPECT_LT(distanceToLine(F * TooN::makeVector(xb[0], xb[1], 1.0f), xa), 1e-2f) << "planar point " << i;
    }
}

// The sign and scale of a fundamental matrix are free, so the comparison below normalises both
// matrices and aligns their signs first.
TEST(EPTrevaloGeometry, TheFundamentalMatrixEqualsOpenCvsEightPointEstimateOnExactCorrespondencesUpToScale) {
#ifndef OVRIX_HAVE_OPENCV
    // Without OpenCV the test reports itself skipped instead of passing silently.
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const RotatedPair pair;
    Map map;
    const EPTrevalo mapper(map, nullptr, true, 1);
    std::mt19937 random(19);
    std::uniform_real_distribution<float> lateral(-1.0f, 1.0f);
    std::uniform_real_distribution<float> depth(3.0f, 6.0f);
    // The 40 correspondences are exact projections, well above the eight the estimate needs.
    std::vector<cv::Point2d> inA;
    std::vector<cv::Point2d> inB;
    for (int i = 0; i < 40; ++i) {
        const float z = depth(random);
        const float x = lateral(random) * z / 3.0f;
        const Vec3 world = at(x, lateral(random) * z / 4.0f, z);
        const Vec2 xa = test::pixelOf(pair.a.getCamFromWorld(), world);
        const Vec2 xb = test::pixelOf(pair.b.getCamFromWorld(), world);
        inA.emplace_back(xa[0], xa[1]);
        inB.emplace_back(xb[0], xb[1]);
    }
    // OpenCV's F satisfies x2^T F x1 = 0 for its (points1, points2): here x_A^T F x_B = 0.
    const cv::Mat theirs = cv::findFundamentalMat(inB, inA, cv::FM_8POINT);
    // Checking for 3 rows guards the at<double> reads below against an empty result.
    ASSERT_EQ(theirs.rows, 3);
    const TooN::Matrix<3, 3, float> ours = mapper.calcFundamental(pair.a, pair.b);
    // These accumulate the Frobenius norms of both matrices and their entrywise inner product.
    double normOurs = 0.0;
    double normTheirs = 0.0;
    double dot = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            normOurs += static_cast<double>(ours(r, c)) * ours(r, c);
            normTheirs += theirs.at<double>(r, c) * theirs.at<double>(r, c);
            dot += static_cast<double>(ours(r, c)) * theirs.at<double>(r, c);
        }
    }
    // A negative inner product means the two matrices point in opposite directions, so OpenCV's
    // matrix is flipped before comparing.
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Each entry of the unit-norm matrices must agree within 1e-4.
            EXPECT_NEAR(ours(r, c) / std::sqrt(normOurs), sign * theirs.at<double>(r, c) / std::sqrt(normTheirs), 1e-4)
                << "(" << r << ", " << c << ")";
        }
    }
#endif
}

// ---------------------------------------------------------------------------------------------
// Triangulation

TEST(EPTrevaloGeometry, TriangulationRecoversAPointInFrontAndWritesOneBehindButRefusesIt) {
    Map map;
    const EPTrevalo mapper(map, nullptr, true, 1);
    // Camera 2 has the same orientation as camera 1, and camera 2 = T * camera 1 with T a pure
    // translation.
    struct Case {
        const char* what;
        Vec3 point;  // in camera 1
        Vec3 translation;
        bool accepted;
    };
    // The first two cases share the same rays up to a mirror: (0.5, 0.2, -4) gives u1 = (-0.125,
    // -0.05), just as the point at depth +4 mirrored through the centre would. The last two
    // bracket the depth at which acceptance ends, between 0.0009 and 0.0011.
    const Case cases[] = {
        {"in front", at(0.5f, 0.2f, 4.0f), at(-1, 0, 0), true},
        {"behind both, mirrored", at(0.5f, 0.2f, -4.0f), at(-1, 0, 0), false},
        {"a depth of 0.0011", at(0.0f, 0.0f, 0.0011f), at(-0.0005f, 0, 0), true},
        {"a depth of 0.0009", at(0.0f, 0.0f, 0.0009f), at(-0.0005f, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TooN::SE3<float> T(TooN::SO3<float>(), c.translation);
        const Vec3 inTwo = T * c.point;
        // These rays are normalised image coordinates, the camera-frame point divided by its
        // depth, not pixels.
        const Vec2 u1 = TooN::makeVector(c.point[0] / c.point[2], c.point[1] / c.point[2]);
        const Vec2 u2 = TooN::makeVector(inTwo[0] / inTwo[2], inTwo[1] / inTwo[2]);
        // The sentinel (9, 9, 9) shows that X is overwritten, including in the refused cases.
        Vec3 X = at(9, 9, 9);
        EXPECT_EQ(mapper.triangulatePoint(T, u1, u2, X), c.accepted);
        for (int k = 0; k < 3; ++k) {
            // The tolerance is relative for large coordinates, for example 4e-4 at a depth of 4,
            // and absolute (1e-4) below 1.
            EXPECT_NEAR(X[k], c.point[k], 1e-4f * std::max(1.0f, std::fabs(c.point[k])));
        }
    }
    // Rays that never meet in front leave X as it was when no point comes out at all.
    Vec3 X = at(9, 9, 9);
    const Vec2 nan2 = TooN::makeVector(std::numeric_limits<float>::quiet_NaN(), 0.0f);
    // Besides the NaN rays, the identity pose gives no baseline.
    EXPECT_FALSE(mapper.triangulatePoint(TooN::SE3<float>(), nan2, nan2, X));
    EXPECT_EQ(X[0], 9.0f);
}

// ---------------------------------------------------------------------------------------------
// Overlap test

// The score sums, over a's four probes, the length of the probe's epipolar line in b times the
// running share of samples along the lines whose rays meet in front of b, nearer than the
// depth limit, with a parallax below (or above) the angle.
TEST(EPTrevaloGeometry, TheOverlapTestScoresTheSamplesOfFourEpipolarLines) {
    Map map;
    const EPTrevalo mapper(map, nullptr, true, 1);
    // Keyframe a sits at the origin and is the one whose probes are scored against each b.
    const KeyFrame a = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
    struct Case {
        const char* what;
        TooN::SE3<float> pose;
        bool wide;        // (10, 3, 0.5, false)
        bool wideStrict;  // (10, 1, 0.8, false)
    };
    const Case cases[] = {
        // Sideways, the rays of a probe meet in front of b along the half of each line on the
        // probe's side, all of it at a parallax above 3 degrees but for the far end.
        {"5 cm to the side", test::cameraAt(at(0.05f, 0, 0)), true, true},
        {"1 unit to the side", test::cameraAt(at(1.0f, 0, 0)), true, true},
        {"1 unit to the side, turned towards a's axis", test::cameraAt(at(1.0f, 0, 0), -10.0f), true, true},
        // Ahead, fewer samples meet in front: enough for a fraction of 0.5, not of 0.8.
        {"20 cm ahead", test::cameraAt(at(0, 0, 0.2f)), true, false},
        // Without a baseline the rays meet at a's centre, at depth 0, which never counts.
        {"turned by 2 degrees in place", test::cameraAt(at(0, 0, 0), 2.0f), false, false},
        // Every meeting point lies beyond the depth limit.
        {"100 units to the side", test::cameraAt(at(100.0f, 0, 0)), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyFrame b = bareKeyFrame(c.pose);
        // The two calls differ only in the angle and the fraction. The "20 cm ahead" case passes
        // the first call and fails the second.
        EXPECT_EQ(mapper.goodFrameForMatching(a, b, 10.0f, 3.0f, 0.5f, false), c.wide);
        EXPECT_EQ(mapper.goodFrameForMatching(a, b, 10.0f, 1.0f, 0.8f, false), c.wideStrict);
        // Samples of small parallax lie within about 60 pixels of the probe's own pixel, far
        // fewer than 1.5 diagonals' worth.
        EXPECT_FALSE(mapper.goodFrameForMatching(a, b, 10.0f, 7.0f, 1.5f, true));
    }
    // A keyframe, or another handle of it, is never its own partner.
    const KeyFrame copy = a;
    // Both the same handle and a copy of it must be refused, so the check cannot be only a
    // comparison of handles.
    EXPECT_FALSE(mapper.goodFrameForMatching(a, a, 10.0f, 3.0f, 0.5f, false));
    EXPECT_FALSE(mapper.goodFrameForMatching(a, copy, 10.0f, 3.0f, 0.5f, false));
    // Without a level-0 image no epipolar line crosses a's (empty) image.
    const KeyFrame blind = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
    // Replacing the level-0 image with a default-constructed Image gives a zero-sized border, so
    // no probe line has any samples.
    blind.getLevel(0).image = Image<unsigned char>();
    EXPECT_FALSE(
        mapper.goodFrameForMatching(blind, bareKeyFrame(test::cameraAt(at(1.0f, 0, 0))), 10.0f, 3.0f, 0.5f, false));
}

// ---------------------------------------------------------------------------------------------
// Rolls and orientation windows

TEST(EPTrevaloGeometry, RollsAndTheOrientationWindowsBetweenThem) {
    struct RollCase {
        const char* what;
        TooN::SE3<float> pose;
        float roll;
    };
    // The -30 degree case expects 330, so rolls are reported in [0, 360). SO3 of (0, pi/2, 0) is a
    // quarter turn about y that makes R00 and R01 both 0, and for that degenerate case the
    // expected roll is 0.
    const RollCase rolls[] = {
        {"level", TooN::SE3<float>(), 0.0f},
        {"rolled by 10", rolledBy(10.0f), 10.0f},
        {"R00 = cos 30, R01 = -sin 30", rolledBy(-30.0f), 330.0f},
        {"looking straight down world x (R00 = R01 = 0)",
         TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, 1.5707964f, 0.0f)), TooN::makeVector(0.f, 0.f, 0.f)),
         0.0f},
    };
    for (const RollCase& c : rolls) {
        SCOPED_TRACE(c.what);
        // The tolerance of 1e-3 degrees covers float trigonometry.
        EXPECT_NEAR(EPTrevalo::rollDegrees(bareKeyFrame(c.pose)), c.roll, 1e-3f);
    }

    struct WindowCase {
        float rollA;
        float rollB;
        float difference;
        bool allowed;
    };
    // Every case fits a half-open window [d - 30, d + 30) taken modulo 360, where d = rollA -
    // rollB wrapped into [0, 360). For example, rolls 0 and 10 give d = 350 and the window [320,
    // 20): 320 and 19.9 are allowed, 20 is not.
    const WindowCase windows[] = {
        // Rolls 10 and 0: [340, 360) and [0, 40).
        {10, 0, 350, true},
        {10, 0, 0, true},
        {10, 0, 340, true},
        {10, 0, 39.5f, true},
        {10, 0, 40, false},
        {10, 0, 45, false},
        {10, 0, 335, false},
        // Rolls 100 and 0: [70, 130).
        {100, 0, 70, true},
        {100, 0, 129.9f, true},
        {100, 0, 130, false},
        {100, 0, 69.9f, false},
        // Rolls 0 and 10 (a difference of 350): [320, 360) and [0, 20).
        {0, 10, 320, true},
        {0, 10, 19.9f, true},
        {0, 10, 20, false},
        {0, 10, 300, false},
    };
    for (const WindowCase& c : windows) {
        SCOPED_TRACE(::testing::Message()
                     << "rolls " << c.rollA << " and " << c.rollB << ", difference " << c.difference);
        // between and contains are used as static helpers here, so no mapper is needed.
        EXPECT_EQ(EPTrevalo::OrientationWindow::between(c.rollA, c.rollB).contains(c.difference), c.allowed);
    }
    // angleDifference(a, b) wraps a - b into [0, 360): 10 - 20 = -10 becomes 350, and 20 - 10
    // stays 10. The values come back as floats compared exactly.
    EXPECT_EQ(EPTrevalo::angleDifference(10.0, 20.0), 350.0f);
    EXPECT_EQ(EPTrevalo::angleDifference(20.0, 10.0), 10.0f);
}

// ---------------------------------------------------------------------------------------------
// Close keyframes

TEST(EPTrevaloGeometry, CloseKeyframesAreTheSharpestOfTheirCameraThatOfferABaseline) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    const KeyFrame k = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
    // Each listed keyframe has its x position, camera id (stored in frameId) and Laplacian
    // variance as its sharpness.
    struct Listed {
        float x;
        int camera;
        float sharpness;
    };
    // One at k's centre offers no baseline; 100 to the side sees nothing of k's scene.
    const Listed listed[] = {{0.8f, 0, 5.0f},  {1.0f, 0, 9.0f},    {-0.9f, 1, 7.0f}, {0.0f, 0, 20.0f},
                             {-1.0f, 0, 9.0f}, {100.0f, 0, 30.0f}, {0.6f, 0, 3.0f}};
    std::vector<KeyFrame> keyFrames;
    for (const Listed& l : listed) {
        // The keyframe at k's centre is turned by 5 degrees, so it differs from k only in
        // rotation.
        keyFrames.push_back(bareKeyFrame(test::cameraAt(at(l.x, 0, 0), l.x == 0.0f ? 5.0f : 0.0f)));
        keyFrames.back()->frameId = l.camera;
        keyFrames.back()->laplacianVariance = l.sharpness;
        // Keyframes enter the map in the listed order, which is the order ties are measured
        // against.
        MapWriter(map).addKeyFrame(keyFrames.back());
    }
    struct Case {
        const char* what;
        int n;
        int camera;
        std::vector<int> excluded;
        std::vector<int> expected;  // positions in `listed`
    };
    // Positions 5 (x = 100) and 3 (k's centre) never appear despite being the sharpest. For camera
    // 0 the expected order is by sharpness: 9, 5, 3. Position 4 shares sharpness 9 with position 1
    // and appears only once position 1 is excluded. There n = 2 cuts the list to positions 4 and
    // 0, and n = 0 still yields one entry. A camera of -1 takes every camera, which brings in
    // position 2 from camera 1.
    const Case cases[] = {
        {"n = 0 gives one", 0, 0, {}, {1}},
        {"sharpest first; of two equally sharp the first listed", 5, 0, {}, {1, 0, 6}},
        {"every camera", 5, -1, {}, {1, 2, 0, 6}},
        {"the other camera", 2, 1, {}, {2}},
        {"leaving out the sharpest", 2, 0, {1}, {4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KeyFrame> excluded;
        for (const int e : c.excluded) {
            excluded.push_back(keyFrames[static_cast<std::size_t>(e)]);
        }
        const std::vector<KeyFrame> close = mapper.findCloseKeyframes(k, c.n, c.camera, excluded);
        ASSERT_EQ(close.size(), c.expected.size());
        for (std::size_t i = 0; i < close.size(); ++i) {
            // Shared data is compared, so each check is about keyframe identity, not equal
            // contents.
            EXPECT_EQ(close[i].getSharedData(), keyFrames[static_cast<std::size_t>(c.expected[i])].getSharedData())
                << "entry " << i;
        }
    }
}

}  // namespace
}  // namespace keldra
