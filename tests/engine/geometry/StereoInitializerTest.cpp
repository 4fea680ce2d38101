/*
 * Checks the steps of StereoInitializer around the estimate itself: the homography of a pose's
 * unit-depth plane, undoing the reference normalisation and applying the camera matrix, isotropic
 * normalisation of point sets, turning reference and camera pixels into normalised points with
 * per-point weighting matrices, and the default settings. Each test feeds hand-picked numbers
 * whose result can be worked out by hand. expectMatrixNear compares 3 x 3 results entry by entry.
 */
#include "engine/geometry/StereoInitializer.h"

#include "engine/camera/CameraModel.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Matrix3 = StereoInitializer::Matrix3;
using Points = StereoInitializer::Points;

// Each differing entry is reported with its row and column, so a failure names the exact entry.
void expectMatrixNear(const Matrix3& actual, const Matrix3& expected, float tolerance, const std::string& what) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << what << " (" << r << ", " << c << ")";
        }
    }
}

TEST(StereoInitializerHomography, APoseGivesTheHomographyOfItsUnitDepthPlane) {
    const StereoInitializer initializer;
    Matrix3 h;
    initializer.calculateHomographyFromSE3(TooN::SE3<float>(), h);
    expectMatrixNear(h, TooN::Identity, 0.0f, "identity pose");

    const TooN::SE3<float> shift(TooN::SO3<float>(), TooN::makeVector(0.5f, -2.0f, 3.0f));
    // For a pure translation t, the plane z = 1 with normal (0, 0, 1) gives I + t (0, 0, 1)^T.
    // Only the third column changes, here to (0.5, -2, 1 + 3).
    initializer.calculateHomographyFromSE3(shift, h);
    expectMatrixNear(h, Matrix3(TooN::Data(1, 0, 0.5f, 0, 1, -2.0f, 0, 0, 4.0f)), 0.0f, "translation");

    // Any pose: the homography takes the plane point (a, b, 1) to R (a, b, 1) + t.
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.2f, -0.4f, 0.9f)), TooN::makeVector(0.3f, 0.1f, 2.0f));
    initializer.calculateHomographyFromSE3(pose, h);
    // All three plane points have z = 1, so n^T p = 1 and h p must equal R p + t.
    for (const auto& plane : {TooN::makeVector(0.0f, 0.0f, 1.0f), TooN::makeVector(-0.5f, 0.25f, 1.0f),
                              TooN::makeVector(0.4f, 0.4f, 1.0f)}) {
        const TooN::Vector<3, float> viaPose = pose * plane;
        const TooN::Vector<3, float> viaHomography = h * plane;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(viaHomography[i], viaPose[i], 1e-6f);
        }
    }
}

TEST(StereoInitializerHomography, DeNormalisingCentresTheLongerSideOfTheReference) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 510.0f, 330.0f, 250.0f}, DistortionMode::None);
    const StereoInitializer initializer;

    struct Case {
        const char* name;
        int width;
        int height;
        Matrix3 normalisation;
    };
    // Normalisation divides by the longer side and moves the image centre to 0. 320 x 240 gives 1
    // / 320 with offsets -160 / 320 = -0.5 and -120 / 320 = -0.375. Portrait swaps the offsets.
    // 200 x 200 gives -0.5 on both.
    const Case cases[] = {
        {"landscape", 320, 240, Matrix3(TooN::Data(1.0f / 320, 0, -0.5f, 0, 1.0f / 320, -0.375f, 0, 0, 1))},
        {"portrait", 240, 320, Matrix3(TooN::Data(1.0f / 320, 0, -0.375f, 0, 1.0f / 320, -0.5f, 0, 0, 1))},
        {"square", 200, 200, Matrix3(TooN::Data(1.0f / 200, 0, -0.5f, 0, 1.0f / 200, -0.5f, 0, 0, 1))},
    };
    const Matrix3 h = Matrix3(TooN::Data(0.9f, -0.1f, 0.2f, 0.05f, 1.1f, -0.3f, 0.01f, 0.02f, 2.0f));
    for (const Case& c : cases) {
        Matrix3 out;
        // With the identity the result is K N alone; with h it is K h N. The normalisation is
        // applied on the right and the camera matrix on the left.
        initializer.deNormalizeHomography(camera, c.width, c.height, TooN::Identity, out);
        expectMatrixNear(out, camera.cameraMatrix * c.normalisation, 1e-7f, c.name);
        initializer.deNormalizeHomography(camera, c.width, c.height, h, out);
        expectMatrixNear(out, camera.cameraMatrix * h * c.normalisation, 1e-6f, c.name);
    }
}


