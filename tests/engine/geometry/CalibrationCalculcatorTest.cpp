#include "engine/geometry/CalibrationCalculcator.h"

#include "engine/geometry/CalibrationCalculcatorInternal.h"
#include "engine/geometry/CalibrationData.h"
#include "tests/engine/support/EyeCalibrationScene.h"
#include "tests/engine/support/PnpScene.h"

#include <gtest/gtest.h>

#if defined(OVRIX_HAVE_CERES)
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::degreesAbout;
using test::SyntheticEye;
using Matrix4 = CalibrationCalculcatorInternal::Matrix4;
using Values = std::array<float, 16>;

// The projection of a w x h screen seen through a pinhole (f, cx, cy), column by column, in the
// closed form of its seven entries: (0, 0) = 2f / w, (0, 2) = (w - 2cx) / w, (1, 1) = -2f / h,
// (1, 2) = (2cy - h) / h and the fixed depth entries.
Values pinholeProjection(double w, double h, double f, double cx, double cy) {
    Values p{};
    p[0] = static_cast<float>(2.0 * f / w);
    p[8] = static_cast<float>((w - 2.0 * cx) / w);
    p[5] = static_cast<float>(-2.0 * f / h);
    p[9] = static_cast<float>((2.0 * cy - h) / h);
    p[10] = static_cast<float>(1.0000200002000021);
    p[11] = 1.0f;
    p[14] = static_cast<float>(-0.1000010000100001);
    return p;
}

Values virtualCameraProjection(const SyntheticEye& eye) {
    return pinholeProjection(eye.width, eye.height, eye.virtualFocal(), 0.5 * eye.width, 0.5 * eye.height);
}

void expectNear(const Values& actual, const std::array<double, 16>& expected, double tolerance,
                const std::string& what) {
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(actual[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], tolerance)
            << what << ": column " << k / 4 << ", row " << k % 4;
    }
}

void expectNear(const Values& actual, const Values& expected, double tolerance, const std::string& what) {
    std::array<double, 16> widened{};
    for (std::size_t k = 0; k < 16; ++k) {
        widened[k] = expected[k];
    }
    expectNear(actual, widened, tolerance, what);
}

// ---- the projection ----

struct ProjectionCase {
    const char* name;
    double width, height, centerX, centerY, focal;
    double m00, m11, m02, m12;
};

void PrintTo(const ProjectionCase& c, std::ostream* out) { *out << c.name; }

class CalibrationProjection : public testing::TestWithParam<ProjectionCase> {};

