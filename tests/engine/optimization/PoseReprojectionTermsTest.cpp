/*
 * Checks the pose-only and bundle reprojection terms against a double-precision camera model
 * written out here from the lens formulas. The reference rotates and translates the world point,
 * divides by depth, distorts, applies focal lengths and principal point, subtracts the measurement
 * and scales; central differences of it give the expected 2x6 pose and 2x3 point Jacobians.
 * makeSetup fills a View from one lens, pose, scale pair and image point, and the setUp helpers
 * point a term at that View's data, so the View must outlive every evaluation. Later tests cover
 * which outputs get written, where the rotation is read from, terms that were never set up, and
 * row placement in a Schur-ordered Jacobian.
 */
#include "engine/camera/CameraModel.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "engine/optimization/ReprojectionError3DWithPoints.h"
#include "engine/optimization/Rotation.h"
#include "tests/engine/support/ReferenceRotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Camera = CameraModel_<float>;
using Vec3 = std::array<double, 3>;
using Mat3 = test::Matrix3d;
using test::rodrigues;

// ---- Reference model in double, written from the lens formulas independently of the terms ----

Mat3 multiply(const Mat3& a, const Mat3& b) {
    // Value-initialised to zero so the triple loop can accumulate straight into it.
    Mat3 c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int m = 0; m < 3; ++m) {
                c[i][j] += a[i][m] * b[m][j];
            }
        }
    }
    return c;
}

// One table entry: a trace name, the distortion model, and the parameter list handed unchanged to
// both the camera and the reference.
struct Lens {
    const char* name;
    DistortionMode mode;
    std::vector<float> params;  // fx, fy, cx, cy, coefficients
};

// Normalised to distorted normalised coordinates.
void distortReference(const Lens& lens, double x, double y, double& xd, double& yd) {
    // Distortion coefficient i sits after the four intrinsics; indices past the list read 0, so
    // the plain lens has no coefficients and the arctangent lens reads only k(0).
    const auto k = [&lens](std::size_t i) { return i + 4 < lens.params.size() ? double(lens.params[i + 4]) : 0.0; };
    const double r2 = x * x + y * y;
    const double r = std::sqrt(r2);
    switch (lens.mode) {
        // Both this branch and the arctangent one divide by r, so only off-axis points are valid;
        // every entry in kImagePoints has r > 0.
        case DistortionMode::Equidistant: {
            const double theta = std::atan(r);
            const double t2 = theta * theta;
            // thetaD = theta (1 + k0 theta^2 + k1 theta^4 + k2 theta^6 + k3 theta^8); scaling (x,
            // y) by thetaD / r keeps its direction and changes only its length.
            const double thetaD = theta * (1 + k(0) * t2 + k(1) * t2 * t2 + k(2) * t2 * t2 * t2 + k(3) * t2 * t2 * t2 * t2);
            xd = thetaD / r * x;
            yd = thetaD / r * y;
            return;
        }
        case DistortionMode::RadialTangential: {
            // Radial factor 1 + k0 r^2 + k1 r^4; k2 and k3 are the tangential pair, each entering
            // x and y crosswise, which is what couples the two axes.
            const double radial = 1 + k(0) * r2 + k(1) * r2 * r2;
            xd = x * radial + 2 * k(2) * x * y + k(3) * (r2 + 2 * x * x);
            yd = y * radial + 2 * k(3) * x * y + k(2) * (r2 + 2 * y * y);
            return;
        }
        case DistortionMode::Atan: {
            // Also divides by k(0). Near the axis the factor tends to 2 tan(k0/2) / k0; with k0 =
            // 0.92 that is about 2 * 0.4954 / 0.92, roughly 1.077.
            const double factor = std::atan(2 * r * std::tan(k(0) / 2)) / (k(0) * r);
            xd = factor * x;
            yd = factor * y;
            return;
        }
        // Every other mode, None included, leaves the coordinates undistorted.
        default:
            xd = x;
            yd = y;
            return;
    }
}

// Double copy of the scale and measurement, read only by the reference.
struct Observation {
    double scale[2];
    double measurement[2];
};

