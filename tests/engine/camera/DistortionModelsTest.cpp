/*
 * Checks the camera distortion models against each other and against their own closed forms. Each
 * model is configured through setupCameraWithParams from a vector of fx, fy, cx, cy followed by
 * its lens coefficients. It is then wrapped into AnyModel so one loop can run distortion,
 * undistortion and both Jacobian overloads over a shared point table. The remaining tests cover
 * each model's coefficient handling, the arctangent thresholds, failure of the Gauss-Newton
 * undistortion, reconfiguration and the radius limits.
 */
#include "engine/camera/DistortionModel2D.h"
#include "engine/camera/DistortionModelATAN.h"
#include "engine/camera/DistortionModelEquidistant.h"
#include "engine/camera/DistortionModelRadialTangential.h"
#include "engine/camera/GaussNewtonUndistort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Params = std::vector<float>;

// Prepends fx = 500, fy = 480, cx = 320, cy = 240, the order the intrinsics tests below rely on,
// so an empty list yields a model with no lens coefficients.
Params withIntrinsics(std::initializer_list<float> coefficients) {
    Params params{500.0f, 480.0f, 320.0f, 240.0f};
    params.insert(params.end(), coefficients);
    return params;
}

template <typename Model>
Model setUp(const Params& params) {
    // Default-constructed and configured in one place, so every model built here has seen exactly
    // one setupCameraWithParams call.
    Model model;
    model.setupCameraWithParams(params);
    return model;
}

// One model behind a uniform face, so the tables below can run every model.
struct AnyModel {
    std::string name;
    std::function<void(float, float, float&, float&)> distort;
    std::function<bool(float, float, float&, float&)> undistort;
    std::function<TooN::Matrix<2, 2, float>(float, float)> jacobian;
    // The same mapping through the double-precision getCameraJacobians overload, compared against
    // the float one in the Jacobian test.
    std::function<TooN::Matrix<2, 2, double>(double, double)> jacobianDouble;
};

template <typename Model>
AnyModel wrap(std::string name, const Model& model) {
    AnyModel any;
    any.name = std::move(name);
    // Each lambda captures its own copy of the model, so the AnyModel stays usable after the
    // temporary passed in is gone.
    any.distort = [model](float x, float y, float& xd, float& yd) { model.distort(x, y, xd, yd); };
    // The arctangent model's undistort gives no success flag, so its wrapper reports success every
    // time; the other models pass their own result through.
    if constexpr (std::is_same_v<Model, DistortionModelATAN<float>>) {
        any.undistort = [model](float xd, float yd, float& x, float& y) {
            model.undistort(xd, yd, x, y);
            return true;
        };
    } else {
        any.undistort = [model](float xd, float yd, float& x, float& y) { return model.undistort(xd, yd, x, y); };
    }
    any.jacobian = [model](float x, float y) { return model.getCameraJacobians(x, y); };
    any.jacobianDouble = [model](double x, double y) { return model.getCameraJacobians(x, y); };
    return any;
}

// Realistic lenses: a fisheye, a phone lens with barrel distortion and tangential terms, and
// a wide field-of-view lens.
std::vector<AnyModel> distortingModels() {
    // Built anew on each call, so no test shares model state with another.
    return {
        wrap("equidistant", setUp<DistortionModelEquidistant<float>>(withIntrinsics({0.05f, -0.01f, 0.002f, -0.0005f}))),
        wrap("equidistant, two coefficients", setUp<DistortionModelEquidistant<float>>(withIntrinsics({0.08f, -0.02f}))),
        wrap("radial-tangential", setUp<DistortionModelRadialTangential<float>>(
                                      withIntrinsics({-0.12f, 0.03f, 0.001f, -0.0015f}))),
        wrap("arctangent", setUp<DistortionModelATAN<float>>(withIntrinsics({0.9f}))),
    };
}

// Between r = 0.001 and about 0.0093 the arctangent model's mappings do not invert each other:
// the forward one moves points from r = 0.001 on, the inverse one only from rd = 0.01 on.
const float kPoints[][2] = {{0.0f, 0.0f},   {0.0004f, -0.0003f}, {0.3f, 0.0f},   {0.0f, -0.4f},
                            {-0.5f, 0.35f}, {0.62f, 0.47f},    {-0.7f, -0.2f}, {0.05f, 0.02f}};

