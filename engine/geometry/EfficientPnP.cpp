#include "engine/geometry/EfficientPnP.h"

#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/SmallSvd.h"
#include "engine/geometry/SymmetricEigen.h"
#include "engine/rotation/OrthonormalRows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace keldra {

namespace {

// Every scorer of an estimation: one model per sample, squared residuals, and the base
// log-probability -3.23 as the single-precision value it was given in.
constexpr int kModelsPerSample = 1;
constexpr int kErrorExponent = 2;
constexpr double kLogAlpha0 = static_cast<double>(-3.23f);
// EPnP expresses the points in four control points: fewer correspondences fix no pose.
constexpr int kMinPnpSample = 4;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The six control-point pairs, in the order of the rows of L and of rho; the first, second and
// fourth are the pairs of the three control points of a plane.
constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
constexpr int kPlanarPairs[3] = {0, 1, 3};

// A working set whose spread across its best-fitting plane is at most this share of its
// largest spread is solved as a planar one. Points on a plane, turned into any world frame, keep
// a spread of single-precision rounding (around 1e-7) across it, far below; the general
// solution's fourth control point then lies within rounding of the first, and the rounding
// decides its barycentric coordinate.
constexpr float kPlanarSpread = 1e-3f;

// Up to this share the plane's three control points are tried beside the general four, and the
// smaller reprojection error decides: in single precision the general solution loses accuracy
// on thin sets long before they are planar (one pose in ten over 10 degrees off at a thousandth).
// Above it the extra solve would cost random samples more than it gains them.
constexpr float kThinSpread = 0.03f;

// Singular values at or below this share of the largest count as zero in a planar
// Gauss-Newton step: a direction the distances do not pin down is left where it is.
constexpr float kPlanarStepCutoff = 1e-6f;

// Householder least squares A x = b (6 x 4, no pivoting) on `Lanes` independent systems at
// once, lane l of every array holding system l: each lane's arithmetic is that of a solve on
// its own, and side by side the processor overlaps the lanes' long division and root chains.
// A and b are overwritten; a lane whose column is zero from the diagonal down when its turn
// comes is not solved, its x left untouched.
template <int Lanes>
void householderSolve(float (&A)[6][4][Lanes], float (&b)[6][Lanes], float (&x)[4][Lanes], bool (&solved)[Lanes]) {
    constexpr int rows = 6;
    constexpr int columns = 4;
    float d[columns][Lanes];
    float e[columns][Lanes];
    for (int l = 0; l < Lanes; ++l) {
        solved[l] = true;
    }
    for (int k = 0; k < columns; ++k) {
        float eta[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            eta[l] = 0.0f;
        }
        for (int i = k; i < rows; ++i) {
            for (int l = 0; l < Lanes; ++l) {
                eta[l] = std::max(eta[l], std::fabs(A[i][k][l]));
            }
        }
        for (int l = 0; l < Lanes; ++l) {
            // The lane's result is discarded; a unit scale keeps its arithmetic going.
            if (eta[l] == 0.0f) {
                solved[l] = false;
                eta[l] = 1.0f;
            }
        }
        float sum[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            sum[l] = 0.0f;
        }
        for (int i = k; i < rows; ++i) {
            for (int l = 0; l < Lanes; ++l) {
                A[i][k][l] /= eta[l];
                sum[l] += A[i][k][l] * A[i][k][l];
            }
        }
        for (int l = 0; l < Lanes; ++l) {
            float sigma = std::sqrt(sum[l]);
            if (A[k][k][l] < 0.0f) {
                sigma = -sigma;
            }
            A[k][k][l] += sigma;
            d[k][l] = sigma * A[k][k][l];
            e[k][l] = -eta[l] * sigma;
        }
        for (int j = k + 1; j < columns; ++j) {
            float dotp[Lanes];
            for (int l = 0; l < Lanes; ++l) {
                dotp[l] = 0.0f;
            }
            for (int i = k; i < rows; ++i) {
                for (int l = 0; l < Lanes; ++l) {
                    dotp[l] += A[i][k][l] * A[i][j][l];
                }
            }
            float tau[Lanes];
            for (int l = 0; l < Lanes; ++l) {
                tau[l] = dotp[l] / d[k][l];
            }
            for (int i = k; i < rows; ++i) {
                for (int l = 0; l < Lanes; ++l) {
                    A[i][j][l] -= tau[l] * A[i][k][l];
                }
            }
        }
    }

    for (int j = 0; j < columns; ++j) {
        float dotp[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            dotp[l] = 0.0f;
        }
        for (int i = j; i < rows; ++i) {
            for (int l = 0; l < Lanes; ++l) {
                dotp[l] += A[i][j][l] * b[i][l];
            }
        }
        float tau[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            tau[l] = dotp[l] / d[j][l];
        }
        for (int i = j; i < rows; ++i) {
            for (int l = 0; l < Lanes; ++l) {
                b[i][l] -= tau[l] * A[i][j][l];
            }
        }
    }

    float solution[columns][Lanes];
    for (int l = 0; l < Lanes; ++l) {
        solution[columns - 1][l] = b[columns - 1][l] / e[columns - 1][l];
    }
    for (int i = columns - 2; i >= 0; --i) {
        for (int l = 0; l < Lanes; ++l) {
            float total = 0.0f;
            for (int j = i + 1; j < columns; ++j) {
                total += A[i][j][l] * solution[j][l];
            }
            solution[i][l] = (b[i][l] - total) / e[i][l];
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        if (solved[l]) {
            for (int k = 0; k < columns; ++k) {
                x[k][l] = solution[k][l];
            }
        }
    }
}

// The squared reprojection distance and the depth of each of n points under (R, t), the
// points as five columns of n values (x, y, z, u, v), the camera as (fu, fv, uc, vc); a loop
// without branches and, its outputs apart from its inputs, one the compiler vectorises. A point
// at zero depth gets a distance that is not a number.
void squaredDistances(const float* __restrict columns, std::size_t n, const EfficientPnP::Rotation& R,
                      const EfficientPnP::Translation& t, const std::array<float, 4>& camera,
                      float* __restrict out, float* __restrict depth) {
    const float* x = columns;
    const float* y = x + n;
    const float* z = y + n;
    const float* u = z + n;
    const float* v = u + n;
    const float r00 = R[0][0], r01 = R[0][1], r02 = R[0][2], t0 = t[0];
    const float r10 = R[1][0], r11 = R[1][1], r12 = R[1][2], t1 = t[1];
    const float r20 = R[2][0], r21 = R[2][1], r22 = R[2][2], t2 = t[2];
    const float fu = camera[0], fv = camera[1], cu = camera[2], cv = camera[3];
    for (std::size_t i = 0; i < n; ++i) {
        const float xc = r00 * x[i] + r01 * y[i] + r02 * z[i] + t0;
        const float yc = r10 * x[i] + r11 * y[i] + r12 * z[i] + t1;
        const float zc = r20 * x[i] + r21 * y[i] + r22 * z[i] + t2;
        const float s = 1.0f / zc;
        const float du = u[i] - (fu * xc * s + cu);
        const float dv = v[i] - (fv * yc * s + cv);
        out[i] = du * du + dv * dv;
        depth[i] = zc;
    }
}

template <std::size_t N>
bool allFinite(const std::array<float, N>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Least squares over the columns `columns` of L (6 rows), with singular values below 1e-14 times
// the largest taken as zero. Householder reflections in double precision solve a system of full
// rank without the eigenvalue iteration of the normal equations, whose long chain of roots and
// divisions costs several times more; a system whose triangle's diagonal spans more than
// kReducedConditionLimit (its columns dependent, or nearly) is solved through the normal
// equations instead, which give the solution of least norm.
constexpr double kReducedConditionLimit = 1e-7;

template <int Cols>
void solveReduced(const EfficientPnP::L6x10& L, const int (&columns)[Cols], const EfficientPnP::Rho& rho,
                  float (&x)[Cols]) {
    constexpr int rows = 6;
    double a[rows][Cols];
    double b[rows];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < Cols; ++c) {
            a[r][c] = L[r][columns[c]];
        }
        b[r] = rho[r];
    }
    double diagonal[Cols];
    bool fullRank = true;
    for (int k = 0; k < Cols && fullRank; ++k) {
        double norm2 = 0.0;
        for (int i = k; i < rows; ++i) {
            norm2 += a[i][k] * a[i][k];
        }
        const double alpha = a[k][k] > 0.0 ? -std::sqrt(norm2) : std::sqrt(norm2);
        fullRank = norm2 > 0.0;
        a[k][k] -= alpha;
        double length2 = 0.0;
        for (int i = k; i < rows; ++i) {
            length2 += a[i][k] * a[i][k];
        }
        const double factor = fullRank ? 2.0 / length2 : 0.0;
        for (int j = k + 1; j < Cols; ++j) {
            double dot = 0.0;
            for (int i = k; i < rows; ++i) {
                dot += a[i][k] * a[i][j];
            }
            const double scale = factor * dot;
            for (int i = k; i < rows; ++i) {
                a[i][j] -= scale * a[i][k];
            }
        }
        double dot = 0.0;
        for (int i = k; i < rows; ++i) {
            dot += a[i][k] * b[i];
        }
        const double scale = factor * dot;
        for (int i = k; i < rows; ++i) {
            b[i] -= scale * a[i][k];
        }
        diagonal[k] = alpha;
    }
    if (fullRank) {
        double largest = 0.0;
        double smallest = std::numeric_limits<double>::infinity();
        for (const double value : diagonal) {
            largest = std::max(largest, std::fabs(value));
            smallest = std::min(smallest, std::fabs(value));
        }
        // Written so that NaN takes the normal equations too.
        fullRank = smallest > kReducedConditionLimit * largest;
    }
    if (!fullRank) {
        float sub[rows * Cols];
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < Cols; ++c) {
                sub[r * Cols + c] = L[r][columns[c]];
            }
        }
        SymmetricEigen::solveLeastSquares(sub, rows, Cols, rho.data(), 1e-14f, x);
        return;
    }
    double solution[Cols];
    for (int k = Cols - 1; k >= 0; --k) {
        double sum = b[k];
        for (int j = k + 1; j < Cols; ++j) {
            sum -= a[k][j] * solution[j];
        }
        solution[k] = sum / diagonal[k];
    }
    for (int k = 0; k < Cols; ++k) {
        x[k] = static_cast<float>(solution[k]);
    }
}