TEST(StereoInitializerNormalization, IsotropicNormalizationCentresThePointsAtMeanDistanceSqrt2) {
    const float root2 = std::sqrt(2.0f);
    // Points (0, 0) and (2, 0) have centroid (1, 0) and mean distance 1, so the scale is sqrt 2
    // and x is shifted by -sqrt 2.
    const Matrix3 T = StereoInitializer::computeNormalizationMatrix({{0.0f, 0.0f}, {2.0f, 0.0f}});
    expectMatrixNear(T, Matrix3(TooN::Data(root2, 0, -root2, 0, root2, 0, 0, 0, 1)), 1e-6f, "two points");

    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-300.0f, 900.0f);
    Points points;
    for (int i = 0; i < 50; ++i) {
        const float x = value(random);
        points.emplace_back(x, 0.5f * value(random));
    }
    Points out = {{7.0f, 7.0f}};  // replaced, not appended to
    // The returned matrix must be bit-identical to computeNormalizationMatrix on the same points,
    // and out must hold those points mapped through it.
    const Matrix3 returned = StereoInitializer::normalizePointsIsotropic(points, out);
    expectMatrixNear(returned, StereoInitializer::computeNormalizationMatrix(points), 0.0f, "returned matrix");
    ASSERT_EQ(out.size(), points.size());
    double cx = 0.0;
    double cy = 0.0;
    for (const auto& p : out) {
        cx += p.x;
        cy += p.y;
    }
    cx /= 50.0;
    cy /= 50.0;
    double distance = 0.0;
    for (const auto& p : out) {
        distance += std::hypot(p.x - cx, p.y - cy);
    }
    // After mapping, the centroid is at 0 and the mean distance from it is sqrt 2.
    EXPECT_NEAR(cx, 0.0, 1e-5);
    EXPECT_NEAR(cy, 0.0, 1e-5);
    EXPECT_NEAR(distance / 50.0, std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(out[7].x, returned(0, 0) * points[7].x + returned(0, 2), 1e-6f);
}

TEST(StereoInitializerNormalization, NoPointsOrCoincidentPointsAreNotScaled) {
    expectMatrixNear(StereoInitializer::computeNormalizationMatrix({}), TooN::Identity, 0.0f, "no points");
    // When all points coincide the mean distance is 0 and the scale stays 1. Only the shift by
    // minus the centroid is left, here (-3, 4).
    expectMatrixNear(StereoInitializer::computeNormalizationMatrix({{3.0f, -4.0f}, {3.0f, -4.0f}}),
                     Matrix3(TooN::Data(1, 0, -3.0f, 0, 1, 4.0f, 0, 0, 1)), 0.0f, "one place");
    Points out = {{1.0f, 1.0f}};
    // An empty input empties out.
    StereoInitializer::normalizePointsIsotropic({}, out);
    EXPECT_TRUE(out.empty());
}

