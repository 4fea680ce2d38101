#include "engine/geometry/CalibrationCalculcatorInternal.h"

#include "engine/geometry/CalibrationData.h"
#include "engine/optimization/CostFunctionWithAutoDiff.h"
#include "engine/optimization/MatrixAdapter.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/Options.h"
#include "engine/optimization/ReprojectionErrorIntrinsicsTinyOstrum.h"
#include "engine/optimization/ReprojectionErrorPoseTinyOstrum.h"
#include "engine/optimization/Rotation.h"
#include "engine/optimization/Summary.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace keldra {

namespace {

using Matrix4 = CalibrationCalculcatorInternal::Matrix4;
using Vector4 = TooN::Vector<4, double>;
using PoseTerm = CostFunctionWithAutoDiff<ReprojectionErrorPoseTinyOstrum, 2, 3, 3>;
using IntrinsicsTerm = CostFunctionWithAutoDiff<ReprojectionErrorIntrinsicsTinyOstrum, 2, 1, 1, 1, 1>;

constexpr double kPi = 3.14159265358979323846;
constexpr int kDefaultTargetHeight = 189;
// The rectangle drawn on the screen is 4 : 3, its height three quarters of its width.
constexpr double kAspect = 0.75;
constexpr double kNear = 0.05;
constexpr double kFar = 5000.0;

// The calibration rectangle in the target's frame, 1.0 wide and 0.75 high with y along screen
// y: its corners clockwise on the screen from the top left, then its centre.
const std::array<Vector4, 5> kModelPoints = {
    TooN::makeVector(-0.5, -0.375, 0.0, 1.0), TooN::makeVector(0.5, -0.375, 0.0, 1.0),
    TooN::makeVector(0.5, 0.375, 0.0, 1.0), TooN::makeVector(-0.5, 0.375, 0.0, 1.0),
    TooN::makeVector(0.0, 0.0, 0.0, 1.0)};

bool allFinite(const double* values, std::size_t count) {
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

Matrix4 translation(double x, double y, double z) {
    Matrix4 m = TooN::Identity;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// The record's target pose (stored row by row), moved one unit along the target's own z axis.
Matrix4 shiftedTarget(const CalibrationData& step) {
    Matrix4 target;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            target(r, c) = step.targetMatrix[static_cast<std::size_t>(4 * r + c)];
        }
    }
    return target * translation(0.0, 0.0, 1.0);
}

// The same settings for both refinements: plain Levenberg-Marquardt on the dense solver.
Options refinementOptions() {
    Options options;
    options.minimizerType = 0;
    options.linearSolverType = 0;
    options.maxIterations = 100;
    options.initialRadius = 1e4f;
    options.maxRadius = 1e15f;
    options.minRelativeDecrease = 1e-3f;
    options.smoothRadiusUpdate = true;
    options.acceptByStepQuality = true;
    options.useReferenceQuality = true;
    options.maxNonmonotonicSteps = 0;
    options.maxInvalidSteps = 5;
    options.gradientTolerance = 1e-10f;
    options.parameterTolerance = 1e-8f;
    options.minStepNorm = 1e-12f;
    options.minCost = 1.1920929e-7f;
    options.functionTolerance = 1e-6f;
    options.verbose = false;
    return options;
}

template <typename Term, typename Functor>
void addTerm(OptimizationProblem& problem, std::unique_ptr<Functor> functor, const std::vector<float*>& blocks,
             const std::vector<std::int32_t>& sizes) {
    auto term = std::make_unique<Term>(std::move(functor));
    if (problem.addCostFunction(term.get(), blocks, sizes)) {
        term.release();  // the problem owns it now
    }
}

// Leaves the blocks where the minimiser leaves them, converged or not; a problem the minimiser
// cannot start on keeps its starting values.
void minimize(OptimizationProblem& problem) {
    const Options options = refinementOptions();
    const std::unique_ptr<Minimizer> minimizer = Minimizer::create(options, problem.parameterCount);
    Summary summary;
    summary.iterations = 0;
    minimizer->minimize(problem, options, summary);
}

void toFloats(const Vector4& point, float (&out)[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<float>(point[i]);
    }
}

// Storage order of a column-major matrix, narrowed to floats; false when a value does not fit.
bool narrow(const Matrix4& m, std::array<float, 16>& out) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const float value = static_cast<float>(m(r, c));
            if (!std::isfinite(value)) {
                return false;
            }
            out[static_cast<std::size_t>(4 * c + r)] = value;
        }
    }
    return true;
}

}  // namespace

