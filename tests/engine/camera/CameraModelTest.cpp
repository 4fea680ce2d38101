/*
 * Exercises CameraModel_<float>: setting it up from a field of view, a parameter list, another
 * model or frame metadata; mapping points through its lens; copying it; and writing and reading it
 * as a record of named Variant members, directly or through binary streams. withParams and
 * phoneCamera build the cameras, and the kLenses table drives the loops that must hold for every
 * lens. The parameter list is read in the order fx, fy, cx, cy, then the lens coefficients. The
 * mode numbers the tests compare against are 0 for none, 1 for equidistant, 2 for
 * radial-tangential and 3 for arctangent.
 */
#include "engine/camera/CameraModel.h"

#include "common/camera/ColorCameraFrameMetadata.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Camera = CameraModel_<float>;
using Vector2 = Camera::Vector2;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::ColorCameraFrameMetadata;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::IntrinsicsCalibration;

// Builds a default camera and sets it up once, so a test can keep the result as a const value.
Camera withParams(int width, int height, std::vector<float> params, DistortionMode mode) {
    Camera camera;
    camera.setupCameraWithParams(width, height, params, mode);
    return camera;
}

// A 640 x 480 camera with an off-centre principal point and the given lens.
Camera phoneCamera(DistortionMode mode, std::initializer_list<float> coefficients) {
    // The principal point sits off the image centre (331.5 rather than 320, 236.25 rather than
    // 240), so any code that used the half-size in place of cx or cy would give different numbers.
    std::vector<float> params{520.0f, 515.0f, 331.5f, 236.25f};
    params.insert(params.end(), coefficients);
    return withParams(640, 480, params, mode);
}

// One row of the lens table: a name for failure messages, the mode, and the coefficients appended
// after the four intrinsics.
struct Lens {
    const char* name;
    DistortionMode mode;
    std::initializer_list<float> coefficients;
};

// Covers each named mode plus the value 7, which no mode shown here uses; loops over this table
// therefore also check that an unknown mode maps points without distortion.
const Lens kLenses[] = {
    {"none", DistortionMode::None, {}},
    {"equidistant", DistortionMode::Equidistant, {0.04f, -0.01f, 0.003f, -0.0005f}},
    {"radial-tangential", DistortionMode::RadialTangential, {-0.11f, 0.025f, 0.0012f, -0.0008f}},
    {"arctangent", DistortionMode::Atan, {0.92f}},
    {"unknown mode 7", static_cast<DistortionMode>(7), {0.5f}},
};

// A tolerance of 0 turns EXPECT_NEAR into an exact comparison, which is how the serialisation
// checks use it.
void expectMatrixNear(const Camera::Matrix3& actual, const Camera::Matrix3& expected, float tolerance,
                      const std::string& what) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << what << " (" << r << ", " << c << ")";
        }
    }
}

// The focal length comes from the half-width: 320 / tan(30°) = 320 / 0.57735 ≈ 554.256, with the
// same value on both axes.
TEST(CameraModelSetUp, FieldOfViewMakesAnIdealCentredCamera) {
    Camera camera;
    camera.setupCameraFOV(640, 480, 60.0f);
    EXPECT_NEAR(camera.focalLength[0], 554.256f, 1e-3f);
    EXPECT_EQ(camera.focalLength[0], camera.focalLength[1]);
    EXPECT_EQ(camera.projCenter[0], 320.0f);
    EXPECT_EQ(camera.projCenter[1], 240.0f);
    EXPECT_EQ(camera.angle, 60.0f);
    EXPECT_EQ(camera.distortionMode, 0);
    // Only the four intrinsics are listed, with no coefficients.
    EXPECT_EQ(camera.cameraParams,
              (std::vector<float>{camera.focalLength[0], camera.focalLength[0], 320.0f, 240.0f}));
    // The larger side normalises the camera matrix.
    EXPECT_FLOAT_EQ(camera.cameraMatrix(0, 0), camera.focalLength[0] / 640.0f);
    // The y focal length is also divided by 640, not 480: one scale serves both axes.
    EXPECT_FLOAT_EQ(camera.cameraMatrix(1, 1), camera.focalLength[1] / 640.0f);
    EXPECT_EQ(camera.cameraMatrix(2, 2), 1.0f);
    EXPECT_EQ(camera.cameraMatrix(0, 2), 0.0f);
}