TEST(DistortionModels, UndistortingADistortedPointGivesItBack) {
    for (const AnyModel& model : distortingModels()) {
        for (const auto& point : kPoints) {
            float xd = 0;
            float yd = 0;
            model.distort(point[0], point[1], xd, yd);
            // Seeded with 99 so a coordinate that undistort leaves unwritten shows up as a
            // mismatch.
            float x = 99;
            float y = 99;
            EXPECT_TRUE(model.undistort(xd, yd, x, y)) << model.name << " at " << point[0] << "," << point[1];
            // For the two points with r below 0.001 the arctangent model leaves both directions
            // untouched, so its round trip there is exact.
            EXPECT_NEAR(x, point[0], 1e-5f) << model.name << " at " << point[0] << "," << point[1];
            EXPECT_NEAR(y, point[1], 1e-5f) << model.name << " at " << point[0] << "," << point[1];
        }
    }
}

TEST(DistortionModels, JacobiansMatchFiniteDifferencesOfTheMapping) {
    const double step = 1e-3;
    for (const AnyModel& model : distortingModels()) {
        for (const auto& point : kPoints) {
            const float x = point[0];
            const float y = point[1];
            // Of the eight points this drops (0, 0) and (0.0004, -0.0003), whose r is 0.0005, for
            // every model and not only the arctangent one.
            if (std::hypot(x, y) < 0.01f) {
                continue;  // the arctangent mapping jumps at r = 0.001: no difference quotient across it
            }
            // Central differences in float over a step large enough for single precision.
            float xdPlus = 0, ydPlus = 0, xdMinus = 0, ydMinus = 0;
            model.distort(x + float(step), y, xdPlus, ydPlus);
            model.distort(x - float(step), y, xdMinus, ydMinus);
            // With step 1e-3 the truncation error of a central difference scales with the step
            // squared, and float rounding of the outputs divided by 2e-3 stays under 1e-4, both
            // inside the 2e-3 tolerance.
            const double dxdx = (double(xdPlus) - xdMinus) / (2 * step);
            const double dydx = (double(ydPlus) - ydMinus) / (2 * step);
            model.distort(x, y + float(step), xdPlus, ydPlus);
            model.distort(x, y - float(step), xdMinus, ydMinus);
            const double dxdy = (double(xdPlus) - xdMinus) / (2 * step);
            const double dydy = (double(ydPlus) - ydMinus) / (2 * step);
            const TooN::Matrix<2, 2, float> j = model.jacobian(x, y);
            const TooN::Matrix<2, 2, double> jd = model.jacobianDouble(x, y);
            const std::string at = model.name + " at " + std::to_string(x) + "," + std::to_string(y);
            // Rows are the outputs (xd, yd) and columns the inputs (x, y), the layout the Jacobian
            // entries are compared in.
            const double expected[2][2] = {{dxdx, dxdy}, {dydx, dydy}};
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 2; ++c) {
                    EXPECT_NEAR(j(r, c), expected[r][c], 2e-3) << at << " entry " << r << c;
                    // Compares the double overload with the float one rather than with the
                    // differences, at a tolerance 200 times tighter than the numeric check.
                    EXPECT_NEAR(jd(r, c), j(r, c), 1e-5) << at << " entry " << r << c;
                }
            }
        }
    }
}

