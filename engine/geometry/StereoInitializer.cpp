#include "engine/geometry/StereoInitializer.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/LapackSgesvd.h"
#include "engine/geometry/ProsacSchedule.h"
#include "engine/geometry/QrTriangle.h"
#include "engine/geometry/SmallSvd.h"
#include "engine/optimization/RobustScale.h"

#include <TooN/so3.h>
#include <TooN/wls.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace keldra {

namespace {

using Matrix3 = StereoInitializer::Matrix3;
using Matrix2 = StereoInitializer::Matrix2;
using Points = StereoInitializer::Points;
using Vector3 = TooN::Vector<3, float>;

// The 95 % quantile of the chi-square distribution with two degrees of freedom.
constexpr float kChiSquare95 = 5.991f;
// An eight-point sample of features found on pyramid level 0 weighs 16, each level L feature
// 2 / (L + 1): samples of mostly coarse features are drawn again while the budget allows.
constexpr float kMinSampleWeight = 11.2f;
constexpr int kFundamentalSampleSize = 8;
constexpr int kMinFundamentalInliers = 10;
constexpr int kHomographySampleSize = 4;
// Up to this many correspondences the homography is solved from all of them, without sampling.
constexpr std::size_t kMaxLinearHomography = 9;
// PROSAC counts the inliers of a hypothesis among this many best-ranked correspondences only.
constexpr int kProsacEvaluated = 50;
constexpr float kProsacRefitThreshold = 3.5f;
constexpr int kRefinementSteps = 5;
// Five times 2^-52: only singular values that are equal count as equal.
constexpr double kEqualSingularValues = 1.1102230246251565e-15;
constexpr float kMinDepth = 0.001f;
constexpr double kBehindCameraError = 10000.0;
// Quotients from here on do not fit the visibility count's integer range.
constexpr double kVisibilityLimit = 2147483648.0;

Matrix3 fromRowMajor(const float* values) {
    Matrix3 m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = values[3 * r + c];
        }
    }
    return m;
}

// k distinct indices below n (n >= k), each a draw of the engine's random source modulo n,
// drawn again while it repeats an earlier one.
void drawDistinct(int* indices, int k, int n) {
    for (int j = 0; j < k; ++j) {
        do {
            indices[j] = OXRandGen::draw() % n;
        } while (std::find(indices, indices + j, indices[j]) != indices + j);
    }
}

// H (x, y, 1), before dehomogenising.
struct Mapped {
    float u;
    float v;
    float w;
};

Mapped mapThrough(const Matrix3& H, const Point2d_<float>& p) {
    return {H(0, 0) * p.x + H(0, 1) * p.y + H(0, 2), H(1, 0) * p.x + H(1, 1) * p.y + H(1, 2),
            H(2, 0) * p.x + H(2, 1) * p.y + H(2, 2)};
}

// M (x2 - H x1), H x1 dehomogenised.
TooN::Vector<2, float> weightedResidual(const Mapped& mapped, const Point2d_<float>& second, const Matrix2& M) {
    const float ex = second.x - mapped.u / mapped.w;
    const float ey = second.y - mapped.v / mapped.w;
    return TooN::makeVector(M(0, 0) * ex + M(0, 1) * ey, M(1, 0) * ex + M(1, 1) * ey);
}

float transferError(const Matrix3& H, const Point2d_<float>& first, const Point2d_<float>& second, const Matrix2& M) {
    const TooN::Vector<2, float> r = weightedResidual(mapThrough(H, first), second, M);
    return std::sqrt(r[0] * r[0] + r[1] * r[1]);
}

// How reference-image pixels become reference coordinates: divided by the longer side, less the
// offsets that centre the image on the origin.
struct ReferenceFrame {
    double divisor;
    float offsetX;
    float offsetY;
};

ReferenceFrame referenceFrame(int width, int height) {
    const double w = width;
    const double h = height;
    const bool landscape = width > height;
    return {landscape ? w : h, static_cast<float>(landscape ? 0.5 : w / h * 0.5),
            static_cast<float>(landscape ? h / w * 0.5 : 0.5)};
}

bool indicesWithin(const std::vector<int>& indices, std::size_t size) {
    return std::all_of(indices.begin(), indices.end(),
                       [size](int index) { return index >= 0 && static_cast<std::size_t>(index) < size; });
}

// Orders correspondences by ascending score; scores that are not numbers come last.
bool rankedBefore(float a, float b) {
    return a < b || (!std::isnan(a) && std::isnan(b));
}

}  // namespace