// For a square image with f = 500 and cx = 500, the angle is 2 atan(500 / 500) = 90°, and the
// matrix entry is 500 / 1000 = 0.5.
TEST(CameraModelSetUp, ParametersGiveTheAngleIntrinsicsAndMatrices) {
    const Camera square = withParams(1000, 1000, {500.0f, 500.0f, 500.0f, 500.0f}, DistortionMode::None);
    EXPECT_NEAR(square.angle, 90.0f, 1e-4f);
    EXPECT_FLOAT_EQ(square.cameraMatrix(0, 0), 0.5f);  // s = width = height

    const Camera camera = phoneCamera(DistortionMode::None, {});
    EXPECT_EQ(camera.cameraWidth, 640);
    EXPECT_EQ(camera.cameraHeight, 480);
    // The angle comes from cx over fx, not from half the width: 2 atan(331.5 / 520) rather than 2
    // atan(320 / 520).
    EXPECT_NEAR(camera.angle, 2.0f * std::atan(331.5f / 520.0f) * 180.0f / 3.14159265f, 1e-4f);
    // spaceConversionMatrix is the plain pixel intrinsics matrix, unnormalised, and must match it
    // exactly.
    const Camera::Matrix3 k = TooN::Data(520.0f, 0.0f, 331.5f, 0.0f, 515.0f, 236.25f, 0.0f, 0.0f, 1.0f);
    expectMatrixNear(camera.spaceConversionMatrix, k, 0.0f, "spaceConversionMatrix");
}

// With near plane n, the frustum edges are the image borders moved to distance n: left and right
// from cx and width - cx over fx, top and bottom from cy over fy. For example 2n / (r - l) = 0.1 /
// 0.061538 = 1.625, which is 2 × 520 / 640.
TEST(CameraModelSetUp, ProjectionMatrixSpansTheImageFromNearToFar) {
    const Camera camera = phoneCamera(DistortionMode::None, {});
    const float n = 0.05f;
    const float l = -n * 331.5f / 520.0f;
    const float r = n * (640.0f - 331.5f) / 520.0f;
    const float t = -n * 236.25f / 515.0f;
    const float b = n * (480.0f - 236.25f) / 515.0f;
    // The third row does not depend on the intrinsics, so every camera shares the same depth
    // mapping.
    const float expected[4][4] = {{2 * n / (r - l), 0, (r + l) / (r - l), 0},
                                  {0, 2 * n / (t - b), (t + b) / (t - b), 0},
                                  {0, 0, 1.0000199f, -0.10000099f},
                                  {0, 0, 1, 0}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_NEAR(camera.projectionMatrix(row, column), expected[row][column], 1e-5f) << row << "," << column;
            // The OpenGL array is column-major: element (row, column) lives at index 4 × column +
            // row.
            EXPECT_EQ(camera.oglProjectionMatrix[4 * column + row], camera.projectionMatrix(row, column));
        }
    }
    EXPECT_FLOAT_EQ(camera.oglProjectionMatrix[10], 1.0000199f);
    EXPECT_EQ(camera.oglProjectionMatrix[11], 1.0f);
    EXPECT_FLOAT_EQ(camera.oglProjectionMatrix[14], -0.10000099f);
    EXPECT_EQ(camera.oglProjectionMatrix[15], 0.0f);
    // The top edge t is negative and the bottom edge b positive, so 2n / (t - b) is negative.
    EXPECT_LT(camera.projectionMatrix(1, 1), 0.0f);  // image y points down

    // Barrel distortion pulls the image corners outward in normalised space: a wider frustum.
    const Camera barrel = phoneCamera(DistortionMode::RadialTangential, {-0.2f, 0.0f, 0.0f, 0.0f});
    // A smaller (0, 0) entry means a wider horizontal frustum, because the corners lie at larger
    // normalised x.
    EXPECT_LT(barrel.projectionMatrix(0, 0), camera.projectionMatrix(0, 0));
}

// When too few coefficients are given, the mode and the full list are kept, but the lens model
// itself stays at zero and so maps points the same way as no distortion.
TEST(CameraModelSetUp, ShortParameterListsLeaveNoDistortion) {
    const Camera radial = phoneCamera(DistortionMode::RadialTangential, {0.1f, 0.2f});
    EXPECT_EQ(radial.distortionMode, 2);
    EXPECT_EQ(radial.cameraParams.size(), 6u);
    EXPECT_EQ(radial.modelRadialTangential.k1, 0.0f);
    EXPECT_EQ(radial.modelRadialTangential.k2, 0.0f);
    EXPECT_EQ(radial.modelRadialTangential.p1, 0.0f);
    EXPECT_EQ(radial.modelRadialTangential.p2, 0.0f);

    const Camera atan = phoneCamera(DistortionMode::Atan, {});
    EXPECT_EQ(atan.modelATAN.omega, 0.0f);
    const Camera none = phoneCamera(DistortionMode::None, {});
    // Pixels must equal the undistorted ones exactly, not just approximately, proving the zeroed
    // models add nothing.
    for (const Camera* camera : {&radial, &atan}) {
        Vector2 pixel;
        Vector2 ideal;
        camera->projectPt(TooN::makeVector(0.4f, -0.3f), pixel);
        none.projectPt(TooN::makeVector(0.4f, -0.3f), ideal);
        EXPECT_EQ(pixel[0], ideal[0]);
        EXPECT_EQ(pixel[1], ideal[1]);
    }
}