TEST_P(CalibrationProjection, WritesTheSevenEntriesAndLeavesTheRestZero) {
    const ProjectionCase& c = GetParam();
    Matrix4 P = TooN::Zeros;
    CalibrationCalculcatorInternal::calculateProjection(c.width, c.height, c.centerX, c.centerY, c.focal, P);
    EXPECT_DOUBLE_EQ(P(0, 0), c.m00);
    EXPECT_DOUBLE_EQ(P(1, 1), c.m11);
    EXPECT_NEAR(P(0, 2), c.m02, 1e-7);
    EXPECT_NEAR(P(1, 2), c.m12, 1e-7);
    EXPECT_DOUBLE_EQ(P(2, 2), 1.0000200002000021);
    EXPECT_DOUBLE_EQ(P(2, 3), -0.1000010000100001);
    EXPECT_EQ(P(3, 2), 1.0);
    for (int r = 0; r < 4; ++r) {
        for (int col = 0; col < 4; ++col) {
            const bool written = (r == 0 && (col == 0 || col == 2)) || (r == 1 && (col == 1 || col == 2)) ||
                                 (r == 2 && (col == 2 || col == 3)) || (r == 3 && col == 2);
            if (!written) {
                EXPECT_EQ(P(r, col), 0.0) << "(" << r << ", " << col << ")";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, CalibrationProjection,
    testing::Values(ProjectionCase{"Centred", 640, 480, 320, 240, 400, 1.25, -1.6666666666666667, 0.0, 0.0},
                    ProjectionCase{"OffCentre", 640, 480, 300, 250, 500, 1.5625, -2.0833333333333335, 0.0625,
                                   0.041666666666666664}),
    [](const testing::TestParamInfo<ProjectionCase>& info) { return std::string(info.param.name); });

// ---- exact synthetic eyes ----

struct EyeCase {
    const char* name;
    SyntheticEye eye;
    int firstHeight;
    int secondHeight;
};

void PrintTo(const EyeCase& c, std::ostream* out) { *out << c.name; }

class CalibrationSyntheticEye : public testing::TestWithParam<EyeCase> {};

// The eye, its pose and projection, come back from steps that match it exactly. A rotated eye
// shows that EPnP's matrix, read as stored (rotation transposed), is set right by the pose
// refinement.
TEST_P(CalibrationSyntheticEye, GivesBackTheEyeAndItsVirtualCameraProjection) {
    const EyeCase& c = GetParam();
    const SyntheticEye& eye = c.eye;
    const CalibrationCalculcator calculator(eye.fieldOfView, eye.width, eye.height, -1);
    Values pose{};
    Values projection{};
    ASSERT_TRUE(calculator.calculateEye(eye.step(c.firstHeight), eye.step(c.secondHeight), pose, projection));

    expectNear(pose, eye.eyeMatrix(), 2e-4, "eye");
    expectNear(projection, virtualCameraProjection(eye), 1e-4, "projection");
}

INSTANTIATE_TEST_SUITE_P(
    Eyes, CalibrationSyntheticEye,
    testing::Values(
        EyeCase{"TranslationOnly", {90.0f, 640, 480, {0, 0, 0}, {0.03, -0.02, 0.04}}, 300, 150},
        EyeCase{"ThreeDegrees", {40.0f, 1280, 720, degreesAbout(3.0, 0.2, 1.0, 0.1), {-0.031, 0.012, 0.02}}, 400, 250},
        EyeCase{
            "MinusFourDegrees", {60.0f, 960, 540, degreesAbout(-4.0, 1.0, 0.3, -0.2), {0.032, 0.005, -0.01}}, 200, 320},
        EyeCase{
            "HugeScreen", {90.0f, 40000, 30000, degreesAbout(3.0, 0.0, 0.0, 1.0), {0.02, 0.01, 0.0}}, 20000, 10000}),
    [](const testing::TestParamInfo<EyeCase>& info) { return std::string(info.param.name); });

TEST(CalibrationCalculcator, HugeScreensSumTheSquaresWithoutOverflow) {
    // 40000^2 + 30000^2 passes 2^31: f0 = 0.5 * 50000 / tan(45 degrees) = 25000, so the
    // projection's x scale is 2 f0 / 40000 = 1.25.
    const SyntheticEye eye{90.0f, 40000, 30000, {0, 0, 0}, {0.01, 0, 0}};
    ASSERT_NEAR(eye.virtualFocal(), 25000.0, 1e-9);
    Values pose{};
    Values projection{};
    ASSERT_TRUE(CalibrationCalculcator(eye.fieldOfView, eye.width, eye.height, 0)
                    .calculateEye(eye.step(20000), eye.step(10000), pose, projection));
    EXPECT_NEAR(projection[0], 1.25f, 1e-5f);
    expectNear(pose, eye.eyeMatrix(), 2e-4, "eye");
}

TEST(CalibrationCalculcator, RepeatedCallsAndTheWorkerGiveTheSameResult) {
    const SyntheticEye eye{55.0f, 800, 600, degreesAbout(2.5, 0.4, -1.0, 0.3), {0.02, -0.01, 0.03}};
    // A step that is a little off, so the refinements have work to do.
    auto first = eye.step(360);
    first->targetMatrix[3] += 0.004;
    const auto second = eye.step(210);

    const CalibrationCalculcator front(eye.fieldOfView, eye.width, eye.height, 0);
    std::array<Values, 3> poses{};
    std::array<Values, 3> projections{};
    ASSERT_TRUE(front.calculateEye(first, second, poses[0], projections[0]));
    ASSERT_TRUE(front.calculateEye(first, second, poses[1], projections[1]));
    ASSERT_TRUE(CalibrationCalculcatorInternal(eye.fieldOfView, eye.width, eye.height, 0)
                    .calculateEye(first, second, poses[2], projections[2]));
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(poses[i], poses[0]) << "call " << i;
        EXPECT_EQ(projections[i], projections[0]) << "call " << i;
    }
    // The misaligned step moved the eye a little from the true one, not far.
    expectNear(poses[0], eye.eyeMatrix(), 0.05, "eye");
}

// ---- rectangle heights a step did not record ----

TEST(CalibrationCalculcator, AStepWithoutAHeightTakesTheCalculatorsSizeThenTheDefault) {
    const SyntheticEye eye{90.0f, 640, 480, degreesAbout(3.0, 1.0, 1.0, 0.0), {0.01, 0.02, 0.0}};
    struct Case {
        int calculatorSize;
        int impliedHeight;
    };
    for (const Case c : {Case{300, 300}, Case{0, 189}, Case{-4, 189}}) {
        SCOPED_TRACE("calculator size " + std::to_string(c.calculatorSize));
        const CalibrationCalculcator calculator(eye.fieldOfView, eye.width, eye.height, c.calculatorSize);
        Values expectedPose{};
        Values expectedProjection{};
        ASSERT_TRUE(
            calculator.calculateEye(eye.step(c.impliedHeight), eye.step(120), expectedPose, expectedProjection));

        auto unsized = eye.step(c.impliedHeight);
        unsized->targetHeight = 0;
        Values pose{};
        Values projection{};
        ASSERT_TRUE(calculator.calculateEye(unsized, eye.step(120), pose, projection));
        EXPECT_EQ(pose, expectedPose);
        EXPECT_EQ(projection, expectedProjection);
        expectNear(pose, eye.eyeMatrix(), 2e-4, "eye");
    }
}

// ---- input that cannot give a calibration ----

struct Settings {
    float fieldOfView = 90.0f;
    int width = 640;
    int height = 480;
};

struct RefusedCase {
    const char* name;
    std::function<void(Settings&, std::unique_ptr<CalibrationData>&, std::unique_ptr<CalibrationData>&)> spoil;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class CalibrationRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CalibrationRefused, ReturnsFalseAndLeavesBothOutputsAlone) {
    Settings settings;
    const SyntheticEye eye{settings.fieldOfView, settings.width, settings.height, {0, 0, 0}, {0.01, 0, 0}};
    auto first = eye.step(300);
    auto second = eye.step(150);
    GetParam().spoil(settings, first, second);

    Values pose;
    Values projection;
    pose.fill(7.0f);
    projection.fill(-7.0f);
    const Values untouchedPose = pose;
    const Values untouchedProjection = projection;
    EXPECT_FALSE(CalibrationCalculcator(settings.fieldOfView, settings.width, settings.height, 189)
                     .calculateEye(first, second, pose, projection));
    EXPECT_EQ(pose, untouchedPose);
    EXPECT_EQ(projection, untouchedProjection);
}

using Record = std::unique_ptr<CalibrationData>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Inputs, CalibrationRefused,
    testing::Values(
        RefusedCase{"NoFirstRecord", [](Settings&, Record& a, Record&) { a.reset(); }},
        RefusedCase{"NoSecondRecord", [](Settings&, Record&, Record& b) { b.reset(); }},
        RefusedCase{"ZeroWidth", [](Settings& s, Record&, Record&) { s.width = 0; }},
        RefusedCase{"NegativeWidth", [](Settings& s, Record&, Record&) { s.width = -640; }},
        RefusedCase{"ZeroHeight", [](Settings& s, Record&, Record&) { s.height = 0; }},
        RefusedCase{"ZeroFieldOfView", [](Settings& s, Record&, Record&) { s.fieldOfView = 0.0f; }},
        RefusedCase{"NegativeFieldOfView", [](Settings& s, Record&, Record&) { s.fieldOfView = -30.0f; }},
        RefusedCase{"StraightAngle", [](Settings& s, Record&, Record&) { s.fieldOfView = 180.0f; }},
        RefusedCase{"FieldOfViewNaN",
                    [](Settings& s, Record&, Record&) { s.fieldOfView = std::numeric_limits<float>::quiet_NaN(); }},
        RefusedCase{"TargetEntryNaN", [](Settings&, Record& a, Record&) { a->targetMatrix[5] = kNaN; }},
        RefusedCase{"TargetEntryInfinite", [](Settings&, Record&, Record& b) { b->targetMatrix[11] = -kInfinity; }},
        // A step begun but never given a pose: every model point divides by 0.
        RefusedCase{"TargetAllZero", [](Settings&, Record&, Record& b) { b->targetMatrix.fill(0.0); }},
        // Finite, but the points it places do not fit in single precision.
        RefusedCase{"TargetBeyondFloat", [](Settings&, Record& a, Record&) { a->targetMatrix[3] = 1e300; }}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- both refinements against Ceres ----

#if defined(OVRIX_HAVE_CERES)

// The pose refinement's residual written for Ceres: screen point minus the virtual camera's
// projection of the turned and moved world point.
struct PoseResidual {
    double u, v;
    std::array<double, 3> world;
    double f, cx, cy;

    template <typename T>
    bool operator()(const T* t, const T* w, T* r) const {
        const T p[3] = {T(world[0]), T(world[1]), T(world[2])};
        T q[3];
        ceres::AngleAxisRotatePoint(w, p, q);
        for (int i = 0; i < 3; ++i) {
            q[i] += t[i];
        }
        r[0] = T(u) - (T(f) * q[0] / q[2] + T(cx));
        r[1] = T(v) - (T(f) * q[1] / q[2] + T(cy));
        return true;
    }
};

// The intrinsics refinement's residual: the eye-frame point moved with the change of the
// intrinsics against the virtual camera's, seen through the changed intrinsics.
struct IntrinsicsResidual {
    double u, v;
    std::array<double, 3> eyePoint;
    double f0, cx0, cy0;

    template <typename T>
    bool operator()(const T* f, const T* cx, const T* cy, const T* s, T* r) const {
        const T x = T(eyePoint[0]) + (T(cx0) - cx[0]) / s[0];
        const T y = T(eyePoint[1]) + (T(cy0) - cy[0]) / s[0];
        const T z = T(eyePoint[2]) + (f[0] - T(f0)) / s[0];
        r[0] = T(u) - (f[0] * x / z + cx[0]);
        r[1] = T(v) - (f[0] * y / z + cy[0]);
        return true;
    }
};

ceres::Solver::Options refinementOptions() {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 100;
    options.initial_trust_region_radius = 1e4;
    options.max_trust_region_radius = 1e15;
    options.min_relative_decrease = 1e-3;
    // Ours allows nonmonotonic steps with at most 0 in a row, that is none; Ceres wants that
    // said as monotonic steps.
    options.use_nonmonotonic_steps = false;
    options.max_num_consecutive_invalid_steps = 5;
    options.gradient_tolerance = 1e-10;
    options.parameter_tolerance = 1e-8;
    options.function_tolerance = 1e-6;
    options.num_threads = 1;
    return options;
}

// A step moved by a small rigid motion in the target's frame: the user's hand not quite still.
void jitter(CalibrationData& step, std::mt19937& random, double metres, double degrees) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const std::array<double, 4> turn = {degrees * unit(random), unit(random), unit(random), unit(random)};
    const test::Matrix3d R = test::rodrigues(degreesAbout(turn[0], turn[1], turn[2], turn[3]));
    const double t[3] = {unit(random) * metres, unit(random) * metres, unit(random) * metres};
    const std::array<double, 16> T = step.targetMatrix;
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            double sum = c == 3 ? T[4 * r + 3] : 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                sum += T[4 * r + k] * (c == 3 ? t[k] : R[k][c]);
            }
            step.targetMatrix[4 * r + c] = sum;
        }
    }
}