TEST(StereoInitializerNormalization, ReferencePixelsCentreTheLongerSideAndCameraPixelsAreUnprojected) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 510.0f, 330.0f, 250.0f}, DistortionMode::None);
    struct Case {
        const char* name;
        int width;
        int height;
        Point2d_<float> pixel;
        Point2d_<float> expected;
    };
    // Reference pixels map to (p - size / 2) / longer side. The landscape origin gives (-160 /
    // 320, -120 / 320) = (-0.5, -0.375).
    const Case cases[] = {
        {"landscape origin", 320, 240, {0.0f, 0.0f}, {-0.5f, -0.375f}},
        {"landscape corner", 320, 240, {320.0f, 240.0f}, {0.5f, 0.375f}},
        {"portrait origin", 240, 320, {0.0f, 0.0f}, {-0.375f, -0.5f}},
        {"square centre", 200, 200, {100.0f, 100.0f}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        PoseConfig config;
        config.referenceWidth = c.width;
        config.referenceHeight = c.height;
        // Outputs are appended to.
        Points out1 = {{9.0f, 9.0f}};
        Points out2 = {{9.0f, 9.0f}};
        StereoInitializer::WeightingMatrices weights(1, TooN::Zeros);
        StereoInitializer::normalizePoints(camera, {c.pixel}, {{335.0f, 200.0f}}, out1, out2, weights, config);
        // Each list started with one stale entry, so the new entry sits at index 1.
        ASSERT_EQ(out1.size(), 2u) << c.name;
        ASSERT_EQ(out2.size(), 2u) << c.name;
        ASSERT_EQ(weights.size(), 2u) << c.name;
        EXPECT_FLOAT_EQ(out1[1].x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(out1[1].y, c.expected.y) << c.name;
        // The camera pixel (335, 200) is unprojected with the intrinsics to ((335 - 330) / 500,
        // (200 - 250) / 510). Its weighting matrix is diag(500, 510), the focal lengths.
        EXPECT_NEAR(out2[1].x, 5.0f / 500.0f, 1e-7f) << c.name;
        EXPECT_NEAR(out2[1].y, -50.0f / 510.0f, 1e-7f) << c.name;
        EXPECT_EQ(weights[1](0, 0), 500.0f) << c.name;
        EXPECT_EQ(weights[1](1, 1), 510.0f) << c.name;
        EXPECT_EQ(weights[1](0, 1), 0.0f) << c.name;
        EXPECT_EQ(weights[1](1, 0), 0.0f) << c.name;
    }
}

TEST(StereoInitializerNormalization, ASecondListShorterThanTheFirstThrowsAtItsEnd) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    Points out1;
    Points out2;
    StereoInitializer::WeightingMatrices weights;
    // Three reference points against one camera point: the first pair is processed, and reading
    // the second camera point throws std::out_of_range.
    EXPECT_THROW(StereoInitializer::normalizePoints(camera, {{1.0f, 1.0f}, {2.0f, 2.0f}, {3.0f, 3.0f}},
                                                    {{1.0f, 1.0f}}, out1, out2, weights, PoseConfig()),
                 std::out_of_range);
    // The entries appended before the end stay.
    EXPECT_EQ(out1.size(), 1u);
    EXPECT_EQ(out2.size(), 1u);
    EXPECT_EQ(weights.size(), 1u);
}

TEST(StereoInitializerSettings, DefaultsOfTheEstimatorAndItsSettings) {
    const StereoInitializer initializer;
    // thresholdSquared reads 5.0 before any estimate has run.
    EXPECT_EQ(initializer.thresholdSquared, 5.0);
    const TooN::SE3<float>& pose = initializer.chosenDecomposition.pose;
    expectMatrixNear(pose.get_rotation().get_matrix(), TooN::Identity, 0.0f, "chosen pose");
    EXPECT_EQ(pose.get_translation()[0], 0.0f);
    EXPECT_EQ(pose.get_translation()[2], 0.0f);
    EXPECT_TRUE(initializer.decompositions.empty());

    const PoseConfig& config = initializer.config;
    EXPECT_EQ(config.iterations, 20);
    EXPECT_EQ(config.referenceWidth, 320);
    EXPECT_EQ(config.referenceHeight, 320);
    EXPECT_EQ(config.cameraImageWidth, 640);
    EXPECT_EQ(config.cameraImageHeight, 480);
    EXPECT_EQ(config.threshold, 5.0);
    EXPECT_EQ(config.secondThreshold, 50.0);
    EXPECT_FALSE(config.useProsac);
    EXPECT_FALSE(config.spareFlag);
    // The default metadata reports a field of view of -1, zero pixel width and default intrinsics.
    EXPECT_EQ(config.metadata.getHorizontalFieldOfView(), -1.0f);
    EXPECT_EQ(config.metadata.getPixelSize().width, 0);
    EXPECT_EQ(config.metadata.getCameraPosition(), ovrix::sdk::CameraPosition::Back);
    EXPECT_EQ(config.metadata.getFrameColorSpace(), ovrix::sdk::ColorSpace::Rgb);
    EXPECT_EQ(config.metadata.getTimestampTimescale(), 1);
    EXPECT_TRUE(config.metadata.getHasDefaultIntrinsicsCalibration());
}

}  // namespace
}  // namespace keldra