// The first set-up is an equidistant lens, so any partial overwrite by the refused call would show
// up in the mode or the parameter list.
TEST(CameraModelSetUp, FewerThanFourParametersAreRefused) {
    Camera camera = phoneCamera(DistortionMode::Equidistant, {0.1f});
    const Camera before = camera;
    // Created only after the valid set-up, so the single expected line belongs to the refusal.
    ovrix::test::LogCapture log;
    camera.setupCameraWithParams(320, 240, {500.0f, 500.0f, 160.0f}, DistortionMode::None);
    EXPECT_EQ(camera.cameraWidth, 640);
    EXPECT_EQ(camera.distortionMode, 1);
    EXPECT_EQ(camera.cameraParams, before.cameraParams);
    ASSERT_EQ(log.lines().size(), 1u);
    // The message names the count it received.
    EXPECT_NE(log.lines()[0].find("3 camera parameters"), std::string::npos) << log.lines()[0];
}

// Every intrinsic is scaled by the new width over the old one: 640 / 1280 = 0.5 turns 1000, 990,
// 640 and 360 into 500, 495, 320 and 180. Lens coefficients are copied unscaled.
TEST(CameraModelSetUp, AnotherModelIsScaledByTheWidthRatioOnly) {
    const Camera hd = withParams(1280, 720, {1000.0f, 990.0f, 640.0f, 360.0f, 0.1f, -0.05f, 0.001f, 0.002f},
                                 DistortionMode::RadialTangential);
    struct Case {
        int width;
        int height;
    };
    // The 640 x 720 case keeps the full height yet still gets cy = 180, which shows that the
    // height ratio is never used.
    for (const Case c : {Case{640, 360}, Case{640, 720}}) {
        Camera scaled;
        scaled.setupCameraFromModel(c.width, c.height, hd);
        EXPECT_EQ(scaled.cameraWidth, c.width);
        EXPECT_EQ(scaled.cameraHeight, c.height);
        EXPECT_EQ(scaled.cameraParams,
                  (std::vector<float>{500.0f, 495.0f, 320.0f, 180.0f, 0.1f, -0.05f, 0.001f, 0.002f}))
            << c.width << "x" << c.height;
        EXPECT_EQ(scaled.distortionMode, 2);
        EXPECT_EQ(scaled.modelRadialTangential.k1, 0.1f);
    }
}

// Metadata built from only a field of view must give exactly what setupCameraFOV gives at the
// requested size.
TEST(CameraModelSetUp, FrameMetadataGivesTheCalibrationAtTheRequestedSize) {
    // Intrinsics marked as defaults: only the field of view counts.
    const ColorCameraFrameMetadata defaults(60.0f, {1920, 1080}, CameraPosition::Back, ColorSpace::Rgb, 1);
    Camera fromDefaults;
    fromDefaults.setupCameraWithMetadata(640, 480, defaults);
    Camera fov;
    fov.setupCameraFOV(640, 480, 60.0f);
    EXPECT_EQ(fromDefaults.cameraParams, fov.cameraParams);

    // A calibration for 1280 x 720, asked for at 640 x 360.
    const IntrinsicsCalibration fisheye(ovrix::sdk::DistortionMode::Equidistant, {641.0, 359.0}, {900.0, 902.0},
                                        {0.01, -0.002, 0.0003, 0.00004});
    Camera scaled;
    scaled.setupCameraWithMetadata(640, 360,
                                   ColorCameraFrameMetadata(fisheye, {1280, 720}, CameraPosition::Back, ColorSpace::Rgb, 1));
    // The 1280 x 720 calibration is halved to fit 640 x 360: 900 and 902 become 450 and 451, and
    // the centre (641, 359) becomes (320.5, 179.5). The double coefficients arrive as floats.
    EXPECT_EQ(scaled.cameraParams, (std::vector<float>{450.0f, 451.0f, 320.5f, 179.5f, 0.01f, -0.002f, 0.0003f, 0.00004f}));
    EXPECT_EQ(scaled.distortionMode, 1);
    EXPECT_EQ(scaled.modelEquidistant.coefficients, (std::vector<float>{0.01f, -0.002f, 0.0003f, 0.00004f}));

    // At its own size; an unknown mode becomes no distortion, the coefficients stay listed.
    const IntrinsicsCalibration odd(static_cast<ovrix::sdk::DistortionMode>(5), {320.0, 240.0}, {500.0, 500.0},
                                    {0.1, 0.2});
    Camera same;
    same.setupCameraWithMetadata(640, 480, ColorCameraFrameMetadata(odd, {640, 480}, CameraPosition::Front, ColorSpace::Rgb, 1));
    // Mode 5 from the SDK falls back to no distortion, but the coefficients still appear in
    // cameraParams.
    EXPECT_EQ(same.distortionMode, 0);
    EXPECT_EQ(same.cameraParams, (std::vector<float>{500.0f, 500.0f, 320.0f, 240.0f, 0.1f, 0.2f}));
}