// --- Normalisation ---

Matrix3 StereoInitializer::computeNormalizationMatrix(const Points& points) {
    Matrix3 T = TooN::Identity;
    if (points.empty()) {
        return T;
    }
    const float count = static_cast<float>(points.size());
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (const Point2d_<float>& p : points) {
        sumX += p.x;
        sumY += p.y;
    }
    const float cx = sumX / count;
    const float cy = sumY / count;
    float distanceSum = 0.0f;
    for (const Point2d_<float>& p : points) {
        distanceSum += std::sqrt((p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy));
    }
    const float meanDistance = distanceSum / count;
    const float s = meanDistance > 0.0f ? static_cast<float>(std::sqrt(2.0) / meanDistance) : 1.0f;
    T(0, 0) = s;
    T(0, 2) = -s * cx;
    T(1, 1) = s;
    T(1, 2) = -s * cy;
    return T;
}

Matrix3 StereoInitializer::normalizePointsIsotropic(const Points& points, Points& out) {
    const Matrix3 T = computeNormalizationMatrix(points);
    out.clear();
    out.reserve(points.size());
    for (const Point2d_<float>& p : points) {
        out.emplace_back(T(0, 0) * p.x + T(0, 2), T(1, 1) * p.y + T(1, 2));
    }
    return T;
}

void StereoInitializer::normalizePoints(const CameraModel_<float>& model, const Points& points1, const Points& points2,
                                        Points& out1, Points& out2, WeightingMatrices& weights,
                                        const PoseConfig& config) {
    const ReferenceFrame frame = referenceFrame(config.referenceWidth, config.referenceHeight);
    const Matrix2 derivs = model.getCameraDerivs();
    for (std::size_t i = 0; i < points1.size(); ++i) {
        const Point2d_<float>& second = points2.at(i);
        out1.emplace_back(static_cast<float>(points1[i].x / frame.divisor - frame.offsetX),
                          static_cast<float>(points1[i].y / frame.divisor - frame.offsetY));
        float x = 0.0f;
        float y = 0.0f;
        model.unproject(second.x, second.y, x, y);
        out2.emplace_back(x, y);
        weights.push_back(derivs);
    }
}

// --- Fundamental matrix ---

bool StereoInitializer::calculateFundamentalInternal(const Points& points1, const Points& points2, Matrix3& F,
                                                     bool enforceRank2) {
    if (points1.size() < static_cast<std::size_t>(kFundamentalSampleSize) || points2.size() != points1.size()) {
        return false;
    }
    QrTriangle triangle(9);
    for (std::size_t i = 0; i < points1.size(); ++i) {
        const float x1 = points1[i].x;
        const float y1 = points1[i].y;
        const float x2 = points2[i].x;
        const float y2 = points2[i].y;
        const float row[9] = {x1 * x2, y1 * x2, x2, x1 * y2, y1 * y2, y2, x1, y1, 1.0f};
        triangle.addRow(row);
    }
    float f[9];
    triangle.nullVector(f);
    F = fromRowMajor(f);
    if (enforceRank2) {
        const SmallSvd svd(f, 3, SmallSvd::kBoth);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                F(r, c) = svd.u(r, 0) * svd.singularValue(0) * svd.v(c, 0) +
                          svd.u(r, 1) * svd.singularValue(1) * svd.v(c, 1);
            }
        }
    }
    return true;
}

float StereoInitializer::checkFundamental(const Points& points1, const Points& points2, const Matrix3& F,
                                          std::vector<bool>& inliers) const {
    inliers.assign(points1.size(), false);
    if (points2.size() != points1.size()) {
        return 0.0f;
    }
    const float t = static_cast<float>(std::sqrt(thresholdSquared));
    float score = 0.0f;
    for (std::size_t i = 0; i < points1.size(); ++i) {
        const float x1 = points1[i].x;
        const float y1 = points1[i].y;
        const float x2 = points2[i].x;
        const float y2 = points2[i].y;
        // The epipolar line of x1 in the second image, and of x2 in the first.
        const float a2 = F(0, 0) * x1 + F(0, 1) * y1 + F(0, 2);
        const float b2 = F(1, 0) * x1 + F(1, 1) * y1 + F(1, 2);
        const float c2 = F(2, 0) * x1 + F(2, 1) * y1 + F(2, 2);
        const float a1 = F(0, 0) * x2 + F(1, 0) * y2 + F(2, 0);
        const float b1 = F(0, 1) * x2 + F(1, 1) * y2 + F(2, 1);
        const float r = a2 * x2 + b2 * y2 + c2;
        const float squaredDistance1 = r * r / (a1 * a1 + b1 * b1);
        const float squaredDistance2 = r * r / (a2 * a2 + b2 * b2);
        if (squaredDistance1 <= t && squaredDistance2 <= t) {
            inliers[i] = true;
            score += std::min(kChiSquare95 - squaredDistance1, kChiSquare95 - squaredDistance2);
        }
    }
    return score;
}