// beta1 and beta2 of the second and third guesses from b1 = beta1^2, b2 = beta1 beta2 and
// b3 = beta2^2.
void firstTwoBetas(float b1, float b2, float b3, EfficientPnP::Betas& betas) {
    if (b1 < 0.0f) {
        betas[0] = std::sqrt(-b1);
        betas[1] = b3 < 0.0f ? std::sqrt(-b3) : 0.0f;
    } else {
        betas[0] = std::sqrt(b1);
        betas[1] = b3 > 0.0f ? std::sqrt(b3) : 0.0f;
    }
    if (b2 < 0.0f) {
        betas[0] = -betas[0];
    }
}

// Toward zero, as a conversion does, but saturated (and 0 for NaN) where the conversion would
// be undefined.
int truncateToInt(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0f) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// Adds row^T row to the lower triangle of the width x width product (row by row).
void accumulateProduct(double* product, int width, const float* row) {
    for (int i = 0; i < width; ++i) {
        const double ri = row[i];
        if (ri == 0.0) {
            continue;
        }
        double* out = product + i * width;
        for (int j = 0; j <= i; ++j) {
            out[j] += ri * static_cast<double>(row[j]);
        }
    }
}

float dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float determinant3(const float (&m)[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The planar counterpart of L: the rows of the three in-plane pairs and the columns of
// (beta1^2, beta1 beta2, beta2^2, beta1 beta3, beta2 beta3, beta3^2).
using PlanarL = std::array<std::array<float, 6>, 3>;
using PlanarRho = std::array<float, 3>;

void computePlanarL(const EfficientPnP::L6x10& L, PlanarL& planar) {
    for (int r = 0; r < 3; ++r) {
        const auto& row = L[kPlanarPairs[r]];
        planar[r] = {row[0], row[1], row[2], row[3], row[4], row[5]};
    }
}

// Gauss-Newton on the first `count` betas (the others stay 0) for the three in-plane distances.
void refinePlanarBetas(const PlanarL& L, const PlanarRho& rho, int count, EfficientPnP::Betas& betas) {
    for (int iteration = 0; iteration < 5; ++iteration) {
        const float b1 = betas[0];
        const float b2 = betas[1];
        const float b3 = betas[2];
        float jacobian[3 * 3];
        float error[3];
        for (int i = 0; i < 3; ++i) {
            const auto& l = L[i];
            const float derivatives[3] = {2 * l[0] * b1 + l[1] * b2 + l[3] * b3, l[1] * b1 + 2 * l[2] * b2 + l[4] * b3,
                                          l[3] * b1 + l[4] * b2 + 2 * l[5] * b3};
            for (int k = 0; k < count; ++k) {
                jacobian[i * count + k] = derivatives[k];
            }
            error[i] = rho[i] - (l[0] * b1 * b1 + l[1] * b1 * b2 + l[2] * b2 * b2 + l[3] * b1 * b3 + l[4] * b2 * b3 +
                                 l[5] * b3 * b3);
        }
        float step[3];
        SymmetricEigen::solveLeastSquares(jacobian, 3, count, error, kPlanarStepCutoff, step);
        for (int k = 0; k < count; ++k) {
            betas[k] += step[k];
        }
    }
}

}  // namespace

EfficientPnP::EfficientPnP(const Matrix3& cameraMatrix, const std::vector<Point3>& points3D,
                           const std::vector<Point2>& points2D, const std::vector<float>& /*weights*/)
    : centerU(cameraMatrix(0, 2)),
      centerV(cameraMatrix(1, 2)),
      focalU(cameraMatrix(0, 0)),
      focalV(cameraMatrix(1, 1)),
      points2D(points2D),
      points3D(points3D) {
    reset();
}

void EfficientPnP::reset() {
    // A shorter image list bounds the correspondences: nothing past its end is read.
    allIndices.resize(std::min(points3D.size(), points2D.size()));
    std::iota(allIndices.begin(), allIndices.end(), std::uint64_t{0});
    numCorrespondences = 0;
    iterationCounter = 0;
    currentPose = TooN::Identity;
    bestPose = TooN::Identity;
    refinedPose = TooN::Identity;
    bestInliers.clear();
    refinedInliers.clear();
    _refittedOn.clear();
    bestInlierCount = 0;
    refinedInlierCount = 0;
    _bestThreshold = -1.0f;
    setRansacParameters(0.99f, 8, 300, 4, 0.4f, 5.991f, false, false);
}

bool EfficientPnP::setRansacParameters(float confidence, int minInliers, int maxIterations, int sampleSize,
                                       float minInlierRatio, float /*threshold*/, bool fixedIterations,
                                       bool /*scaleThresholdByWeights*/) {
    if (sampleSize < kMinPnpSample) {
        return false;
    }
    const int n = correspondenceCount();
    this->confidence = confidence;
    this->sampleSize = sampleSize;
    this->minInlierRatio = minInlierRatio;

    const int share = truncateToInt(minInlierRatio * static_cast<float>(n));
    this->minInliers = std::max({minInliers, sampleSize, share});
    if (n > 0) {
        this->minInlierRatio = std::max(static_cast<float>(this->minInliers) / static_cast<float>(n), minInlierRatio);
    }

    if (fixedIterations) {
        numIterations = maxIterations;
        return true;
    }
    double iterations = 1.0;
    const float w = this->minInlierRatio;
    if (this->minInliers != n && w < 1.0f) {
        const float numerator = std::log(1.0f - confidence);
        const double quotient = static_cast<double>(numerator) / std::log(1.0 - std::pow(static_cast<double>(w), 3));
        // Settings the engine never passes (a confidence of 1 or more, a ratio of 0 or below)
        // give no finite count: the cap then holds. Never convert such a value to int.
        iterations = std::isfinite(quotient) ? std::ceil(quotient) : static_cast<double>(maxIterations);
    }
    numIterations = static_cast<int>(std::max(1.0, std::min(static_cast<double>(maxIterations), iterations)));
    return true;
}

EfficientPnP::PoseMatrix EfficientPnP::toPoseMatrix(const Rotation& R, const Translation& t) {
    PoseMatrix pose = TooN::Zeros;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Column `row` of the column-major matrix holds row `row` of R.
            pose(column, row) = static_cast<double>(R[row][column]);
        }
        pose(row, 3) = static_cast<double>(t[row]);
    }
    pose(3, 3) = 1.0;
    return pose;
}