CalibrationCalculcatorInternal::CalibrationCalculcatorInternal(float fieldOfView, int width, int height, int targetSize)
    : _fieldOfView(fieldOfView), _width(width), _height(height), _targetSize(targetSize) {}

CalibrationCalculcatorInternal::~CalibrationCalculcatorInternal() = default;

bool CalibrationCalculcatorInternal::settingsUsable() const {
    return _width >= 1 && _height >= 1 && _fieldOfView > 0.0f && _fieldOfView < 180.0f;
}

double CalibrationCalculcatorInternal::rectangleHeight(const CalibrationData& step) const {
    if (step.targetHeight >= 1) {
        return step.targetHeight;
    }
    return _targetSize >= 1 ? _targetSize : kDefaultTargetHeight;
}

bool CalibrationCalculcatorInternal::calculateEye(const std::unique_ptr<CalibrationData>& first,
                                                  const std::unique_ptr<CalibrationData>& second,
                                                  std::array<float, 16>& eyePose,
                                                  std::array<float, 16>& projection) const {
    if (!first || !second || !settingsUsable() || !allFinite(first->targetMatrix.data(), 16) ||
        !allFinite(second->targetMatrix.data(), 16)) {
        return false;
    }
    const double W = _width;
    const double H = _height;

    // The virtual camera. The squares are summed in 64 bits: screens of tens of thousands of
    // pixels overflow 32.
    const std::int64_t w = _width;
    const std::int64_t h = _height;
    const double f0 = 0.5 * std::sqrt(static_cast<double>(w * w + h * h)) /
                      std::tan(static_cast<double>(_fieldOfView) * 0.5 * kPi / 180.0);
    const double cx0 = W * 0.5;
    const double cy0 = H * 0.5;
    CameraMatrix K = TooN::Zeros;
    K(0, 0) = f0;
    K(0, 2) = cx0;
    K(1, 1) = f0;
    K(1, 2) = cy0;
    K(2, 2) = 1.0;

    // Five correspondences per step: the shifted target's model points and the rectangle of the
    // step, centred on the screen.
    const std::array<Matrix4, 2> targets = {shiftedTarget(*first), shiftedTarget(*second)};
    const std::array<double, 2> heights = {rectangleHeight(*first), rectangleHeight(*second)};
    std::vector<EfficientPnP::Point3> worldPoints;
    std::vector<EfficientPnP::Point2> screenPoints;
    for (std::size_t s = 0; s < 2; ++s) {
        for (const Vector4& model : kModelPoints) {
            const Vector4 p = targets[s] * model;
            const EfficientPnP::Point3 world = TooN::makeVector(
                static_cast<float>(p[0] / p[3]), static_cast<float>(p[1] / p[3]), static_cast<float>(p[2] / p[3]));
            if (!std::isfinite(world[0]) || !std::isfinite(world[1]) || !std::isfinite(world[2])) {
                return false;  // a singular or huge target matrix: no pose can come of it
            }
            worldPoints.push_back(world);
        }
        const double rectangleWidth = heights[s] / kAspect;
        const double left = (W - rectangleWidth) * 0.5;
        const double top = (H - heights[s]) * 0.5;
        const double right = left + rectangleWidth;
        const double bottom = top + heights[s];
        for (const auto& [x, y] : {std::pair{left, top}, std::pair{right, top}, std::pair{right, bottom},
                                   std::pair{left, bottom}, std::pair{W * 0.5, H * 0.5}}) {
            screenPoints.push_back(TooN::makeVector(static_cast<float>(x), static_cast<float>(y)));
        }
    }

    Matrix4 ME;
    solveEPnP(K, worldPoints, screenPoints, ME);

    // The model points in the frame of EPnP's matrix read as it is stored: its rotation block is
    // the transpose of the EPnP rotation, which the pose refinement below turns into the right
    // one (the refined matrix is a rotation taking that block to the true one).
    std::vector<Vector4> eyePoints;
    for (std::size_t s = 0; s < 2; ++s) {
        const Matrix4 toEye = ME * targets[s];
        for (const Vector4& model : kModelPoints) {
            eyePoints.push_back(toEye * model);
        }
    }

    // Pose refinement over a translation t and an angle-axis rotation.
    const float intrinsics[3] = {static_cast<float>(f0), static_cast<float>(cx0), static_cast<float>(cy0)};
    float t[3] = {0.0f, 0.0f, 0.0f};
    float omega[3] = {0.0f, 0.0f, 0.0f};
    {
        OptimizationProblem problem;
        for (std::size_t k = 0; k < eyePoints.size(); ++k) {
            float point[4];
            toFloats(eyePoints[k], point);
            const float observation[2] = {screenPoints[k][0], screenPoints[k][1]};
            addTerm<PoseTerm>(problem,
                              std::make_unique<ReprojectionErrorPoseTinyOstrum>(intrinsics, observation, point),
                              {t, omega}, {3, 3});
        }
        minimize(problem);
    }
    Matrix4 C = TooN::Identity;
    const double omegaD[3] = {omega[0], omega[1], omega[2]};
    AngleAxisToRotationMatrix(omegaD, MatrixAdapter<double, 1, 4>(C.get_data_ptr()));
    for (int i = 0; i < 3; ++i) {
        C(i, 3) = t[i];
    }
    const Matrix4 M1 = C * ME;
    for (Vector4& point : eyePoints) {
        point = C * point;
    }

    // Intrinsics refinement: focal length, principal point and the scale between pixels and the
    // units of the target, which turns a change of the intrinsics into a move of the eye.
    float f = static_cast<float>(f0);
    float cx = static_cast<float>(cx0);
    float cy = static_cast<float>(cy0);
    float scale = 1.0f;
    {
        OptimizationProblem problem;
        for (std::size_t k = 0; k < eyePoints.size(); ++k) {
            float point[4];
            toFloats(eyePoints[k], point);
            const float observation[2] = {screenPoints[k][0], screenPoints[k][1]};
            addTerm<IntrinsicsTerm>(
                problem, std::make_unique<ReprojectionErrorIntrinsicsTinyOstrum>(intrinsics, observation, point),
                {&f, &cx, &cy, &scale}, {1, 1, 1, 1});
        }
        minimize(problem);
    }

    // The eye moves as the refined projection centre did against the virtual camera's.
    const Matrix4 fromReference = translation(cx0 / scale, cy0 / scale, -f0 / scale);
    const Matrix4 toRefined = translation(-cx / scale, -cy / scale, f / scale);
    const Matrix4 eye = toRefined * fromReference * M1;
    Matrix4 P = TooN::Zeros;
    calculateProjection(W, H, cx, cy, f, P);

    std::array<float, 16> eyeValues{};
    std::array<float, 16> projectionValues{};
    if (!narrow(eye, eyeValues) || !narrow(P, projectionValues)) {
        return false;
    }
    eyePose = eyeValues;
    projection = projectionValues;
    return true;
}