bool StereoInitializer::calculateFundamentalMatrixWithNormedPoints(const Points& points1, const Points& points2,
                                                                   const std::vector<std::pair<float, float>>& weights,
                                                                   Matrix3& F, const PoseConfig& settings,
                                                                   std::vector<bool>& inliers) {
    const std::size_t count = points1.size();
    if (count < static_cast<std::size_t>(kFundamentalSampleSize) || points2.size() != count ||
        weights.size() != count) {
        return false;
    }
    Points normalized1;
    Points normalized2;
    const Matrix3 T1 = normalizePointsIsotropic(points1, normalized1);
    const Matrix3 T2 = normalizePointsIsotropic(points2, normalized2);
    config = settings;
    thresholdSquared = settings.threshold * settings.threshold;
    const int iterations = config.iterations;
    if (iterations <= 0) {
        return false;
    }

    float bestScore = 0.0f;
    bool found = false;
    Matrix3 bestSampleF = TooN::Zeros;
    std::vector<bool> flags(count);
    std::vector<bool> bestFlags;
    Points sample1(kFundamentalSampleSize);
    Points sample2(kFundamentalSampleSize);
    int indices[kFundamentalSampleSize];
    int rejected = 0;
    for (int i = 0; i < iterations;) {
        drawDistinct(indices, kFundamentalSampleSize, static_cast<int>(count));
        float weight = 0.0f;
        for (const int index : indices) {
            weight += weights[static_cast<std::size_t>(index)].first + weights[static_cast<std::size_t>(index)].second;
        }
        if (weight < kMinSampleWeight && ++rejected < iterations) {
            continue;
        }
        for (int j = 0; j < kFundamentalSampleSize; ++j) {
            sample1[static_cast<std::size_t>(j)] = normalized1[static_cast<std::size_t>(indices[j])];
            sample2[static_cast<std::size_t>(j)] = normalized2[static_cast<std::size_t>(indices[j])];
        }
        Matrix3 sampleF;
        calculateFundamentalInternal(sample1, sample2, sampleF, true);
        const float score = checkFundamental(points1, points2, T2.T() * sampleF * T1, flags);
        if (score > bestScore && std::count(flags.begin(), flags.end(), true) >= kMinFundamentalInliers) {
            bestScore = score;
            bestSampleF = sampleF;
            bestFlags = flags;
            found = true;
        }
        ++i;
    }
    if (!found) {
        return false;
    }
    F = T2.T() * bestSampleF * T1;
    inliers = bestFlags;
    return true;
}

// --- Homography ---

bool StereoInitializer::calculatePoseSVD(const Points& points1, const Points& points2, Matrix3& H) {
    if (points1.size() < static_cast<std::size_t>(kHomographySampleSize) || points2.size() != points1.size()) {
        return false;
    }
    QrTriangle triangle(9);
    for (std::size_t i = 0; i < points1.size(); ++i) {
        const double x1 = points1[i].x;
        const double y1 = points1[i].y;
        const double x2 = points2[i].x;
        const double y2 = points2[i].y;
        const float first[9] = {points1[i].x, points1[i].y, 1.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(-x2 * x1),
                                static_cast<float>(-x2 * y1), -points2[i].x};
        const float second[9] = {0.0f, 0.0f, 0.0f, points1[i].x, points1[i].y, 1.0f, static_cast<float>(-y2 * x1),
                                 static_cast<float>(-y2 * y1), -points2[i].y};
        triangle.addRow(first);
        triangle.addRow(second);
    }
    float h[9];
    triangle.nullVector(h);
    H = fromRowMajor(h);
    return !std::isnan(H(0, 0));
}