TEST(DistortionModels, EquidistantWithoutCoefficientsTakesEachRadiusToItsAngle) {
    const auto model = setUp<DistortionModelEquidistant<float>>(withIntrinsics({}));
    // With no coefficients given the model still holds four, all zero.
    EXPECT_EQ(model.coefficients, (std::vector<float>{0, 0, 0, 0}));
    for (const auto& point : kPoints) {
        float xd = 0;
        float yd = 0;
        model.distort(point[0], point[1], xd, yd);
        // A radius r becomes theta = atan(r); only the axis stays where it is.
        const float r = std::hypot(point[0], point[1]);
        // At r = 0, atan(r) / r is 0 / 0, so its limit 1 is used instead; r = 0.5 gives a scale of
        // atan(0.5) / 0.5 ≈ 0.927.
        const float expectedScale = r > 1e-8f ? std::atan(r) / r : 1.0f;
        EXPECT_FLOAT_EQ(xd, expectedScale * point[0]);
        EXPECT_FLOAT_EQ(yd, expectedScale * point[1]);
    }

    float xd = 7;
    float yd = 7;
    TooN::Matrix<2, 2, float> j;
    // Outputs seeded with 7 must come back as the exact origin and an identity Jacobian, the limit
    // of atan(r) / r, not a 0 / 0 result.
    model.distortWithJacobian(0.0f, 0.0f, xd, yd, j);
    EXPECT_EQ(xd, 0.0f);
    EXPECT_EQ(yd, 0.0f);
    EXPECT_EQ(j(0, 0), 1.0f);
    EXPECT_EQ(j(0, 1), 0.0f);
    EXPECT_EQ(j(1, 0), 0.0f);
    EXPECT_EQ(j(1, 1), 1.0f);
}