// The model points of a step in the tracking camera: the rectangle's corners and centre, one
// unit along the target's z.
std::vector<std::array<double, 3>> worldPoints(const CalibrationData& step) {
    const double model[5][2] = {{-0.5, -0.375}, {0.5, -0.375}, {0.5, 0.375}, {-0.5, 0.375}, {0.0, 0.0}};
    std::vector<std::array<double, 3>> points;
    for (const auto& m : model) {
        const double p[4] = {m[0], m[1], 1.0, 1.0};
        std::array<double, 4> q{};
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t c = 0; c < 4; ++c) {
                q[r] += step.targetMatrix[4 * r + c] * p[c];
            }
        }
        points.push_back({q[0] / q[3], q[1] / q[3], q[2] / q[3]});
    }
    return points;
}

// The rectangle of a step on a w x h screen: corners clockwise from the top left, then the centre.
std::vector<std::array<double, 2>> screenPoints(double w, double h, double height) {
    const double width = height / 0.75;
    const double left = 0.5 * (w - width);
    const double top = 0.5 * (h - height);
    return {{left, top}, {left + width, top}, {left + width, top + height}, {left, top + height}, {0.5 * w, 0.5 * h}};
}

struct OracleCase {
    const char* name;
    SyntheticEye eye;
    int firstHeight;
    int secondHeight;
    double jitterMetres;
    double jitterDegrees;
};