bool EfficientPnP::toCameraPose(const PoseMatrix& matrix, TooN::SE3<float>& pose) {
    bool identity = true;
    for (int r = 0; r < 4 && identity; ++r) {
        for (int c = 0; c < 4 && identity; ++c) {
            identity = std::fabs(matrix(r, c) - (r == c ? 1.0 : 0.0)) <= 1e-12;
        }
    }
    if (identity) {
        return false;
    }
    // The upper-left block holds R transposed.
    TooN::Matrix<3, 3, double> rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation(r, c) = matrix(c, r);
        }
    }
    const TooN::Vector<3, float> translation = TooN::makeVector(
        static_cast<float>(matrix(0, 3)), static_cast<float>(matrix(1, 3)), static_cast<float>(matrix(2, 3)));
    if (!orthonormaliseRows(rotation) || !std::isfinite(translation[0]) || !std::isfinite(translation[1]) ||
        !std::isfinite(translation[2])) {
        return false;
    }
    TooN::Matrix<3, 3, float> rotationFloat;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotationFloat(r, c) = static_cast<float>(rotation(r, c));
        }
    }
    pose = TooN::SE3<float>(TooN::SO3<float>(rotationFloat), translation);
    return true;
}

EfficientPnP::PoseMatrix EfficientPnP::iterateWithACRansac(std::vector<bool>& inliers, int& numInliers,
                                                           float& threshold) {
    const int n = correspondenceCount();
    setMaxNumberOfCorrespondences(sampleSize);

    const auto fail = [&]() -> PoseMatrix {
        inliers.clear();
        numInliers = 0;
        threshold = -1.0f;
        return TooN::Identity;
    };
    if (n < minInliers || n < 1) {
        return fail();
    }

    // Room for every correspondence up front, so that neither a sample nor a refinement on a
    // larger inlier set allocates inside the loop.
    const std::size_t all = allIndices.size();
    worldPoints.reserve(3 * all);
    imagePoints.reserve(2 * all);
    barycentricCoordinates.reserve(4 * all);
    cameraPoints.reserve(3 * all);
    _pool.reserve(all);
    _inlierIndices.reserve(all);
    _residuals.reserve(all);
    _depths.reserve(all);
    _flags.reserve(all);
    bestInliers.reserve(all);
    refinedInliers.reserve(all);
    _refittedOn.reserve(all);

    _columns.reserve(kColumnCount * all);
    fillColumns();
    prepareScorer();
    std::pair<float, float> best(kInfinity, kInfinity);
    Rotation R{};
    Translation t{};
    while (iterationCounter < numIterations) {
        ++iterationCounter;
        numCorrespondences = 0;
        _pool.assign(allIndices.begin(), allIndices.end());
        addRansacPoints(_pool);

        computePoseRT(R, t);
        _scorer.setResiduals(residualsFromColumns(R, t));
        if (!_scorer.computeInliersAndNumFalseAlarms(_flags, best)) {
            continue;
        }
        bestInliers = _flags;
        bestInlierCount = static_cast<std::int32_t>(std::count(bestInliers.begin(), bestInliers.end(), true));
        currentPose = toPoseMatrix(R, t);
        bestPose = currentPose;
        _bestThreshold = best.second;

        std::pair<float, float> refined = best;
        if (refineOnBestInliers(refined)) {
            adoptRefinement(refined, best);
        }
    }

    // An accepted refit's inliers, scored under its own pose, may differ from the set it was
    // fitted on: one more refit on them competes like any other. A call that found no model
    // leaves the one it holds alone.
    if (best.first < kInfinity && bestInliers != _refittedOn) {
        std::pair<float, float> refined = best;
        if (refineOnBestInliers(refined)) {
            adoptRefinement(refined, best);
        }
    }

    if (bestInlierCount < minInliers) {
        return fail();
    }
    inliers = bestInliers;
    numInliers = bestInlierCount;
    threshold = _bestThreshold;
    return bestPose;
}