bool getPointSubset(std::vector<Point2d_<float>>& secondSample, std::vector<Point2d_<float>>& firstSample,
                    const std::vector<MatchPoint>& matches, int N, int k) {
    if (k < 0 || N < k || static_cast<std::size_t>(N) > matches.size()) {
        return false;
    }
    secondSample.resize(static_cast<std::size_t>(k));
    firstSample.resize(static_cast<std::size_t>(k));
    // PROSAC's samples fit on the stack; larger ones take the heap.
    std::array<int, kFundamentalSampleSize> small{};
    std::vector<int> large(k > kFundamentalSampleSize ? static_cast<std::size_t>(k) : 0);
    int* indices = k > kFundamentalSampleSize ? large.data() : small.data();
    drawDistinct(indices, k, N);
    for (int j = 0; j < k; ++j) {
        const MatchPoint& match = matches[static_cast<std::size_t>(indices[j])];
        secondSample[static_cast<std::size_t>(j)] = match.secondPoint;
        firstSample[static_cast<std::size_t>(j)] = match.firstPoint;
    }
    return true;
}

bool StereoInitializer::calculatePosePROSAC(const Points& points1, const Points& points2,
                                            const std::vector<float>& scores, const WeightingMatrices& weights,
                                            Matrix3& H) {
    const std::size_t count = points1.size();
    if (count < static_cast<std::size_t>(kHomographySampleSize) || points2.size() != count ||
        scores.size() != count || weights.size() != count) {
        return false;
    }
    const int matchCount = static_cast<int>(count);
    const int budget = config.iterations;
    const int evaluated = std::min(matchCount, kProsacEvaluated);
    int sampleLimit = ProsacSchedule::sampleLimit(budget, static_cast<double>(kHomographySampleSize) / evaluated);
    if (sampleLimit < 2) {
        return false;
    }

    // rank[r]: the correspondence of rank r.
    std::vector<int>& rank = rank_;
    rank.resize(count);
    std::iota(rank.begin(), rank.end(), 0);
    std::sort(rank.begin(), rank.end(), [&scores](int a, int b) {
        return rankedBefore(scores[static_cast<std::size_t>(a)], scores[static_cast<std::size_t>(b)]);
    });
    std::vector<MatchPoint>& matches = matches_;
    matches.assign(count, MatchPoint());
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t i = static_cast<std::size_t>(rank[r]);
        matches[r].secondPoint = points2[i];
        matches[r].firstPoint = points1[i];
        matches[r].score = scores[i];
    }
    const auto errorOfRank = [&](const Matrix3& hypothesis, int r) {
        const MatchPoint& match = matches[static_cast<std::size_t>(r)];
        return transferError(hypothesis, match.firstPoint, match.secondPoint,
                             weights[static_cast<std::size_t>(rank[static_cast<std::size_t>(r)])]);
    };

    ProsacSchedule schedule(matchCount, budget);
    Points& firstSample = firstSample_;
    Points& secondSample = secondSample_;
    firstSample.clear();
    secondSample.clear();
    firstSample.reserve(kHomographySampleSize);
    secondSample.reserve(kHomographySampleSize);
    Matrix3 hypothesis;
    int bestInliers = 0;
    do {
        schedule.nextSample();
        const int pool = schedule.poolSize();
        if (schedule.includesNewest()) {
            getPointSubset(secondSample, firstSample, matches, pool - 1, kHomographySampleSize - 1);
            secondSample.push_back(matches[static_cast<std::size_t>(pool - 1)].secondPoint);
            firstSample.push_back(matches[static_cast<std::size_t>(pool - 1)].firstPoint);
        } else {
            getPointSubset(secondSample, firstSample, matches, pool, kHomographySampleSize);
        }
        if (!calculatePoseSVD(firstSample, secondSample, hypothesis)) {
            return false;
        }
        int inliers = 0;
        for (int r = 0; r < evaluated; ++r) {
            if (errorOfRank(hypothesis, r) < thresholdSquared) {
                ++inliers;
            }
        }
        if (inliers > bestInliers) {
            H = hypothesis;
            bestInliers = inliers;
            sampleLimit = ProsacSchedule::sampleLimit(budget, static_cast<double>(inliers) / evaluated);
        }
    } while (schedule.sample() + 1 < sampleLimit);
    if (bestInliers < kHomographySampleSize) {
        return false;
    }

    Points& firstInliers = firstInliers_;
    Points& secondInliers = secondInliers_;
    firstInliers.clear();
    secondInliers.clear();
    for (int r = 0; r < evaluated; ++r) {
        MatchPoint& match = matches[static_cast<std::size_t>(r)];
        match.inlier = errorOfRank(H, r) < kProsacRefitThreshold;
        if (match.inlier) {
            firstInliers.push_back(match.firstPoint);
            secondInliers.push_back(match.secondPoint);
        }
    }
    return calculatePoseSVD(firstInliers, secondInliers, H);
}