void PrintTo(const OracleCase& c, std::ostream* out) { *out << c.name; }

class CalibrationAgainstCeres : public testing::TestWithParam<OracleCase> {};

TEST_P(CalibrationAgainstCeres, BothRefinementsEndWhereCeresEnds) {
    const OracleCase& c = GetParam();
    const SyntheticEye& eye = c.eye;
    std::mt19937 random(5123);
    auto first = eye.step(c.firstHeight);
    auto second = eye.step(c.secondHeight);
    jitter(*first, random, c.jitterMetres, c.jitterDegrees);
    jitter(*second, random, c.jitterMetres, c.jitterDegrees);
    Values pose{};
    Values projection{};
    ASSERT_TRUE(CalibrationCalculcator(eye.fieldOfView, eye.width, eye.height, 0)
                    .calculateEye(first, second, pose, projection));

    // Ceres: the pose from the true eye, then the intrinsics from the virtual camera's.
    const double f0 = eye.virtualFocal();
    const double cx0 = 0.5 * eye.width;
    const double cy0 = 0.5 * eye.height;
    std::vector<std::array<double, 3>> world = worldPoints(*first);
    const auto secondWorld = worldPoints(*second);
    world.insert(world.end(), secondWorld.begin(), secondWorld.end());
    std::vector<std::array<double, 2>> screen = screenPoints(eye.width, eye.height, c.firstHeight);
    const auto secondScreen = screenPoints(eye.width, eye.height, c.secondHeight);
    screen.insert(screen.end(), secondScreen.begin(), secondScreen.end());

    std::array<double, 3> t = eye.translation;
    std::array<double, 3> w = eye.rotation;
    ceres::Problem poseProblem;
    for (std::size_t k = 0; k < world.size(); ++k) {
        poseProblem.AddResidualBlock(new ceres::AutoDiffCostFunction<PoseResidual, 2, 3, 3>(
                                         new PoseResidual{screen[k][0], screen[k][1], world[k], f0, cx0, cy0}),
                                     nullptr, t.data(), w.data());
    }
    ceres::Solver::Summary summary;
    ceres::Solve(refinementOptions(), &poseProblem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    double f = f0;
    double cx = cx0;
    double cy = cy0;
    double s = 1.0;
    ceres::Problem intrinsicsProblem;
    for (std::size_t k = 0; k < world.size(); ++k) {
        std::array<double, 3> eyePoint{};
        ceres::AngleAxisRotatePoint(w.data(), world[k].data(), eyePoint.data());
        for (std::size_t i = 0; i < 3; ++i) {
            eyePoint[i] += t[i];
        }
        intrinsicsProblem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<IntrinsicsResidual, 2, 1, 1, 1, 1>(
                new IntrinsicsResidual{screen[k][0], screen[k][1], eyePoint, f0, cx0, cy0}),
            nullptr, &f, &cx, &cy, &s);
    }
    ceres::Solve(refinementOptions(), &intrinsicsProblem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    // The eye: Ceres' pose, moved as the projection centre moved.
    SyntheticEye reference = eye;
    reference.rotation = w;
    reference.translation = {t[0] + (cx0 - cx) / s, t[1] + (cy0 - cy) / s, t[2] + (f - f0) / s};
    expectNear(pose, reference.eyeMatrix(), 1e-4, "eye");
    expectNear(projection, pinholeProjection(eye.width, eye.height, f, cx, cy), 1e-4, "projection");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CalibrationAgainstCeres,
    testing::Values(
        // The eye's own intrinsics differ from the virtual camera's: no pose fits exactly.
        OracleCase{"OwnIntrinsics",
                   {90.0f, 640, 480, degreesAbout(3.0, 0.3, 1.0, 0.0), {0.03, -0.01, 0.02}, {12, 5, -4}},
                   300,
                   150,
                   0.0,
                   0.0},
        OracleCase{"JitteredSteps",
                   {50.0f, 1280, 720, degreesAbout(-4.0, 1.0, 0.2, 0.5), {-0.03, 0.0, 0.01}},
                   500,
                   260,
                   0.004,
                   0.5},
        OracleCase{"NearAndFar",
                   {70.0f, 960, 540, degreesAbout(2.0, 0.0, 1.0, 1.0), {0.032, 0.01, 0.0}, {-8, 0, 3}},
                   480,
                   90,
                   0.003,
                   0.3}),
    [](const testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

#else

TEST(CalibrationAgainstCeres, BothRefinementsEndWhereCeresEnds) {
    GTEST_SKIP() << "Ceres cross-check skipped: libceres-dev is not installed";
}

#endif

// ---- EPnP as the calibration calls it ----

TEST(CalibrationCalculcator, SolveEPnPIsOneDirectEstimateInEPnPsLayout) {
    const test::PnpScene scene = test::makePnpScene(10, 51);
    CalibrationCalculcatorInternal::CameraMatrix K;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            K(r, c) = scene.K(r, c);
        }
    }
    Matrix4 pose;
    CalibrationCalculcatorInternal::solveEPnP(K, scene.points3D, scene.points2D, pose);
    const double* stored = pose.get_data_ptr();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_NEAR(stored[4 * row + column], scene.R(row, column), 1e-4) << "R(" << row << ", " << column << ")";
        }
        EXPECT_NEAR(stored[12 + row], scene.translation[row], 1e-3) << "t" << row;
    }
}

}  // namespace
}  // namespace keldra