void EfficientPnP::adoptRefinement(const std::pair<float, float>& refined, std::pair<float, float>& best) {
    bestInliers = refinedInliers;
    bestInlierCount = refinedInlierCount;
    bestPose = refinedPose;
    best = refined;
    _bestThreshold = best.second;
}

bool EfficientPnP::refineWithNFAscore(std::pair<float, float>& best) {
    fillColumns();
    return refineOnBestInliers(best);
}

bool EfficientPnP::refineOnBestInliers(std::pair<float, float>& best) {
    _refittedOn = bestInliers;
    _inlierIndices.clear();
    for (std::size_t i = 0; i < bestInliers.size() && i < allIndices.size(); ++i) {
        if (bestInliers[i]) {
            _inlierIndices.push_back(i);
        }
    }
    const auto m = static_cast<int>(_inlierIndices.size());
    setMaxNumberOfCorrespondences(m);
    numCorrespondences = 0;
    for (const std::size_t i : _inlierIndices) {
        addCorrespondence(i);
    }

    // Scored as every model of the estimation is, as if drawn from a minimal sample: the NFA
    // counts the chance that a sample of that size explains the other points this well, so
    // the refit competes with the sample's model on equal terms.
    prepareScorer();
    Rotation R{};
    Translation t{};
    computePoseRT(R, t);
    _scorer.setResiduals(residualsFromColumns(R, t));
    if (_scorer.computeInliersAndNumFalseAlarms(_flags, best)) {
        refinedInliers = _flags;
        refinedInlierCount = static_cast<std::int32_t>(std::count(refinedInliers.begin(), refinedInliers.end(), true));
        refinedPose = toPoseMatrix(R, t);
        return true;
    }
    refinedInliers.clear();
    refinedInlierCount = 0;
    refinedPose = TooN::Identity;
    return false;
}