// Residual per axis is (f * distorted + c - measurement) * scale. Example: fx = 520, xd = 0.2, cx
// = 331.5 and u = 430 give (104 + 331.5 - 430) * 1 = 5.5.
std::array<double, 2> residualReference(const Lens& lens, const Observation& o, const Mat3& R, const Vec3& t,
                                        const Vec3& X) {
    Vec3 p;
    for (int i = 0; i < 3; ++i) {
        p[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
    }
    double xd;
    double yd;
    distortReference(lens, p[0] / p[2], p[1] / p[2], xd, yd);
    const std::vector<float>& k = lens.params;
    // k[0..3] are fx, fy, cx, cy in the order the Lens table lists them.
    return {(k[0] * xd + k[2] - o.measurement[0]) * o.scale[0], (k[1] * yd + k[3] - o.measurement[1]) * o.scale[1]};
}

// Central differences in double: 2 x 6 by (translation, rotation step from the left) and 2 x 3
// by the point.
void referenceJacobians(const Lens& lens, const Observation& o, const Mat3& R, const Vec3& t, const Vec3& X,
                        double pose[2][6], double point[2][3]) {
    // Step in double; the central-difference truncation error goes as h^2, far below the float
    // tolerances used later.
    const double h = 1e-6;
    for (int i = 0; i < 3; ++i) {
        Vec3 plus = t;
        Vec3 minus = t;
        plus[i] += h;
        minus[i] -= h;
        const auto rp = residualReference(lens, o, R, plus, X);
        const auto rm = residualReference(lens, o, R, minus, X);
        Vec3 step{0, 0, 0};
        step[i] = h;
        // The rotation is perturbed from the left, rodrigues(step) * R, so pose columns 3-5 are
        // derivatives with respect to a small rotation applied before R, not with respect to the
        // angle-axis values.
        const auto rRp = residualReference(lens, o, multiply(rodrigues(step), R), t, X);
        step[i] = -h;
        const auto rRm = residualReference(lens, o, multiply(rodrigues(step), R), t, X);
        Vec3 xPlus = X;
        Vec3 xMinus = X;
        xPlus[i] += h;
        xMinus[i] -= h;
        const auto rXp = residualReference(lens, o, R, t, xPlus);
        const auto rXm = residualReference(lens, o, R, t, xMinus);
        // Pose columns 0-2 are translation and 3-5 rotation, the order the pose block packs them.
        for (int k = 0; k < 2; ++k) {
            pose[k][i] = (rp[k] - rm[k]) / (2 * h);
            pose[k][3 + i] = (rRp[k] - rRm[k]) / (2 * h);
            point[k][i] = (rXp[k] - rXm[k]) / (2 * h);
        }
    }
}

// ---- The table ----

// Every lens with unequal focal lengths, so that a derivative mixing the two axes' factors shows;
// the radial-tangential lens couples x and y strongly. One lens with equal scales besides.
const Lens kLenses[] = {
    {"none", DistortionMode::None, {520.0f, 440.0f, 331.5f, 236.25f}},
    {"equidistant", DistortionMode::Equidistant, {520.0f, 440.0f, 331.5f, 236.25f, 0.04f, -0.01f, 0.003f, -0.0005f}},
    {"radial-tangential", DistortionMode::RadialTangential,
     {520.0f, 440.0f, 331.5f, 236.25f, -0.25f, 0.06f, 0.012f, -0.009f}},
    {"radial-tangential, equal focal lengths", DistortionMode::RadialTangential,
     {500.0f, 500.0f, 320.0f, 240.0f, -0.25f, 0.06f, 0.012f, -0.009f}},
    {"arctangent", DistortionMode::Atan, {520.0f, 440.0f, 331.5f, 236.25f, 0.92f}},
};

// Translation t and angle-axis vector w; the "near a half turn" entry has |w| = sqrt(9.05), about
// 3.008 rad.
struct PoseCase {
    const char* name;
    float t[3];
    float w[3];
};

const PoseCase kPoses[] = {
    {"identity", {0, 0, 0}, {0, 0, 0}},
    {"general", {0.3f, -0.2f, 0.5f}, {0.3f, -0.9f, 0.4f}},
    {"near a half turn", {-0.4f, 0.1f, 1.5f}, {0.1f, 3.0f, -0.2f}},
};

// Scales as pyramid levels give them, and an unequal pair.
const float kScales[][2] = {{1.0f, 1.0f}, {0.5f, 0.25f}};

// Camera-frame normalised positions and depths (inside |r| < 0.75, off the axis so the
// arctangent lens uses its exact Jacobian).
const float kImagePoints[][3] = {{0.4f, 0.3f, 2.0f}, {-0.55f, 0.12f, 4.5f}, {0.05f, -0.6f, 1.2f}, {0.2f, 0.02f, 8.0f}};

// Everything one observation needs, twice over: float copies the terms read through pointers, and
// double copies (R, t, X, observation) for the reference. rotation is the shared row-major 3x3
// matrix, and pose packs t then w.
struct View {
    Camera camera;
    float rotation[9];
    float pose[6];
    float point[3];
    float scale[2];
    float measurement[2];
    Observation observation;
    Mat3 R;
    Vec3 t;
    Vec3 X;
};

// The world point that lands at the given normalised position and depth under the pose; the
// measurement a few pixels off its projection.
void makeSetup(const Lens& lens, const PoseCase& pose, const float* scale, const float* image, View& s) {
    // A 640 x 480 camera built from the same parameters and mode the reference uses.
    s.camera.setupCameraWithParams(640, 480, lens.params, lens.mode);
    // The float matrix comes from w; R below copies it into double row-major, R[i][j] =
    // rotation[3i + j].
    AngleAxisToRotationMatrix(pose.w, MatrixAdapter<float, 3, 1>(s.rotation));
    for (int i = 0; i < 3; ++i) {
        s.pose[i] = pose.t[i];
        s.pose[3 + i] = pose.w[i];
        s.t[i] = pose.t[i];
        for (int j = 0; j < 3; ++j) {
            s.R[i][j] = s.rotation[3 * i + j];
        }
    }
    // Camera-frame point (x z, y z, z), so dividing by depth gives back the normalised position;
    // {0.4, 0.3, 2.0} becomes (0.8, 0.6, 2.0).
    const double camera[3] = {image[0] * image[2], image[1] * image[2], image[2]};
    for (int i = 0; i < 3; ++i) {
        // R^T (camera - t); R is a rotation up to float rounding.
        double x = 0;
        for (int j = 0; j < 3; ++j) {
            x += s.R[j][i] * (camera[j] - s.t[j]);
        }
        // The point is rounded to float and X copied from the rounded value, so reference and
        // terms see the same point.
        s.point[i] = static_cast<float>(x);
        s.X[i] = s.point[i];
    }
    s.scale[0] = scale[0];
    s.scale[1] = scale[1];
    Camera::Vector2 pixel;
    // The measurement is the camera's projection of the normalised position, moved by +3.5 and
    // -2.25 pixels so the residuals are nonzero.
    s.camera.projectPt(TooN::makeVector(image[0], image[1]), pixel);
    s.measurement[0] = pixel[0] + 3.5f;
    s.measurement[1] = pixel[1] - 2.25f;
    s.observation = {{scale[0], scale[1]}, {s.measurement[0], s.measurement[1]}};
}

// Scale and measurement are copied by value, while camera, principal point, focal length and
// rotation are pointers into the View.
void setUpBundleTerm(const View& s, ReprojectionError3DWithPoints& term) {
    term.camera = &s.camera;
    term.scale[0] = s.scale[0];
    term.scale[1] = s.scale[1];
    term.measurement[0] = s.measurement[0];
    term.measurement[1] = s.measurement[1];
    term.principalPoint = &s.camera.projCenter[0];
    term.focalLength = &s.camera.focalLength[0];
    term.rotation = s.rotation;
}

// Scale, measurement and the point are stored as pointers as well; here the point is fixed data,
// not a parameter block.
void setUpPoseTerm(const View& s, ReprojectionError3D2D& term) {
    term.camera = &s.camera;
    term.scale = s.scale;
    term.measurement = s.measurement;
    term.point = s.point;
    term.principalPoint = &s.camera.projCenter[0];
    term.focalLength = &s.camera.focalLength[0];
    term.rotation = s.rotation;
}

// 5 lenses x 3 poses x 2 scale pairs x 4 image points, 120 cases.
TEST(PoseReprojectionTerms, JacobiansMatchCentralDifferencesInDouble) {
    for (const Lens& lens : kLenses) {
        for (const PoseCase& pose : kPoses) {
            for (const auto& scale : kScales) {
                for (const auto& image : kImagePoints) {
                    SCOPED_TRACE(std::string(lens.name) + ", pose " + pose.name + ", scale " + std::to_string(scale[1]) +
                                 ", image point " + std::to_string(image[0]) + " " + std::to_string(image[1]));
                    View s;
                    makeSetup(lens, pose, scale, image, s);

                    const auto expectedResidual = residualReference(lens, s.observation, s.R, s.t, s.X);
                    double expectedPose[2][6];
                    double expectedPoint[2][3];
                    referenceJacobians(lens, s.observation, s.R, s.t, s.X, expectedPose, expectedPoint);

                    ReprojectionError3DWithPoints bundle;
                    setUpBundleTerm(s, bundle);
                    float residuals[2];
                    float poseRows[2][6];
                    float pointRows[2][3];
                    // Row pointers are block-major: the pose block's two rows, then the point
                    // block's two rows.
                    float* rows[4] = {poseRows[0], poseRows[1], pointRows[0], pointRows[1]};
                    // The pose-only term gets the same blocks array but only two row pointers,
                    // both for the pose.
                    const float* blocks[2] = {s.pose, s.point};
                    ASSERT_TRUE(bundle.EvaluateCostFunction(blocks, residuals, rows));

                    ReprojectionError3D2D single;
                    setUpPoseTerm(s, single);
                    float singleResiduals[2];
                    float singleRows[2][6];
                    float* singleRowPointers[2] = {singleRows[0], singleRows[1]};
                    ASSERT_TRUE(single.EvaluateCostFunction(blocks, singleResiduals, singleRowPointers));

                    for (int k = 0; k < 2; ++k) {
                        // Float evaluation of a pixel-sized value: a few thousandths of a pixel.
                        EXPECT_NEAR(residuals[k], expectedResidual[k], 2e-3 + 1e-5 * std::abs(expectedResidual[k]));
                        // The pose-only term must match the bundle term exactly, residuals and
                        // pose rows alike.
                        EXPECT_EQ(singleResiduals[k], residuals[k]);
                        double largest = 0;
                        for (double v : expectedPose[k]) {
                            largest = std::max(largest, std::abs(v));
                        }
                        // Relative to the largest pose entry of that row: a largest entry of 500
                        // allows 0.1. The same bound is applied to the point row.
                        const double tolerance = 2e-4 * largest;
                        for (int i = 0; i < 6; ++i) {
                            EXPECT_NEAR(poseRows[k][i], expectedPose[k][i], tolerance) << "row " << k << " pose " << i;
                            EXPECT_EQ(singleRows[k][i], poseRows[k][i]);
                        }
                        for (int i = 0; i < 3; ++i) {
                            EXPECT_NEAR(pointRows[k][i], expectedPoint[k][i], tolerance)
                                << "row " << k << " point " << i;
                        }
                    }
                }
            }
        }
    }
}

// The Jacobian entries as the first row of a bundle term, with sentinels elsewhere.
struct Rows {
    std::array<float, 6> pose[2];
    std::array<float, 3> point[2];

    // -777 marks an entry no evaluation wrote.
    Rows() {
        for (auto& row : pose) {
            row.fill(-777.0f);
        }
        for (auto& row : point) {
            row.fill(-777.0f);
        }
    }
};

// One full evaluation gives the reference outputs; each case then asks for a subset and expects
// the asked parts to match exactly and the rest to keep the sentinel.
TEST(PoseReprojectionTerms, WriteWhatIsAskedForAndSkipHeldBlocks) {
    View s;
    makeSetup(kLenses[2], kPoses[1], kScales[0], kImagePoints[0], s);
    ReprojectionError3DWithPoints term;
    setUpBundleTerm(s, term);
    const float* blocks[2] = {s.pose, s.point};

    Rows full;
    float residuals[2];
    float* fullRows[4] = {full.pose[0].data(), full.pose[1].data(), full.point[0].data(), full.point[1].data()};
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, residuals, fullRows));

    struct Case {
        const char* name;
        bool residuals;
        bool pose;
        bool point;
    };
    const Case cases[] = {
        {"derivatives without residuals", false, true, true},
        {"residuals only", true, false, false},
        {"held pose", true, false, true},
        {"held point", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        float written[2] = {-777.0f, -777.0f};
        // A held block's first row pointer is null; its second is never looked at.
        float* pointers[4] = {c.pose ? rows.pose[0].data() : nullptr, rows.pose[1].data(),
                              c.point ? rows.point[0].data() : nullptr, rows.point[1].data()};
        // When no block wants rows the whole rows argument is null, not an array of nulls.
        const bool anyRows = c.pose || c.point;
        ASSERT_TRUE(term.EvaluateCostFunction(blocks, c.residuals ? written : nullptr, anyRows ? pointers : nullptr));
        for (int k = 0; k < 2; ++k) {
            // Outputs not asked for keep the sentinel; asked-for ones must equal the full
            // evaluation bit for bit.
            EXPECT_EQ(written[k], c.residuals ? residuals[k] : -777.0f);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(rows.pose[k][i], c.pose ? full.pose[k][i] : -777.0f);
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(rows.point[k][i], c.point ? full.point[k][i] : -777.0f);
            }
        }
    }
}