// Points reach a radius of about 0.74 (for example (-0.6, -0.44)), well away from the optical
// axis, so the inversion is tested where distortion is strong.
TEST(CameraModelPoints, ProjectingThenUnprojectingGivesThePointBack) {
    const float points[][2] = {{0.0f, 0.0f}, {0.2f, -0.1f}, {-0.45f, 0.3f}, {0.55f, 0.42f}, {-0.6f, -0.44f}};
    for (const Lens& lens : kLenses) {
        const Camera camera = phoneCamera(lens.mode, lens.coefficients);
        for (const auto& p : points) {
            Vector2 pixel;
            ASSERT_TRUE(camera.projectPt(TooN::makeVector(p[0], p[1]), pixel));
            float xd = 0;
            float yd = 0;
            camera.distortPt(p[0], p[1], xd, yd);
            // projectPt must equal distortPt followed by the intrinsics: pixel = f × distorted + c
            // on each axis.
            EXPECT_NEAR(pixel[0], 520.0f * xd + 331.5f, 1e-3f) << lens.name;
            EXPECT_NEAR(pixel[1], 515.0f * yd + 236.25f, 1e-3f) << lens.name;

            Vector2 back;
            EXPECT_TRUE(camera.unprojectPt(pixel, back)) << lens.name;
            EXPECT_NEAR(back[0], p[0], 2e-5f) << lens.name << " at " << p[0] << "," << p[1];
            EXPECT_NEAR(back[1], p[1], 2e-5f) << lens.name << " at " << p[0] << "," << p[1];
            float x = 0;
            float y = 0;
            // The scalar unproject must agree with unprojectPt to the same tolerance.
            EXPECT_TRUE(camera.unproject(pixel[0], pixel[1], x, y)) << lens.name;
            EXPECT_NEAR(x, p[0], 2e-5f) << lens.name;
            EXPECT_NEAR(y, p[1], 2e-5f) << lens.name;
        }
    }
}

TEST(CameraModelPoints, WithoutDistortionTheMappingsAreTheIntrinsicsAlone) {
    // Out-of-range modes on both sides, -1 and 4, behave like None even when four non-zero
    // coefficients are given: distortion is the identity and so is its Jacobian.
    for (DistortionMode mode : {DistortionMode::None, static_cast<DistortionMode>(-1), static_cast<DistortionMode>(4)}) {
        const Camera camera = phoneCamera(mode, {0.3f, 0.3f, 0.3f, 0.3f});
        float xd = 0;
        float yd = 0;
        camera.distortPt(0.7f, -0.2f, xd, yd);
        EXPECT_EQ(xd, 0.7f);
        EXPECT_EQ(yd, -0.2f);
        const Camera::Matrix2 j = camera.getCameraJacobians(0.7f, -0.2f);
        EXPECT_EQ(j(0, 0), 1.0f);
        EXPECT_EQ(j(0, 1), 0.0f);
        EXPECT_EQ(j(1, 1), 1.0f);
    }
}

// The pixel lies one focal length right of the centre, a distorted normalised x of 1.0, far
// outside what k1 = -0.9 can produce.
TEST(CameraModelPoints, UnprojectionReportsAPixelTheLensCannotReach) {
    // Strong barrel distortion: distorted radii never exceed about 0.38.
    const Camera barrel = phoneCamera(DistortionMode::RadialTangential, {-0.9f, 0.0f, 0.0f, 0.0f});
    Vector2 out = TooN::makeVector(9.0f, 9.0f);
    EXPECT_FALSE(barrel.unprojectPt(TooN::makeVector(331.5f + 520.0f, 236.25f), out));
    // On failure the output is still written, so callers must check the return value rather than
    // rely on the output staying as it was.
    EXPECT_NE(out[0], 9.0f);
    float x = 0;
    float y = 0;
    EXPECT_FALSE(barrel.unproject(331.5f + 520.0f, 236.25f, x, y));
}

// Column 0 of the Jacobian is the derivative by x and column 1 the derivative by y. A step of 1e-3
// with a tolerance of 2e-3 allows for the error of central differences in float.
TEST(CameraModelPoints, JacobiansFollowTheModeInBothPrecisions) {
    for (const Lens& lens : kLenses) {
        const Camera camera = phoneCamera(lens.mode, lens.coefficients);
        const Camera::Matrix2 single = camera.getCameraJacobians(0.31f, -0.27f);
        // Passing doubles selects the double overload, which must agree with the float one to
        // 1e-5.
        const Camera::Matrix2 fromDouble = camera.getCameraJacobians(0.31, -0.27);
        // Against central differences of distortPt.
        const float h = 1e-3f;
        float xp = 0, yp = 0, xm = 0, ym = 0;
        camera.distortPt(0.31f + h, -0.27f, xp, yp);
        camera.distortPt(0.31f - h, -0.27f, xm, ym);
        EXPECT_NEAR(single(0, 0), (xp - xm) / (2 * h), 2e-3f) << lens.name;
        EXPECT_NEAR(single(1, 0), (yp - ym) / (2 * h), 2e-3f) << lens.name;
        camera.distortPt(0.31f, -0.27f + h, xp, yp);
        camera.distortPt(0.31f, -0.27f - h, xm, ym);
        EXPECT_NEAR(single(0, 1), (xp - xm) / (2 * h), 2e-3f) << lens.name;
        EXPECT_NEAR(single(1, 1), (yp - ym) / (2 * h), 2e-3f) << lens.name;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                EXPECT_NEAR(fromDouble(r, c), single(r, c), 1e-5f) << lens.name;
            }
        }
    }
}