TEST(DistortionModels, EquidistantKeepsEveryCoefficientGiven) {
    // Five coefficients are kept as given, not cut down to four.
    EXPECT_EQ(setUp<DistortionModelEquidistant<float>>(withIntrinsics({0.1f, 0.2f, 0.3f, 0.4f, 0.5f})).coefficients,
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    // Two coefficients act as k1, k2 with k3 = k4 = 0.
    const auto two = setUp<DistortionModelEquidistant<float>>(withIntrinsics({0.1f, 0.2f}));
    const auto four = setUp<DistortionModelEquidistant<float>>(withIntrinsics({0.1f, 0.2f, 0.0f, 0.0f}));
    float xd2 = 0, yd2 = 0, xd4 = 0, yd4 = 0;
    two.distort(0.4f, -0.3f, xd2, yd2);
    four.distort(0.4f, -0.3f, xd4, yd4);
    // Exact equality, not a tolerance: padding with zeros must give bit-identical results.
    EXPECT_EQ(xd2, xd4);
    EXPECT_EQ(yd2, yd4);
}

TEST(DistortionModels, RadialTangentialTakesItsTermsOnlyAsAFullSet) {
    const auto k1Only = setUp<DistortionModelRadialTangential<float>>(withIntrinsics({0.1f, 0, 0, 0}));
    float xd = 0;
    float yd = 0;
    k1Only.distort(0.5f, 0.0f, xd, yd);
    // With k1 = 0.1 and x = 0.5, r² = 0.25, so xd = 0.5 × (1 + 0.1 × 0.25) = 0.5125; y stays 0
    // because the zero tangential terms add nothing.
    EXPECT_FLOAT_EQ(xd, 0.5125f);
    EXPECT_EQ(yd, 0.0f);

    // One or three coefficients are not a full set, so every term stays zero and the mapping is
    // the identity, checked exactly.
    for (const Params& params : {withIntrinsics({0.1f}), withIntrinsics({0.1f, 0.2f, 0.3f})}) {
        const auto model = setUp<DistortionModelRadialTangential<float>>(params);
        EXPECT_EQ(model.k1, 0.0f) << params.size() << " parameters";
        EXPECT_EQ(model.k2, 0.0f);
        EXPECT_EQ(model.p1, 0.0f);
        EXPECT_EQ(model.p2, 0.0f);
        model.distort(0.5f, -0.25f, xd, yd);
        EXPECT_EQ(xd, 0.5f);
        EXPECT_EQ(yd, -0.25f);
    }
}

TEST(DistortionModels, ArctangentThresholdsAndOmegaZero) {
    const auto none = setUp<DistortionModelATAN<float>>(withIntrinsics({}));
    // Without a coefficient omega is 0, and both directions must leave points where they are even
    // though the closed form divides by omega.
    EXPECT_EQ(none.omega, 0.0f);
    float a = 0;
    float b = 0;
    none.distort(0.6f, -0.3f, a, b);
    EXPECT_EQ(a, 0.6f);
    EXPECT_EQ(b, -0.3f);
    none.undistort(0.6f, -0.3f, a, b);
    EXPECT_EQ(a, 0.6f);
    EXPECT_EQ(b, -0.3f);

    const auto lens = setUp<DistortionModelATAN<float>>(withIntrinsics({1.0f}));
    // Forward: left alone below r = 0.001, moved just above it.
    lens.distort(0.0005f, 0.0f, a, b);
    // 0.0005 and 0.002 sit on either side of the forward threshold of 0.001.
    EXPECT_EQ(a, 0.0005f);
    lens.distort(0.002f, 0.0f, a, b);
    EXPECT_NE(a, 0.002f);
    // Inverse: left alone below rd = 0.01, even where the forward mapping would move it.
    lens.undistort(0.005f, 0.0f, a, b);
    EXPECT_EQ(a, 0.005f);
    lens.undistort(0.0f, 0.02f, a, b);
    // Along the y axis, so the inverse threshold is also seen acting on the other coordinate.
    EXPECT_NE(b, 0.02f);
    // The closed form: rd = atan(2 r tan(omega / 2)) / omega.
    lens.distort(0.5f, 0.0f, a, b);
    // With omega = 1, 2 × 0.5 × tan(0.5) is tan(0.5), so the expected rd is atan(tan(0.5)) = 0.5.
    EXPECT_NEAR(a, std::atan(2 * 0.5 * std::tan(0.5)), 1e-6);
}

TEST(DistortionModels, UndistortingFarOutsideTheLensFails) {
    // An equidistant lens never distorts beyond a radius of pi / 2.
    const auto fisheye = setUp<DistortionModelEquidistant<float>>(withIntrinsics({}));
    float x = 99;
    float y = 99;
    // rd = 3 lies beyond pi / 2 ≈ 1.571, so no r has atan(r) = 3 and the solver must report
    // failure.
    EXPECT_FALSE(fisheye.undistort(3.0f, 0.0f, x, y));
    EXPECT_NE(x, 99.0f);  // the last iterate is written
    // The point lies on the x axis, so the written iterate keeps y = 0.
    EXPECT_EQ(y, 0.0f);

    // Strong barrel distortion folds back beyond r = 1 (xd = x - 0.9 x^3 peaks at 0.38).
    const auto barrel = setUp<DistortionModelRadialTangential<float>>(withIntrinsics({-0.9f, 0, 0, 0}));
    // rd = 1.5 along y lies above the highest radius the folded mapping reaches, so no undistorted
    // point maps there.
    EXPECT_FALSE(barrel.undistort(0.0f, 1.5f, x, y));

    float nan = std::nanf("");
    // A NaN coordinate must also be reported as failure, not as a converged point.
    EXPECT_FALSE(barrel.undistort(nan, 0.0f, x, y));
}

// A mapping whose residual never shrinks: f(p) = d - (0.05, 0) wherever p is, so every
// residual is 0.0025 and only the success bound decides.
TEST(DistortionModels, TheSuccessBoundDecidesForAResidualThatStays) {
    // Ignores the current estimate: the image stays at (0.25, 0.5), and the identity Jacobian
    // turns each residual (0.05, 0) into a step of exactly that size.
    const auto stuck = [](float, float, float& fx, float& fy, TooN::Matrix<2, 2, float>& j) {
        fx = 0.25f;
        fy = 0.5f;
        j = TooN::Identity;
    };
    float x = 0;
    float y = 0;
    // Equidistant bound 0.01: true. Radial-tangential bound 1e-4: false.
    EXPECT_TRUE(undistortByGaussNewton<float>(0.3f, 0.5f, x, y, 0.01f, stuck));
    // Starting from the distorted point (0.3, 0.5), five identity steps of 0.05 give x = 0.55.
    EXPECT_NEAR(x, 0.3f + 5 * 0.05f, 1e-6f);  // five steps of 0.05
    // Same mapping with a bound below 0.0025, so the loop ends without meeting it and returns
    // false.
    EXPECT_FALSE(undistortByGaussNewton<float>(0.3f, 0.5f, x, y, 1e-4f, stuck));

    const auto flat = [](float px, float py, float& fx, float& fy, TooN::Matrix<2, 2, float>& j) {
        fx = px;
        fy = py;
        // A zero Jacobian leaves no solvable step, so the solver must stop at once.
        j = TooN::Zeros;
    };
    EXPECT_FALSE(undistortByGaussNewton<float>(0.3f, 0.5f, x, y, 0.01f, flat));
    // x still holds what the earlier calls left, so reading exactly 0.3 shows the estimate starts
    // from the distorted point, not from x's prior value.
    EXPECT_EQ(x, 0.3f);  // no step exists, so none is taken
    EXPECT_EQ(y, 0.5f);
}

TEST(DistortionModels, EveryModelKeepsTheIntrinsicsOfItsLastSetUp) {
    // Five coefficients on the first call and none on the second, so any value kept from the first
    // setup would show.
    const Params first = withIntrinsics({0.1f, 0.01f, 0.001f, 0.0001f, 0.00001f});
    const Params second{250.0f, 260.0f, 100.0f, 90.0f};
    DistortionModel2D<float> flat;
    DistortionModelEquidistant<float> fisheye;
    DistortionModelRadialTangential<float> phone;
    DistortionModelATAN<float> wide;
    // All four are reached through the DistortionModel base, so getCameraDerivs and principalPoint
    // are checked as the base exposes them.
    DistortionModel* models[] = {&flat, &fisheye, &phone, &wide};
    flat.setupCameraWithParams(first);
    fisheye.setupCameraWithParams(first);
    phone.setupCameraWithParams(first);
    wide.setupCameraWithParams(first);
    flat.setupCameraWithParams(second);
    fisheye.setupCameraWithParams(second);
    phone.setupCameraWithParams(second);
    wide.setupCameraWithParams(second);
    for (const DistortionModel* model : models) {
        // Expected to be a diagonal of fx = 250 and fy = 260 with zero off-diagonal terms, the
        // second setup's values.
        const TooN::Matrix<2, 2, float> derivs = model->getCameraDerivs();
        EXPECT_EQ(derivs(0, 0), 250.0f);
        EXPECT_EQ(derivs(0, 1), 0.0f);
        EXPECT_EQ(derivs(1, 0), 0.0f);
        EXPECT_EQ(derivs(1, 1), 260.0f);
        EXPECT_EQ(model->principalPoint[0], 100.0f);
        EXPECT_EQ(model->principalPoint[1], 90.0f);
    }
    // The fisheye's five coefficients from the first setup must be replaced by four zeros, and the
    // arctangent's omega reset to 0.
    EXPECT_EQ(fisheye.coefficients, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(wide.omega, 0.0f);
}

TEST(DistortionModels, RadiusLimits) {
    // (cx / fx, cy / fy) = (0.64, 0.5).
    const auto flat = setUp<DistortionModel2D<float>>(withIntrinsics({}));
    // 1.5 × (0.4096 + 0.25) = 0.9894, that is 1.5 times the squared normalised distance from the
    // principal point to pixel (0, 0).
    EXPECT_FLOAT_EQ(flat.radiusLimit, 1.5f * (0.64f * 0.64f + 0.5f * 0.5f));

    // rc is that distance itself, sqrt(0.6596) ≈ 0.812.
    const float rc = std::sqrt(0.64f * 0.64f + 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(setUp<DistortionModelATAN<float>>(withIntrinsics({})).radiusLimit, rc);
    // With omega = 0.9, rc goes through r = tan(rd × omega) / (2 tan(omega / 2)), the inverse of
    // the closed form above: tan(0.731) / (2 tan(0.45)) ≈ 0.897 / 0.966 ≈ 0.928.
    EXPECT_FLOAT_EQ(setUp<DistortionModelATAN<float>>(withIntrinsics({0.9f})).radiusLimit,
                    std::tan(rc * 0.9f) / (2.0f * std::tan(0.45f)));
}

}  // namespace
}  // namespace keldra