void EfficientPnP::prepareScorer() {
    const int n = correspondenceCount();
    if (_scorer.numPoints != n || _scorer.sampleSize != sampleSize) {
        _scorer.prepare(n, sampleSize, kModelsPerSample, kErrorExponent, kLogAlpha0);
    }
}

void EfficientPnP::computePose(PoseMatrix& pose) {
    const int n = correspondenceCount();
    // Every call starts from an empty working set, so a second call gives the same pose.
    numCorrespondences = 0;
    setMaxNumberOfCorrespondences(n);
    for (int i = 0; i < n; ++i) {
        addCorrespondence(static_cast<std::size_t>(i));
    }
    Rotation R{};
    Translation t{};
    computePoseRT(R, t);
    pose = toPoseMatrix(R, t);
}

void EfficientPnP::setMaxNumberOfCorrespondences(int m) {
    if (m <= maxCorrespondences) {
        return;
    }
    maxCorrespondences = m;
    const auto entries = static_cast<std::size_t>(m);
    worldPoints.resize(3 * entries, 0.0f);
    imagePoints.resize(2 * entries, 0.0f);
    barycentricCoordinates.resize(4 * entries, 0.0f);
    cameraPoints.resize(3 * entries, 0.0f);
}

void EfficientPnP::addCorrespondence(std::size_t i) {
    if (numCorrespondences >= maxCorrespondences) {
        setMaxNumberOfCorrespondences(std::max(1, 2 * maxCorrespondences));
    }
    const auto slot = static_cast<std::size_t>(numCorrespondences);
    const Point3& world = points3D[i];
    const Point2& image = points2D[i];
    for (int k = 0; k < 3; ++k) {
        worldPoints[3 * slot + k] = world[k];
    }
    imagePoints[2 * slot] = image[0];
    imagePoints[2 * slot + 1] = image[1];
    ++numCorrespondences;
}

void EfficientPnP::addRansacPoints(std::vector<std::size_t>& pool) {
    const std::size_t n = allIndices.size();
    const bool takesAll = static_cast<std::size_t>(std::max(sampleSize, 0)) == n;
    for (int drawn = 0; drawn < sampleSize && !pool.empty(); ++drawn) {
        std::size_t modulus = takesAll ? pool.size() : pool.size() - 1;
        // A single index left is drawn as itself rather than by a modulus of 0.
        if (modulus == 0) {
            modulus = 1;
        }
        const auto r = static_cast<std::size_t>(OXRandGen::draw());
        const std::size_t slot = r % modulus;
        if (pool[slot] < n) {
            addCorrespondence(pool[slot]);
        }
        pool[slot] = pool.back();
        pool.pop_back();
    }
}

const std::vector<float>& EfficientPnP::computeReprojErrResiduals(const Rotation& R, const Translation& t) {
    fillColumns();
    return residualsFromColumns(R, t);
}

void EfficientPnP::fillColumns() {
    const std::size_t n = allIndices.size();
    _columns.resize(kColumnCount * n);
    float* x = _columns.data();
    float* y = x + n;
    float* z = y + n;
    float* u = z + n;
    float* v = u + n;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = points3D[i][0];
        y[i] = points3D[i][1];
        z[i] = points3D[i][2];
        u[i] = points2D[i][0];
        v[i] = points2D[i][1];
    }
}

const std::vector<float>& EfficientPnP::residualsFromColumns(const Rotation& R, const Translation& t) {
    const std::size_t n = allIndices.size();
    _residuals.resize(n);
    _depths.resize(n);
    float* out = _residuals.data();
    float* depth = _depths.data();
    squaredDistances(_columns.data(), n, R, t, {focalU, focalV, centerU, centerV}, out, depth);
    // A point at or behind the camera is seen by no model, though its mirror image through the
    // centre may project close to its pixel.
    for (std::size_t i = 0; i < n; ++i) {
        const float residual = std::sqrt(out[i]);
        out[i] = !(depth[i] > 0.0f) || std::isnan(residual) ? kInfinity : residual;
    }
    return _residuals;
}