bool StereoInitializer::calculatePoseMLESAC(const Points& points1, const Points& points2,
                                            const WeightingMatrices& weights, Matrix3& H) {
    const std::size_t count = points2.size();
    const int iterations = config.iterations;
    if (iterations <= 0 || count < static_cast<std::size_t>(kHomographySampleSize) || points1.size() != count ||
        weights.size() != count) {
        return false;
    }
    double bestCost = 1e18;
    Matrix3 best = TooN::Identity;
    Points& firstSample = firstSample_;
    Points& secondSample = secondSample_;
    firstSample.resize(kHomographySampleSize);
    secondSample.resize(kHomographySampleSize);
    int indices[kHomographySampleSize];
    for (int i = 0; i < iterations; ++i) {
        drawDistinct(indices, kHomographySampleSize, static_cast<int>(count));
        for (int j = 0; j < kHomographySampleSize; ++j) {
            firstSample[static_cast<std::size_t>(j)] = points1[static_cast<std::size_t>(indices[j])];
            secondSample[static_cast<std::size_t>(j)] = points2[static_cast<std::size_t>(indices[j])];
        }
        Matrix3 hypothesis;
        if (!calculatePoseSVD(firstSample, secondSample, hypothesis)) {
            return false;
        }
        double cost = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            // An error that is not a number costs the most a correspondence can.
            cost += std::min(thresholdSquared,
                             static_cast<double>(transferError(hypothesis, points1[k], points2[k], weights[k])));
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = hypothesis;
        }
    }
    H = best;
    return true;
}

bool StereoInitializer::calcHomographyIntern(const Points& points1, const Points& points2,
                                             const std::vector<float>& scores, const WeightingMatrices& weights,
                                             std::vector<int>& inlierIndices, Matrix3& H) {
    const std::size_t count = points1.size();
    if (points2.size() != count || weights.size() != count) {
        return false;
    }
    bool generated = false;
    if (count <= kMaxLinearHomography) {
        generated = calculatePoseSVD(points1, points2, H);
    } else if (config.useProsac && scores.size() == count) {
        generated = calculatePosePROSAC(points1, points2, scores, weights, H);
    } else {
        generated = calculatePoseMLESAC(points1, points2, weights, H);
    }
    if (!generated) {
        return false;
    }
    const std::size_t before = inlierIndices.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<double>(transferError(H, points1[i], points2[i], weights[i])) < thresholdSquared) {
            inlierIndices.push_back(static_cast<int>(i));
        }
    }
    if (inlierIndices.size() == before) {
        return false;
    }
    for (int step = 0; step < kRefinementSteps; ++step) {
        if (!refineHomography(points1, points2, weights, H, inlierIndices)) {
            return false;
        }
    }
    return !std::isnan(H(0, 0));
}