// The focal matrix is read from whichever lens model the current mode selects, so it equals the
// focal length only when that model has been set up.
TEST(CameraModelPoints, TheFocalMatrixIsThatOfTheLensInForce) {
    for (const Lens& lens : kLenses) {
        Camera camera = phoneCamera(lens.mode, lens.coefficients);
        const TooN::Matrix<2, 2, float> derivs = camera.getCameraDerivs();
        EXPECT_EQ(derivs(0, 0), camera.focalLength[0]) << lens.name;
        EXPECT_EQ(derivs(1, 1), camera.focalLength[1]) << lens.name;
        EXPECT_EQ(derivs(0, 1), 0.0f) << lens.name;
        EXPECT_EQ(derivs(1, 0), 0.0f) << lens.name;
        // Another mode reads its own model, which this set-up never filled.
        camera.distortionMode = lens.mode == DistortionMode::Atan ? 1 : 3;
        EXPECT_EQ(camera.getCameraDerivs()(0, 0), 0.0f) << lens.name;
    }
}

// A point counts as inside when its squared radius is within the bound. Narrow: the corner (0.32,
// 0.24) has r² = 0.16 ≤ 0.24, so it is inside, while (0.4, 0.3) has r² = 0.25, so it is outside.
// Wide: 5² = 25 ≤ 36 is inside, 6.1² = 37.21 is outside.
TEST(CameraModelPoints, TheRadiusLimitFollowsTheMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Narrow: B = 1.5 ((320 / 1000)^2 + (240 / 1000)^2) = 0.24, itself the squared limit.
    const Camera narrow = withParams(640, 480, {1000.0f, 1000.0f, 320.0f, 240.0f}, DistortionMode::None);
    const Camera narrowLens = withParams(640, 480, {1000.0f, 1000.0f, 320.0f, 240.0f, -0.1f, 0.01f, 0.0f, 0.0f},
                                         DistortionMode::RadialTangential);
    const Camera narrowFisheye =
        withParams(640, 480, {1000.0f, 1000.0f, 320.0f, 240.0f, 0.01f}, DistortionMode::Equidistant);
    // Wide: B = 1.5 (1.6^2 + 1.2^2) = 6 > 1, so B^2 = 36 bounds r^2.
    const Camera wide = withParams(640, 480, {200.0f, 200.0f, 320.0f, 240.0f}, DistortionMode::None);
    const Camera arctangent = phoneCamera(DistortionMode::Atan, {0.92f});
    // The arctangent model carries its own limit, which replaces the one derived from the image
    // size.
    const float atanLimit = arctangent.modelATAN.radiusLimit;
    ASSERT_GT(atanLimit, 0.5f);
    struct Case {
        const char* name;
        const Camera* camera;
        float x;
        float y;
        bool inside;
    };
    const std::vector<Case> cases{
        {"narrow, at B", &narrow, std::sqrt(0.24f) - 1e-6f, 0.0f, true},
        {"narrow, image corner", &narrow, 0.32f, 0.24f, true},
        {"narrow, past B", &narrow, 0.4f, 0.3f, false},
        {"narrow lens, image corner", &narrowLens, 0.32f, 0.24f, true},
        {"narrow lens, past B", &narrowLens, 0.4f, 0.3f, false},
        {"narrow fisheye, past B", &narrowFisheye, 0.4f, 0.3f, false},
        {"wide, beyond B", &wide, 5.0f, 0.0f, true},
        {"wide, beyond B^2", &wide, 6.1f, 0.0f, false},
        {"arctangent, at its limit", &arctangent, atanLimit * 0.9999f, 0.0f, true},
        {"arctangent, past its limit", &arctangent, 0.0f, atanLimit * 1.0001f, false},
        {"NaN", &wide, nan, 0.0f, false},
        {"infinite", &wide, 0.0f, -inf, false},
    };
    // NaN and infinite coordinates must both be reported as outside.
    for (const Case& c : cases) {
        EXPECT_EQ(c.camera->isInsideRadiusLimit(c.x, c.y), c.inside) << c.name;
    }
}