void EfficientPnP::computePoseRT(Rotation& R, Translation& t) {
    R = Rotation{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
    t = Translation{};
    const int count = numCorrespondences;
    if (count < 1) {
        return;
    }

    float bestError = kInfinity;
    bool found = false;
    chooseControlPoints();
    if (!_planar) {
        computeBarycentricCoordinates();
        solveWithControlPoints(R, t, bestError, found);
        // A thin set: in single precision the fourth control point, close to the first, is
        // poorly placed, and the plane's three may carry the points better. The smaller
        // reprojection error decides.
        if (_spreads[2] <= kThinSpread * _spreads[0]) {
            placeControlPoints(true);
        }
    }
    if (_planar) {
        computeBarycentricCoordinates();
        solveWithControlPoints(R, t, bestError, found);
    }
}

void EfficientPnP::solveWithControlPoints(Rotation& R, Translation& t, float& bestError, bool& found) {
    const int count = numCorrespondences;
    // The null space of M: the eigenvectors of M^T M of its smallest eigenvalues. Products of
    // single-precision values are exact in double precision, so the product formed and
    // decomposed there keeps every digit the data has, though its condition is the square of
    // M's. In a plane the fourth control point weighs nothing and its three columns of M are
    // zero: the product keeps the nine columns of the other three.
    const int width = _planar ? 9 : 12;
    double product[12 * 12] = {};
    float rows[24];
    for (int i = 0; i < count; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        fillM(rows, 0, &barycentricCoordinates[4 * p], imagePoints[2 * p], imagePoints[2 * p + 1]);
        accumulateProduct(product, width, rows);
        accumulateProduct(product, width, rows + 12);
    }
    const SymmetricEigen eigen(product, width);
    NullSpace nullSpace{};
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < width; ++j) {
            nullSpace[k][j] = static_cast<float>(eigen.vector(j, k));
        }
    }
    if (_planar) {
        // The fourth control point is the first, in the camera as in the world.
        for (auto& q : nullSpace) {
            std::copy(q.begin(), q.begin() + 3, q.begin() + 9);
        }
    }

    L6x10 L{};
    computeL6x10(nullSpace, L);
    Rho rho{};
    for (int r = 0; r < 6; ++r) {
        const auto& a = worldControlPoints[kPairs[r][0]];
        const auto& b = worldControlPoints[kPairs[r][1]];
        const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        rho[r] = dot3(d, d);
    }

    // Three guesses; the one of smallest mean reprojection error wins, the earlier on equal
    // errors. A guess that is not finite (a degenerate working set) is passed over.
    const auto consider = [&](const Betas& betas) {
        computeControlPointsCameraSystem(betas, nullSpace);
        computeObjectPointsCameraSystem();
        solveForSign();
        Rotation guessR{};
        Translation guessT{};
        estimateRT(guessR, guessT);
        const float error = workingSetError(guessR, guessT);
        const bool finite = std::isfinite(error) && allFinite(guessT) && allFinite(guessR[0]) &&
                            allFinite(guessR[1]) && allFinite(guessR[2]);
        if (finite && (!found || error < bestError)) {
            found = true;
            bestError = error;
            R = guessR;
            t = guessT;
        }
    };

    if (_planar) {
        // Three distances between three control points: one, two or three null-space vectors,
        // the first closed-form from one column of L, the second from three, the third refined
        // from the second.
        PlanarL planarL{};
        computePlanarL(L, planarL);
        const PlanarRho planarRho = {rho[kPlanarPairs[0]], rho[kPlanarPairs[1]], rho[kPlanarPairs[2]]};
        float column[3];
        float b[3];
        for (int r = 0; r < 3; ++r) {
            column[r] = planarL[r][0];
        }
        SymmetricEigen::solveLeastSquares(column, 3, 1, planarRho.data(), 1e-14f, b);
        Betas one{std::sqrt(std::fabs(b[0])), 0.0f, 0.0f, 0.0f};
        refinePlanarBetas(planarL, planarRho, 1, one);
        consider(one);

        float square[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                square[r * 3 + c] = planarL[r][c];
            }
        }
        SymmetricEigen::solveLeastSquares(square, 3, 3, planarRho.data(), 1e-14f, b);
        Betas two{};
        firstTwoBetas(b[0], b[1], b[2], two);
        refinePlanarBetas(planarL, planarRho, 2, two);
        consider(two);

        Betas three = two;
        refinePlanarBetas(planarL, planarRho, 3, three);
        consider(three);
        return;
    }

    std::array<Betas, kGuesses> guesses{};
    initialGuessBeta1(L, rho, guesses[0]);
    initialGuessBeta2(L, rho, guesses[1]);
    initialGuessBeta3(L, rho, guesses[2]);
    refineBetasGaussNewton(L, rho, guesses);
    for (const Betas& betas : guesses) {
        consider(betas);
    }
}

void EfficientPnP::chooseControlPoints() {
    const int count = numCorrespondences;
    auto& c0 = worldControlPoints[0];
    c0 = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            c0[k] += worldPoints[3 * static_cast<std::size_t>(i) + k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        c0[k] /= static_cast<float>(count);
    }

    // The scatter matrix, whose eigenvectors are the principal axes.
    double C[9] = {};
    for (int i = 0; i < count; ++i) {
        const float* p = &worldPoints[3 * static_cast<std::size_t>(i)];
        const float a[3] = {p[0] - c0[0], p[1] - c0[1], p[2] - c0[2]};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c <= r; ++c) {
                C[3 * r + c] += static_cast<double>(a[r]) * a[c];
            }
        }
    }
    const SymmetricEigen eigen(C, 3);
    for (int k = 0; k < 3; ++k) {
        // Decreasing spread; rounding may leave an eigenvalue of no spread just below 0.
        const int column = 2 - k;
        _spreads[k] = std::sqrt(std::max(static_cast<float>(eigen.value(column)), 0.0f) / static_cast<float>(count));
        for (int j = 0; j < 3; ++j) {
            _axes[j][k] = static_cast<float>(eigen.vector(j, column));
        }
    }
    placeControlPoints(_spreads[2] <= kPlanarSpread * _spreads[0]);
}

void EfficientPnP::placeControlPoints(bool inPlane) {
    _planar = inPlane;
    const auto& c0 = worldControlPoints[0];
    for (int k = 1; k <= 3; ++k) {
        for (int j = 0; j < 3; ++j) {
            if (inPlane) {
                // Along the plane's two directions (columns of U); the fourth is the first.
                worldControlPoints[k][j] = k < 3 ? c0[j] + _spreads[k - 1] * _axes[j][k - 1] : c0[j];
            } else {
                // Row k of U, as the control points have always been placed.
                worldControlPoints[k][j] = c0[j] + _spreads[k - 1] * _axes[k - 1][j];
            }
        }
    }
}