bool StereoInitializer::refineHomography(const Points& points1, const Points& points2,
                                         const WeightingMatrices& weights, Matrix3& H,
                                         const std::vector<int>& inlierIndices) {
    const std::size_t count = points1.size();
    if (points2.size() != count || weights.size() != count || !indicesWithin(inlierIndices, count)) {
        return false;
    }
    // Per thread, as the step is a static operation that estimators run five times per pose.
    thread_local std::vector<double> squaredResiduals;
    squaredResiduals.clear();
    double sum = 0.0;
    for (const int index : inlierIndices) {
        const std::size_t i = static_cast<std::size_t>(index);
        const TooN::Vector<2, float> r = weightedResidual(mapThrough(H, points1[i]), points2[i], weights[i]);
        const double squared = static_cast<double>(r[0]) * r[0] + static_cast<double>(r[1]) * r[1];
        squaredResiduals.push_back(squared);
        sum += squared;
    }
    if (sum == 0.0) {
        return true;
    }
    const double squaredScale = calculateSquaredRobustScale(squaredResiduals, EstimatorType::Tukey);

    TooN::WLS<9, float> system;
    system.add_prior(1.0f);
    for (const int index : inlierIndices) {
        const std::size_t i = static_cast<std::size_t>(index);
        const Matrix2& M = weights[i];
        const Mapped mapped = mapThrough(H, points1[i]);
        const TooN::Vector<2, float> r = weightedResidual(mapped, points2[i], M);
        const double squared = static_cast<double>(r[0]) * r[0] + static_cast<double>(r[1]) * r[1];
        const double weight = calculateRobustWeight(squared, squaredScale, EstimatorType::Tukey);
        if (weight == 0.0) {
            // Also keeps residuals that are not numbers out of the system.
            continue;
        }
        const float x = points1[i].x;
        const float y = points1[i].y;
        const float u = mapped.u;
        const float v = mapped.v;
        const float w = mapped.w;
        const double ww = static_cast<double>(w) * w;
        // d(u / w, v / w) / d(h00 ... h22), row-major entries of H.
        const TooN::Vector<9, float> du = TooN::makeVector(
            x / w, y / w, 1.0f / w, 0.0f, 0.0f, 0.0f, static_cast<float>(-static_cast<double>(u) * x / ww),
            static_cast<float>(-static_cast<double>(u) * y / ww), static_cast<float>(-static_cast<double>(u) / ww));
        const TooN::Vector<9, float> dv = TooN::makeVector(
            0.0f, 0.0f, 0.0f, x / w, y / w, 1.0f / w, static_cast<float>(-static_cast<double>(v) * x / ww),
            static_cast<float>(-static_cast<double>(v) * y / ww), static_cast<float>(-static_cast<double>(v) / ww));
        const float weightF = static_cast<float>(weight);
        system.add_mJ(r[0], M(0, 0) * du + M(0, 1) * dv, weightF);
        system.add_mJ(r[1], M(1, 0) * du + M(1, 1) * dv, weightF);
    }
    system.compute();
    const TooN::Vector<9, float>& step = system.get_mu();
    for (int k = 0; k < 9; ++k) {
        H(k / 3, k % 3) += step[k];
    }
    return true;
}

// --- Decomposition and relative pose ---

bool StereoInitializer::calculatePose(const Points& points1, const Points& points2, const std::vector<float>& scores,
                                      std::vector<int>& inlierMask, TooN::SE3<float>& pose, bool pointsAreNormalized,
                                      const PoseConfig& settings) {
    config = settings;
    thresholdSquared = settings.threshold * settings.threshold;
    // Per thread: a camera model is large, and every estimator on the thread sets it up afresh.
    thread_local CameraModel_<float> model;
    model.setupCameraWithMetadata(config.cameraImageWidth, config.cameraImageHeight, config.metadata);

    Points& normalized1 = normalized1_;
    Points& normalized2 = normalized2_;
    WeightingMatrices& weights = weights_;
    normalized1.clear();
    normalized2.clear();
    weights.clear();
    const Points* first = &points1;
    const Points* second = &points2;
    if (pointsAreNormalized) {
        weights.assign(points1.size(), model.getCameraDerivs());
    } else {
        normalizePoints(model, points1, points2, normalized1, normalized2, weights, config);
        first = &normalized1;
        second = &normalized2;
    }
    inlierMask.assign(first->size(), 0);

    std::vector<int>& inliers = inliers_;
    inliers.clear();
    Matrix3 H = TooN::Identity;
    if (!calcHomographyIntern(*first, *second, scores, weights, inliers, H)) {
        return false;
    }
    for (const int index : inliers) {
        inlierMask[static_cast<std::size_t>(index)] = 1;
    }
    // The sign of an estimated homography is arbitrary, and the visibility tests read it: a plane
    // that both cameras see in front of them has det H > 0.
    if (getDeterminant(H) < 0.0f) {
        H *= -1.0f;
    }
    deNormalizeHomography(model, config.referenceWidth, config.referenceHeight, H, denormalizedHomography);
    normalizedHomography = H;

    decomposeHomography(H, decompositions);
    if (decompositions.size() != 8) {
        return false;
    }
    filterHomographies(*first, decompositions, inliers, H, false);
    rankedDecompositions.assign(decompositions.begin() + 4, decompositions.end());
    decompositions.resize(4);
    filterHomographies(*first, decompositions, inliers, H, true);
    rankedDecompositions.insert(rankedDecompositions.begin(), decompositions.begin() + 2, decompositions.end());
    decompositions.resize(2);
    filterHomographiesReprojection(*first, *second, decompositions, inliers);
    rankedDecompositions.insert(rankedDecompositions.begin(), decompositions.begin(), decompositions.end());
    decompositions.resize(1);
    chosenDecomposition = decompositions.front();
    pose = chosenDecomposition.pose;
    return true;
}