// Changing the copy's parameter list and its equidistant coefficients must leave the original
// untouched, so both vectors are owned separately.
TEST(CameraModelCopies, CopiesAreDeepAndSelfAssignmentChangesNothing) {
    Camera original = phoneCamera(DistortionMode::Equidistant, {0.1f, 0.2f, 0.3f, 0.4f});
    Camera copy = original;
    copy.cameraParams[4] = 9.0f;
    copy.modelEquidistant.coefficients[0] = 9.0f;
    EXPECT_EQ(original.cameraParams[4], 0.1f);
    EXPECT_EQ(original.modelEquidistant.coefficients[0], 0.1f);

    Camera& alias = original;
    // Self-assignment through a reference must not clear the vectors it copies from.
    original = alias;
    EXPECT_EQ(original.cameraParams, (std::vector<float>{520.0f, 515.0f, 331.5f, 236.25f, 0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(original.modelEquidistant.coefficients, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

// The Atan lens with one coefficient gives a five-entry list, which the kinds table checks.
TEST(CameraModelRecord, MembersAndTheirKinds) {
    const Camera camera = phoneCamera(DistortionMode::Atan, {0.9f});
    std::map<std::string, Variant> record;
    SerializerCache cache;
    camera.toCompositeData(record, cache);

    const std::vector<std::string> keys{"angle",          "cameraHeight", "cameraMatrix",        "cameraParams",
                                        "cameraWidth",    "distortionMode", "focalLength",       "oglProjectionMatrix",
                                        "projCenter",     "projectionMatrix", "spaceConversionMatrix"};
    std::vector<std::string> present;
    // std::map keeps its keys sorted, so keys is written in byte order ("projCenter" comes before
    // "projectionMatrix" because 'C' sorts before 'e'). The comparison also checks that there are
    // exactly these eleven members.
    for (const auto& member : record) {
        present.push_back(member.first);
    }
    EXPECT_EQ(present, keys);

    struct Kind {
        const char* key;
        Variant::Type type;
        std::size_t elements;  // arrays
        std::size_t inner;     // rows of a matrix
    };
    // Matrices are stored as arrays of rows holding doubles. projCenter and focalLength are flat
    // arrays of doubles, and only oglProjectionMatrix and cameraParams keep floats.
    const Kind kinds[] = {
        {"cameraWidth", Variant::Int, 0, 0},           {"cameraHeight", Variant::Int, 0, 0},
        {"angle", Variant::Float, 0, 0},               {"distortionMode", Variant::Int, 0, 0},
        {"projectionMatrix", Variant::Array, 4, 4},    {"cameraMatrix", Variant::Array, 3, 3},
        {"spaceConversionMatrix", Variant::Array, 3, 3}, {"projCenter", Variant::Array, 2, 0},
        {"focalLength", Variant::Array, 2, 0},         {"oglProjectionMatrix", Variant::Array, 16, 0},
        {"cameraParams", Variant::Array, 5, 0},
    };
    for (const Kind& kind : kinds) {
        // at() throws for a missing key, so a member absent from the record fails the test here.
        const Variant& value = record.at(kind.key);
        ASSERT_EQ(value.getType(), kind.type) << kind.key;
        if (kind.type != Variant::Array) {
            continue;
        }
        ASSERT_EQ(value.asArray().size(), kind.elements) << kind.key;
        const Variant& first = value.asArray()[0];
        if (kind.inner > 0) {
            ASSERT_EQ(first.getType(), Variant::Array) << kind.key;
            EXPECT_EQ(first.asArray().size(), kind.inner) << kind.key;
            EXPECT_EQ(first.asArray()[0].getType(), Variant::Double) << kind.key;
        } else {
            const bool floats = std::string(kind.key) == "oglProjectionMatrix" || std::string(kind.key) == "cameraParams";
            EXPECT_EQ(first.getType(), floats ? Variant::Float : Variant::Double) << kind.key;
        }
    }
    // The Atan mode is stored as its number, 3.
    EXPECT_EQ(record.at("distortionMode").as<int>(), 3);
    // Index 14 in column-major order is (row 2, column 3) of the projection matrix.
    EXPECT_EQ(record.at("oglProjectionMatrix").asArray()[14].as<float>(), camera.projectionMatrix(2, 3));
    EXPECT_EQ(record.at("cameraParams").asArray()[4].as<float>(), 0.9f);
}

// Compares every stored member except the parameter list exactly; callers check that list
// themselves, because old records rebuild it.
void expectSameRecord(const Camera& read, const Camera& written) {
    EXPECT_EQ(read.cameraWidth, written.cameraWidth);
    EXPECT_EQ(read.cameraHeight, written.cameraHeight);
    EXPECT_EQ(read.angle, written.angle);
    EXPECT_EQ(read.distortionMode, written.distortionMode);
    EXPECT_EQ(read.focalLength[0], written.focalLength[0]);
    EXPECT_EQ(read.focalLength[1], written.focalLength[1]);
    EXPECT_EQ(read.projCenter[0], written.projCenter[0]);
    EXPECT_EQ(read.projCenter[1], written.projCenter[1]);
    expectMatrixNear(read.cameraMatrix, written.cameraMatrix, 0.0f, "cameraMatrix");
    expectMatrixNear(read.spaceConversionMatrix, written.spaceConversionMatrix, 0.0f, "spaceConversionMatrix");
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(read.projectionMatrix(r, c), written.projectionMatrix(r, c));
        }
    }
    EXPECT_EQ(read.oglProjectionMatrix, written.oglProjectionMatrix);
}

// Writes `written` into a record and reads it into a default model; `edit` changes the record on
// the way (as an older writer would have written it).
Camera throughRecord(const Camera& written, void (*edit)(std::map<std::string, Variant>&)) {
    std::map<std::string, Variant> record;
    SerializerCache cache;
    written.toCompositeData(record, cache);
    edit(record);
    Camera read;
    read.fromCompositeData(record, cache);
    // fromCompositeData removes each member it reads, so an empty record after reading means no
    // written member went unread.
    EXPECT_TRUE(record.empty());
    return read;
}

TEST(CameraModelRecord, ABinaryRoundTripKeepsTheLens) {
    for (const Lens& lens : kLenses) {
        SCOPED_TRACE(lens.name);
        const Camera written = phoneCamera(lens.mode, lens.coefficients);
        std::ostringstream out;
        BinaryOutputStream writer(out);
        // Writes the camera through the stream operator, so the binary format wraps the same
        // record checked above.
        writer << written;
        ASSERT_TRUE(writer.good());

        std::istringstream in(out.str());
        BinaryInputStream reader(in);
        Camera read;
        reader >> read;
        ASSERT_TRUE(reader.good());
        expectSameRecord(read, written);
        EXPECT_EQ(read.cameraParams, written.cameraParams);

        // The same lens: every point projects, unprojects and differentiates as before.
        for (const Vector2& point : {TooN::makeVector(0.4f, 0.3f), TooN::makeVector(-0.55f, 0.1f)}) {
            Vector2 pixelRead;
            Vector2 pixelWritten;
            read.projectPt(point, pixelRead);
            written.projectPt(point, pixelWritten);
            EXPECT_EQ(pixelRead[0], pixelWritten[0]);
            EXPECT_EQ(pixelRead[1], pixelWritten[1]);
            Vector2 back;
            // Unprojection is compared within 1e-4 because it inverts iteratively, unlike
            // projection, which must match bit for bit.
            read.unprojectPt(pixelWritten, back);
            EXPECT_NEAR(back[0], point[0], 1e-4f);
            EXPECT_NEAR(back[1], point[1], 1e-4f);
            const Camera::Matrix2 jacobianRead = read.getCameraJacobians(point[0], point[1]);
            const Camera::Matrix2 jacobianWritten = written.getCameraJacobians(point[0], point[1]);
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 2; ++c) {
                    EXPECT_EQ(jacobianRead(r, c), jacobianWritten(r, c));
                }
            }
        }
    }
}

// Files written before the parameter list was stored still load, without a word: the stored
// mode with every coefficient zero.
TEST(CameraModelRecord, AFileWithoutTheParameterListReadsWithoutCoefficients) {
    for (const Lens& lens : kLenses) {
        SCOPED_TRACE(lens.name);
        const Camera written = phoneCamera(lens.mode, lens.coefficients);
        Variant record = Variant::makeComposite();
        SerializerCache cache;
        written.toCompositeData(record.asComposite(), cache);
        // The list is removed before the binary write, so the file read back genuinely lacks it.
        record.asComposite().erase("cameraParams");
        std::ostringstream out;
        BinaryOutputStream writer(out);
        writer << record;
        ASSERT_TRUE(writer.good());

        ovrix::test::LogCapture log;
        std::istringstream in(out.str());
        BinaryInputStream reader(in);
        Camera read;
        reader >> read;
        ASSERT_TRUE(reader.good());
        // An old record is a normal case, so nothing is logged.
        EXPECT_TRUE(log.lines().empty());
        expectSameRecord(read, written);
        EXPECT_EQ(read.cameraParams, (std::vector<float>{520.0f, 515.0f, 331.5f, 236.25f}));
        // Only the equidistant model keeps a four-entry coefficient list; the other modes leave
        // theirs empty.
        EXPECT_EQ(read.modelEquidistant.coefficients.size(), lens.mode == DistortionMode::Equidistant ? 4u : 0u);
        EXPECT_EQ(read.modelRadialTangential.k1, 0.0f);
        EXPECT_EQ(read.modelATAN.omega, 0.0f);
        Vector2 pixel;
        Vector2 ideal;
        read.projectPt(TooN::makeVector(0.4f, 0.3f), pixel);
        phoneCamera(DistortionMode::None, {}).projectPt(TooN::makeVector(0.4f, 0.3f), ideal);
        if (lens.mode == DistortionMode::Equidistant) {
            EXPECT_NE(pixel[0], ideal[0]);  // a fisheye without coefficients still bends rays
        } else {
            EXPECT_EQ(pixel[0], ideal[0]);
        }
    }
}

// The list's coefficients are taken, its intrinsics are not: "focalLength" and "projCenter", from
// which the stored matrices were made, decide. A list too short to hold the intrinsics carries no
// coefficients and is reported; an empty one, or a value that is no list, is an older record.
TEST(CameraModelRecord, TheStoredListGivesTheCoefficientsOnly) {
    // The stored intrinsics are changed on the way to 1.0 and 2.0; the read camera must still
    // report 520 and 236.25.
    const Camera written = phoneCamera(DistortionMode::RadialTangential, {-0.11f, 0.025f, 0.0012f, -0.0008f});

    const Camera read = throughRecord(written, [](std::map<std::string, Variant>& record) {
        std::vector<Variant>& params = record["cameraParams"].asArray();
        params[0] = Variant(1.0f);
        params[3] = Variant(2.0f);
    });
    EXPECT_EQ(read.cameraParams, written.cameraParams);
    EXPECT_EQ(read.modelRadialTangential.k1, -0.11f);
    EXPECT_EQ(read.modelRadialTangential.p2, -0.0008f);
    // The lens model takes its focal length from "focalLength", not from the edited list.
    EXPECT_EQ(read.modelRadialTangential.focalLength[0], 520.0f);

    struct Malformed {
        const char* name;
        void (*edit)(std::map<std::string, Variant>&);
        bool reported;
    };
    // Only a list with fewer than four entries is logged. An empty list and a plain integer read
    // silently, like a record without the list. In every case the mode is kept and the
    // coefficients are dropped.
    const Malformed malformed[] = {
        {"three entries", [](std::map<std::string, Variant>& record) { record["cameraParams"].asArray().resize(3); },
         true},
        {"empty list", [](std::map<std::string, Variant>& record) { record["cameraParams"].asArray().clear(); },
         false},
        {"no list", [](std::map<std::string, Variant>& record) { record["cameraParams"] = Variant(7); }, false},
    };
    for (const Malformed& c : malformed) {
        SCOPED_TRACE(c.name);
        ovrix::test::LogCapture log;
        // A fresh capture for each case, so the line counts never mix.
        const Camera withoutCoefficients = throughRecord(written, c.edit);
        EXPECT_EQ(withoutCoefficients.cameraParams, (std::vector<float>{520.0f, 515.0f, 331.5f, 236.25f}));
        EXPECT_EQ(withoutCoefficients.distortionMode, 2);
        EXPECT_EQ(withoutCoefficients.modelRadialTangential.k1, 0.0f);
        ASSERT_EQ(log.lines().size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_NE(log.lines()[0].find("list of 3 entries"), std::string::npos) << log.lines()[0];
        }
    }
}

// Reading starts from a different camera, so members missing from the record show up as values
// left over from it.
TEST(CameraModelRecord, ReadingTakesPresentMembersAndLeavesTheRest) {
    Camera source = phoneCamera(DistortionMode::None, {});
    std::map<std::string, Variant> record;
    SerializerCache cache;
    source.toCompositeData(record, cache);
    record.erase("distortionMode");
    record.erase("cameraWidth");
    record["unknown"] = Variant(5);
    // Extra elements of the 16-float array are ignored; an element of another kind reads as 0.
    std::vector<Variant>& ogl = record["oglProjectionMatrix"].asArray();
    ogl[0] = Variant(1.5);
    ogl.push_back(Variant(7.0f));

    Camera target = phoneCamera(DistortionMode::Atan, {0.8f});
    target.cameraWidth = 1234;
    target.fromCompositeData(record, cache);
    // With "distortionMode" erased, the target keeps its own mode 3 (Atan), and its width stays
    // 1234 because "cameraWidth" was erased too.
    EXPECT_EQ(target.distortionMode, 3);
    EXPECT_EQ(target.cameraWidth, 1234);
    EXPECT_EQ(target.cameraHeight, 480);
    // The Atan model loses its omega because the list was rebuilt without the coefficient.
    EXPECT_EQ(target.modelATAN.omega, 0.0f);  // the arctangent model set up again from four values
    EXPECT_EQ(target.oglProjectionMatrix[0], 0.0f);
    EXPECT_EQ(target.oglProjectionMatrix[1], source.oglProjectionMatrix[1]);

    // Every member read was removed: what is left is what the model does not know.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record.begin()->first, "unknown");

    // Nothing at all: unchanged but for the parameter list, rebuilt from the intrinsics.
    std::map<std::string, Variant> empty;
    // Even with nothing to read, the list is cut back to the four intrinsics, so the coefficients
    // 0.1 are lost while the mode stays 2.
    Camera untouched = phoneCamera(DistortionMode::RadialTangential, {0.1f, 0.1f, 0.1f, 0.1f});
    untouched.fromCompositeData(empty, cache);
    EXPECT_EQ(untouched.distortionMode, 2);
    EXPECT_EQ(untouched.cameraParams, (std::vector<float>{520.0f, 515.0f, 331.5f, 236.25f}));
}

}  // namespace
}  // namespace keldra