void EfficientPnP::computeBarycentricCoordinates() {
    const auto& c0 = worldControlPoints[0];
    // (alpha1, alpha2, alpha3) = B^-1 (p - c0) with column j of B the offset of control point
    // j. In a plane B has rank 2 and its first two columns are orthogonal: the coordinates are
    // the projections on them, and alpha3 is 0.
    float inverse[3][3] = {};
    if (_planar) {
        for (int j = 0; j < 2; ++j) {
            const auto& c = worldControlPoints[j + 1];
            const float axis[3] = {c[0] - c0[0], c[1] - c0[1], c[2] - c0[2]};
            const float length2 = dot3(axis, axis);
            // A direction of no spread (collinear or coincident points) gets no weight.
            if (length2 > 0.0f) {
                for (int k = 0; k < 3; ++k) {
                    inverse[j][k] = axis[k] / length2;
                }
            }
        }
    } else {
        // Column j of B is spread j times row j of the orthogonal axes' matrix U: B = U^T S, whose
        // inverse S^-1 U needs no decomposition. A spread below 3 epsilon of the largest counts
        // as zero: control points of a degenerate set span less than three dimensions.
        const float cutoff = 3.0f * std::numeric_limits<float>::epsilon() * _spreads[0];
        for (int r = 0; r < 3; ++r) {
            const float reciprocal = _spreads[r] > cutoff ? 1.0f / _spreads[r] : 0.0f;
            for (int c = 0; c < 3; ++c) {
                inverse[r][c] = _axes[r][c] * reciprocal;
            }
        }
    }
    for (int i = 0; i < numCorrespondences; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        const float offset[3] = {worldPoints[3 * p] - c0[0], worldPoints[3 * p + 1] - c0[1],
                                 worldPoints[3 * p + 2] - c0[2]};
        float* out = &barycentricCoordinates[4 * p];
        out[1] = dot3(inverse[0], offset);
        out[2] = dot3(inverse[1], offset);
        out[3] = dot3(inverse[2], offset);
        out[0] = 1.0f - out[1] - out[2] - out[3];
    }
}

void EfficientPnP::fillM(float* M, int row, const float* alphas, float u, float v) const {
    float* first = M + 12 * static_cast<std::size_t>(row);
    float* second = first + 12;
    for (int j = 0; j < 4; ++j) {
        first[3 * j] = alphas[j] * focalU;
        first[3 * j + 1] = 0.0f;
        first[3 * j + 2] = alphas[j] * (centerU - u);
        second[3 * j] = 0.0f;
        second[3 * j + 1] = alphas[j] * focalV;
        second[3 * j + 2] = alphas[j] * (centerV - v);
    }
}

void EfficientPnP::computeL6x10(const NullSpace& nullSpace, L6x10& L) const {
    for (int r = 0; r < 6; ++r) {
        const int a = kPairs[r][0];
        const int b = kPairs[r][1];
        float d[4][3];
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c) {
                d[k][c] = nullSpace[k][3 * a + c] - nullSpace[k][3 * b + c];
            }
        }
        auto& row = L[r];
        row[0] = dot3(d[0], d[0]);
        row[1] = 2.0f * dot3(d[0], d[1]);
        row[2] = dot3(d[1], d[1]);
        row[3] = 2.0f * dot3(d[0], d[2]);
        row[4] = 2.0f * dot3(d[1], d[2]);
        row[5] = dot3(d[2], d[2]);
        row[6] = 2.0f * dot3(d[0], d[3]);
        row[7] = 2.0f * dot3(d[1], d[3]);
        row[8] = 2.0f * dot3(d[2], d[3]);
        row[9] = dot3(d[3], d[3]);
    }
}

void EfficientPnP::initialGuessBeta1(const L6x10& L, const Rho& rho, Betas& betas) const {
    static constexpr int kColumns[4] = {0, 1, 3, 6};
    float b[4];
    solveReduced(L, kColumns, rho, b);
    if (b[0] < 0.0f) {
        betas[0] = std::sqrt(-b[0]);
        for (int k = 1; k < 4; ++k) {
            betas[k] = -b[k] / betas[0];
        }
    } else {
        betas[0] = std::sqrt(b[0]);
        for (int k = 1; k < 4; ++k) {
            betas[k] = b[k] / betas[0];
        }
    }
}

void EfficientPnP::initialGuessBeta2(const L6x10& L, const Rho& rho, Betas& betas) const {
    static constexpr int kColumns[3] = {0, 1, 2};
    float b[3];
    solveReduced(L, kColumns, rho, b);
    firstTwoBetas(b[0], b[1], b[2], betas);
    betas[2] = 0.0f;
    betas[3] = 0.0f;
}

void EfficientPnP::initialGuessBeta3(const L6x10& L, const Rho& rho, Betas& betas) const {
    static constexpr int kColumns[5] = {0, 1, 2, 3, 4};
    float b[5];
    solveReduced(L, kColumns, rho, b);
    firstTwoBetas(b[0], b[1], b[2], betas);
    betas[2] = b[3] / betas[0];
    betas[3] = 0.0f;
}

void EfficientPnP::refineBetasGaussNewton(const L6x10& L, const Rho& rho, std::array<Betas, kGuesses>& guesses) const {
    for (int iteration = 0; iteration < 5; ++iteration) {
        float A[6][4][kGuesses];
        float b[6][kGuesses];
        for (int g = 0; g < kGuesses; ++g) {
            Jacobian jacobian{};
            std::array<float, 6> error{};
            computeJacobiansAndErrorVector(L, rho, guesses[static_cast<std::size_t>(g)], jacobian, error);
            for (int i = 0; i < 6; ++i) {
                for (int k = 0; k < 4; ++k) {
                    A[i][k][g] = jacobian[i][k];
                }
                b[i][g] = error[i];
            }
        }
        float x[4][kGuesses] = {};
        bool solved[kGuesses];
        householderSolve(A, b, x, solved);
        // A step without a solution leaves the betas as they are.
        for (int g = 0; g < kGuesses; ++g) {
            if (solved[g]) {
                for (int k = 0; k < 4; ++k) {
                    guesses[static_cast<std::size_t>(g)][k] += x[k][g];
                }
            }
        }
    }
}