bool StereoInitializer::calculatePose(const std::vector<TooN::Vector<2, float>>& points1,
                                      const std::vector<TooN::Vector<2, float>>& points2,
                                      const std::vector<float>& scores, std::vector<int>& inlierMask,
                                      TooN::SE3<float>& pose, bool pointsAreNormalized, const PoseConfig& settings) {
    Points& first = first_;
    Points& second = second_;
    first.clear();
    second.clear();
    // The second list is read as far as the first; a shorter one stays short, so the pixel path
    // throws at its end and the normalised one fails.
    const std::size_t secondCount = std::min(points1.size(), points2.size());
    first.reserve(points1.size());
    second.reserve(secondCount);
    for (const TooN::Vector<2, float>& p : points1) {
        first.emplace_back(p[0], p[1]);
    }
    for (std::size_t i = 0; i < secondCount; ++i) {
        second.emplace_back(points2[i][0], points2[i][1]);
    }
    return calculatePose(first, second, scores, inlierMask, pose, pointsAreNormalized, settings);
}

void StereoInitializer::decomposeHomography(const Matrix3& H, std::vector<HomographyHelper>& out) {
    out.clear();
    // LAPACK implementations differ in how they meet values that are not finite.
    float a[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(H(r, c))) {
                return;
            }
            a[3 * c + r] = H(r, c);
        }
    }
    const int three = 3;
    float sigma[3];
    float u[9];
    float vt[9];
    std::array<float, 64> work{};
    int lwork = -1;
    int info = 0;
    lapackSgesvd("A", "A", &three, &three, a, &three, sigma, u, &three, vt, &three, work.data(), &lwork, &info, 1, 1);
    if (info != 0) {
        return;
    }
    // Any size from the documented minimum (15 here) on is valid; the query gives the fastest.
    lwork = std::min(static_cast<int>(work[0]), static_cast<int>(work.size()));
    lapackSgesvd("A", "A", &three, &three, a, &three, sigma, u, &three, vt, &three, work.data(), &lwork, &info, 1, 1);
    if (info != 0 || std::isnan(sigma[0]) || std::isnan(sigma[1]) || std::isnan(sigma[2])) {
        return;
    }
    Matrix3 U;
    Matrix3 V;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            U(r, c) = u[3 * c + r];
            V(r, c) = vt[3 * r + c];
        }
    }
    const double d1 = std::fabs(sigma[0]);
    const double d2 = std::fabs(sigma[1]);
    const double d3 = std::fabs(sigma[2]);
    const float s = getDeterminant(U) * getDeterminant(V);

    if (std::fabs(d1 - d3) <= kEqualSingularValues) {
        // A rotation about the first camera: no translation, no plane.
        HomographyHelper only;
        Matrix3 R = s * U * V.T();
        if (R(2, 2) < 0.0f) {
            R *= -1.0f;
        }
        only.rotationPrime = R;
        only.pose = TooN::SE3<float>(TooN::SO3<float>(R), TooN::makeVector(0.0f, 0.0f, 0.0f));
        out.push_back(only);
        return;
    }

    const double spread = d1 * d1 - d3 * d3;
    const double x1 = std::sqrt((d1 * d1 - d2 * d2) / spread);
    const double x3 = std::sqrt((d2 * d2 - d3 * d3) / spread);
    const int signs[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    out.reserve(8);
    for (const bool sameSide : {true, false}) {
        for (const auto& sign : signs) {
            const double e1 = sign[0];
            const double e3 = sign[1];
            double sine = 0.0;
            double cosine = 0.0;
            TooN::Matrix<3, 3, double> rotation = TooN::Zeros;
            HomographyHelper candidate;
            if (sameSide) {
                sine = (d1 - d3) * x1 * x3 * e1 * e3 / d2;
                cosine = (d1 * x3 * x3 + d3 * x1 * x1) / d2;
                rotation = TooN::Data(cosine, 0.0, -sine, 0.0, 1.0, 0.0, sine, 0.0, cosine);
                candidate.translationPrime = TooN::makeVector(static_cast<float>((d1 - d3) * x1 * e1), 0.0f,
                                                              static_cast<float>(-(d1 - d3) * x3 * e3));
                candidate.distance = s * d2;
            } else {
                sine = (d1 + d3) * x1 * x3 * e1 * e3 / d2;
                cosine = (d3 * x1 * x1 - d1 * x3 * x3) / d2;
                rotation = TooN::Data(cosine, 0.0, sine, 0.0, -1.0, 0.0, sine, 0.0, -cosine);
                candidate.translationPrime = TooN::makeVector(static_cast<float>((d1 + d3) * x1 * e1), 0.0f,
                                                              static_cast<float>((d1 + d3) * x3 * e3));
                candidate.distance = -s * d2;
            }
            if (!std::isfinite(sine) || !std::isfinite(cosine)) {
                continue;
            }
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    candidate.rotationPrime(r, c) = static_cast<float>(rotation(r, c));
                }
            }
            candidate.normal = V * TooN::makeVector(static_cast<float>(x1 * e1), 0.0f, static_cast<float>(x3 * e3));
            Matrix3 poseRotation;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    double sum = 0.0;
                    for (int i = 0; i < 3; ++i) {
                        for (int j = 0; j < 3; ++j) {
                            sum += static_cast<double>(U(r, i)) * rotation(i, j) * V(c, j);
                        }
                    }
                    poseRotation(r, c) = static_cast<float>(s * sum);
                }
            }
            const Vector3 moved = U * candidate.translationPrime;
            Vector3 translation;
            for (int k = 0; k < 3; ++k) {
                translation[k] = static_cast<float>(moved[k] / candidate.distance);
            }
            candidate.pose = TooN::SE3<float>(TooN::SO3<float>(poseRotation), translation);
            out.push_back(candidate);
        }
    }
}