// The terms read the pose's rotation from the shared matrix, never from the block's angle-axis
// values, which only the update rule turns into that matrix.
TEST(PoseReprojectionTerms, TheRotationComesFromTheSharedMatrix) {
    // With the block's first angle-axis value changed but the matrix left alone, the residuals
    // stay the same; once the matrix is rebuilt from the changed vector they move by more than a
    // pixel in total.
    View s;
    makeSetup(kLenses[1], kPoses[1], kScales[0], kImagePoints[1], s);
    ReprojectionError3D2D term;
    setUpPoseTerm(s, term);
    float before[2];
    const float* blocks[1] = {s.pose};
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, before, nullptr));

    // pose[3] is the first angle-axis component, since the block holds t then w.
    s.pose[3] += 0.5f;
    float after[2];
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, after, nullptr));
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);

    // kPoses[1].w with 0.5 added to the first component, the same vector now in s.pose[3..5].
    const float w[3] = {0.3f + 0.5f, -0.9f, 0.4f};
    AngleAxisToRotationMatrix(w, MatrixAdapter<float, 3, 1>(s.rotation));
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, after, nullptr));
    EXPECT_GT(std::abs(after[0] - before[0]) + std::abs(after[1] - before[1]), 1.0f);
}

// A pool term is default-constructed and pointed at its data later; until then it must not
// read through its null pointers.
TEST(PoseReprojectionTerms, ATermThatIsNotSetUpDoesNotEvaluate) {
    // Defaults of a default-constructed pose-only term: two residuals, weight 1, no loss, null
    // camera and rotation.
    ReprojectionError3D2D single;
    EXPECT_EQ(single.residualCount, 2);
    EXPECT_EQ(single.weight, 1.0f);
    EXPECT_EQ(single.lossType, EstimatorType::NoLoss);
    EXPECT_EQ(single.lossScale, 0.0f);
    EXPECT_EQ(single.lossScaleSquared, 0.0f);
    EXPECT_EQ(single.camera, nullptr);
    EXPECT_EQ(single.rotation, nullptr);
    ReprojectionError3DWithPoints bundle;
    EXPECT_EQ(bundle.residualCount, 2);
    EXPECT_EQ(bundle.weight, 1.0f);

    const float pose[6] = {0, 0, 0, 0, 0, 0};
    const float point[3] = {0, 0, 2};
    const float* blocks[2] = {pose, point};
    float residuals[2] = {-777.0f, -777.0f};
    // Only row[0] is -777 (the rest are zero) and only row[0] is checked; every row pointer aims
    // at this one buffer.
    float row[6] = {-777.0f};
    float* rows[4] = {row, row, row, row};
    EXPECT_FALSE(single.EvaluateCostFunction(blocks, residuals, rows));
    EXPECT_FALSE(bundle.EvaluateCostFunction(blocks, residuals, rows));

    // Everything but the point (pose-only) or the rotation (bundle) set: still nothing.
    View s;
    makeSetup(kLenses[0], kPoses[0], kScales[0], kImagePoints[0], s);
    setUpPoseTerm(s, single);
    // Fully set up except the point, the pose-only term must still refuse.
    single.point = nullptr;
    EXPECT_FALSE(single.EvaluateCostFunction(blocks, residuals, rows));
    setUpBundleTerm(s, bundle);
    // Likewise the bundle term with only its rotation pointer cleared.
    bundle.rotation = nullptr;
    EXPECT_FALSE(bundle.EvaluateCostFunction(blocks, residuals, rows));
    // After four refused calls neither residuals nor row entries have been written.
    EXPECT_EQ(residuals[0], -777.0f);
    EXPECT_EQ(row[0], -777.0f);
}