void CalibrationCalculcatorInternal::solveEPnP(const CameraMatrix& cameraMatrix,
                                               const std::vector<EfficientPnP::Point3>& worldPoints,
                                               const std::vector<EfficientPnP::Point2>& screenPoints, Matrix4& pose) {
    EfficientPnP::Matrix3 K;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            K(r, c) = static_cast<float>(cameraMatrix(r, c));
        }
    }
    const std::vector<float> weights(worldPoints.size(), 0.1f);
    EfficientPnP estimator(K, worldPoints, screenPoints, weights);
    // Every correspondence is required and makes the one sample; computePose draws nothing.
    const int n = static_cast<int>(worldPoints.size());
    estimator.setRansacParameters(1.0f, n, 3000, n, 0.4f, 5.991f, false, false);
    estimator.computePose(pose);
}

void CalibrationCalculcatorInternal::calculateProjection(double width, double height, double centerX, double centerY,
                                                         double focal, Matrix4& projection) {
    // The screen's corners on the plane at distance 1.
    const std::array<double, 2> xs = {-centerX / focal, (width - centerX) / focal};
    const std::array<double, 2> ys = {-centerY / focal, (height - centerY) / focal};
    const double xmin = std::min(xs[0], xs[1]);
    const double xmax = std::max(xs[0], xs[1]);
    const double ymin = std::min(ys[0], ys[1]);
    const double ymax = std::max(ys[0], ys[1]);

    projection(0, 0) = 2.0 * kNear / (kNear * xmax - kNear * xmin);
    projection(0, 2) = (kNear * xmax + kNear * xmin) / (kNear * xmax - kNear * xmin);
    projection(1, 1) = 2.0 * kNear / (kNear * ymin - kNear * ymax);
    projection(1, 2) = (kNear * ymax + kNear * ymin) / (kNear * ymin - kNear * ymax);
    projection(2, 2) = (kFar + kNear) / (kFar - kNear);
    projection(2, 3) = -2.0 * kFar * kNear / (kFar - kNear);
    projection(3, 2) = 1.0;
}

}  // namespace keldra