bool StereoInitializer::filterHomographies(const Points& points1, std::vector<HomographyHelper>& candidates,
                                           const std::vector<int>& inlierIndices, const Matrix3& H, bool normalTest) {
    if (!indicesWithin(inlierIndices, points1.size())) {
        return false;
    }
    for (HomographyHelper& candidate : candidates) {
        const Vector3 plane = normalTest ? candidate.normal : TooN::makeVector(H(2, 0), H(2, 1), H(2, 2));
        int visible = 0;
        for (const int index : inlierIndices) {
            const Point2d_<float>& p = points1[static_cast<std::size_t>(index)];
            const float along = plane[0] * p.x + plane[1] * p.y + plane[2];
            const double quotient = along / candidate.distance;
            // The quotient must reach 1, not merely exceed 0.
            if (quotient >= 1.0 && quotient < kVisibilityLimit) {
                ++visible;
            }
        }
        candidate.score = -visible;
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const HomographyHelper& a, const HomographyHelper& b) { return a.score < b.score; });
    return true;
}

bool StereoInitializer::filterHomographiesReprojection(const Points& points1, const Points& points2,
                                                       std::vector<HomographyHelper>& candidates,
                                                       const std::vector<int>& inlierIndices) {
    if (points2.size() != points1.size() || !indicesWithin(inlierIndices, points1.size())) {
        return false;
    }
    std::size_t chosen = 0;
    double least = 0.0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        double sum = 0.0;
        for (const int index : inlierIndices) {
            const std::size_t i = static_cast<std::size_t>(index);
            const Vector3 q = candidates[k].pose * TooN::makeVector(points1[i].x, points1[i].y, 1.0f);
            if (q[2] > kMinDepth) {
                const float dx = points2[i].x - q[0] / q[2];
                const float dy = points2[i].y - q[1] / q[2];
                sum += static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
            } else {
                sum += kBehindCameraError;
            }
        }
        if (k == 0 || sum < least) {
            chosen = k;
            least = sum;
        }
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        candidates[k].score = k == chosen ? -1 : 1;
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const HomographyHelper& a, const HomographyHelper& b) { return a.score < b.score; });
    return true;
}

void StereoInitializer::deNormalizeHomography(const CameraModel_<float>& camera, int width, int height,
                                              const Matrix3& homography, Matrix3& out) {
    const ReferenceFrame frame = referenceFrame(width, height);
    const float scale = static_cast<float>(1.0 / frame.divisor);
    Matrix3 normalise = TooN::Zeros;
    normalise(0, 0) = scale;
    normalise(0, 2) = -frame.offsetX;
    normalise(1, 1) = scale;
    normalise(1, 2) = -frame.offsetY;
    normalise(2, 2) = 1.0f;
    out = camera.cameraMatrix * homography * normalise;
}

void StereoInitializer::calculateHomographyFromSE3(const TooN::SE3<float>& pose, Matrix3& homography) {
    homography = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    for (int row = 0; row < 3; ++row) {
        homography(row, 2) += t[row];
    }
}

}  // namespace keldra