// Registered with a problem, the bundle terms write their rows where the Schur layout puts the
// point (eliminated, columns 0-2) and the pose (columns 3-8), a held pose writing none.
TEST(PoseReprojectionTerms, BundleTermsFillTheSchurLayout) {
    // Two views of one world point, taken from view 0; view 1's measurement was not made for that
    // point, which is harmless because rows are compared with the term's own evaluation at the
    // same inputs.
    View views[2];
    makeSetup(kLenses[2], kPoses[1], kScales[0], kImagePoints[0], views[0]);
    makeSetup(kLenses[2], kPoses[2], kScales[1], kImagePoints[0], views[1]);
    float point[3] = {views[0].point[0], views[0].point[1], views[0].point[2]};
    OptimizationProblem problem;
    for (View& view : views) {
        for (int i = 0; i < 3; ++i) {
            view.point[i] = point[i];
        }
        auto* term = new ReprojectionError3DWithPoints;
        setUpBundleTerm(view, *term);
        // Pose block of 6, point block of 3.
        ASSERT_TRUE(problem.addCostFunction(term, {view.pose, point}, {6, 3}));
        ASSERT_TRUE(problem.addParameterToGroup(view.pose, 1));
    }
    ASSERT_TRUE(problem.addParameterToGroup(point, 0));
    // The block is found by its pointer and the second pose marked held.
    problem.parameterBlocks[problem.blockIndexByPointer.at(views[1].pose)]->constant = true;
    ASSERT_TRUE(problem.reorderParameterAndCost());
    JacobianMatrix jacobian;
    JacobianRowPointers rows;
    ASSERT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    // 4 rows for 2 terms of 2 residuals; 9 columns for one point (3) and one free pose (6).
    ASSERT_EQ(jacobian.rows(), 4);
    ASSERT_EQ(jacobian.cols(), 9);

    for (std::size_t k = 0; k < 2; ++k) {
        // Block values are read from the problem's own parameter copy at each term's offsets.
        const float* blocks[2] = {problem.parameters.data() + problem.costBlockOffsets[k][0],
                                  problem.parameters.data() + problem.costBlockOffsets[k][1]};
        ASSERT_TRUE(problem.costFunctions[k]->EvaluateCostFunction(blocks, nullptr, rows[k]));
    }
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto* term = static_cast<const ReprojectionError3DWithPoints*>(problem.costFunctions[k]);
        // Term order after reordering is not assumed; the view is found through the rotation
        // pointer the term holds.
        const View& view = term->rotation == views[0].rotation ? views[0] : views[1];
        const bool held = &view == &views[1];
        Rows expected;
        float* pointers[4] = {expected.pose[0].data(), expected.pose[1].data(), expected.point[0].data(),
                              expected.point[1].data()};
        const float* blocks[2] = {view.pose, point};
        ASSERT_TRUE(term->EvaluateCostFunction(blocks, nullptr, pointers));
        for (int r = 0; r < 2; ++r) {
            // Term k owns rows 2k and 2k + 1.
            const auto row = static_cast<Eigen::Index>(2 * k + static_cast<std::size_t>(r));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(jacobian(row, i), expected.point[r][i]);
            }
            for (int i = 0; i < 6; ++i) {
                // The held pose's entries in columns 3-8 stay zero.
                EXPECT_EQ(jacobian(row, 3 + i), held ? 0.0f : expected.pose[r][i]);
            }
        }
    }
}

}  // namespace
}  // namespace keldra