void EfficientPnP::computeJacobiansAndErrorVector(const L6x10& L, const Rho& rho, const Betas& betas, Jacobian& A,
                                                  std::array<float, 6>& b) const {
    const float b1 = betas[0];
    const float b2 = betas[1];
    const float b3 = betas[2];
    const float b4 = betas[3];
    for (int i = 0; i < 6; ++i) {
        const auto& l = L[i];
        A[i][0] = 2 * l[0] * b1 + l[1] * b2 + l[3] * b3 + l[6] * b4;
        A[i][1] = l[1] * b1 + 2 * l[2] * b2 + l[4] * b3 + l[7] * b4;
        A[i][2] = l[3] * b1 + l[4] * b2 + 2 * l[5] * b3 + l[8] * b4;
        A[i][3] = l[6] * b1 + l[7] * b2 + l[8] * b3 + 2 * l[9] * b4;
        b[i] = rho[i] - (l[0] * b1 * b1 + l[1] * b1 * b2 + l[2] * b2 * b2 + l[3] * b1 * b3 + l[4] * b2 * b3 +
                         l[5] * b3 * b3 + l[6] * b1 * b4 + l[7] * b2 * b4 + l[8] * b3 * b4 + l[9] * b4 * b4);
    }
}

bool EfficientPnP::qrSolve(Jacobian& A, std::array<float, 6>& b, std::array<float, 4>& x) {
    float system[6][4][1];
    float rhs[6][1];
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 4; ++k) {
            system[i][k][0] = A[i][k];
        }
        rhs[i][0] = b[i];
    }
    float solution[4][1] = {{x[0]}, {x[1]}, {x[2]}, {x[3]}};
    bool solved[1];
    householderSolve(system, rhs, solution, solved);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 4; ++k) {
            A[i][k] = system[i][k][0];
        }
        b[i] = rhs[i][0];
    }
    for (int k = 0; k < 4; ++k) {
        x[k] = solution[k][0];
    }
    return solved[0];
}

void EfficientPnP::computeControlPointsCameraSystem(const Betas& betas, const NullSpace& nullSpace) {
    for (int j = 0; j < 4; ++j) {
        for (int c = 0; c < 3; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += betas[k] * nullSpace[k][3 * j + c];
            }
            cameraControlPoints[j][c] = sum;
        }
    }
}

void EfficientPnP::computeObjectPointsCameraSystem() {
    for (int i = 0; i < numCorrespondences; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        const float* alpha = &barycentricCoordinates[4 * p];
        for (int c = 0; c < 3; ++c) {
            float sum = 0.0f;
            for (int j = 0; j < 4; ++j) {
                sum += alpha[j] * cameraControlPoints[j][c];
            }
            cameraPoints[3 * p + c] = sum;
        }
    }
}

void EfficientPnP::solveForSign() {
    if (numCorrespondences < 1 || !(cameraPoints[2] < 0.0f)) {
        return;
    }
    for (auto& point : cameraControlPoints) {
        for (float& value : point) {
            value = -value;
        }
    }
    const std::size_t values = 3 * static_cast<std::size_t>(numCorrespondences);
    for (std::size_t i = 0; i < values; ++i) {
        cameraPoints[i] = -cameraPoints[i];
    }
}

void EfficientPnP::estimateRT(Rotation& R, Translation& t) const {
    const int count = numCorrespondences;
    float pc0[3] = {};
    float pw0[3] = {};
    for (int i = 0; i < count; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        for (int k = 0; k < 3; ++k) {
            pc0[k] += cameraPoints[3 * p + k];
            pw0[k] += worldPoints[3 * p + k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        pc0[k] /= static_cast<float>(count);
        pw0[k] /= static_cast<float>(count);
    }

    float H[9] = {};
    for (int i = 0; i < count; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        float c[3];
        float w[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = cameraPoints[3 * p + k] - pc0[k];
            w[k] = worldPoints[3 * p + k] - pw0[k];
        }
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                H[3 * r + col] += c[r] * w[col];
            }
        }
    }
    const SmallSvd svd(H, 3, SmallSvd::kBoth);
    const auto product = [&](float lastSign, float (&rotation)[3][3]) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                rotation[r][c] = svd.u(r, 0) * svd.v(c, 0) + svd.u(r, 1) * svd.v(c, 1) +
                                 lastSign * (svd.u(r, 2) * svd.v(c, 2));
            }
        }
    };
    float rotation[3][3];
    product(1.0f, rotation);
    if (determinant3(rotation) < 0.0f) {
        if (_planar) {
            // The points span two directions only: the third singular pair's signs are
            // arbitrary, and turning the third direction over gives the rotation.
            product(-1.0f, rotation);
        } else {
            for (float& value : rotation[2]) {
                value = -value;
            }
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            R[r][c] = rotation[r][c];
        }
        t[r] = pc0[r] - dot3(rotation[r], pw0);
    }
}

float EfficientPnP::workingSetError(const Rotation& R, const Translation& t) const {
    const int count = numCorrespondences;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float* p = &worldPoints[3 * static_cast<std::size_t>(i)];
        const float xc = dot3(R[0].data(), p) + t[0];
        const float yc = dot3(R[1].data(), p) + t[1];
        const float zc = dot3(R[2].data(), p) + t[2];
        const float s = 1.0f / zc;
        const float du = imagePoints[2 * static_cast<std::size_t>(i)] - (focalU * xc * s + centerU);
        const float dv = imagePoints[2 * static_cast<std::size_t>(i) + 1] - (focalV * yc * s + centerV);
        sum += std::sqrt(du * du + dv * dv);
    }
    return sum / static_cast<float>(count);
}

}  // namespace keldra
