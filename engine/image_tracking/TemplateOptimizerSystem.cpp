// The photometric system: the frame sampled through the pose's homography, the normalisation,
// the residuals and their Jacobians, the robust scale and the weighted normal equations.
#include "engine/image_tracking/TemplateOptimizer.h"

#include "engine/image_tracking/TemplatePixels.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

using template_pixels::areaOf;
using template_pixels::hasArea;
using template_pixels::hasSize;
using template_pixels::Matrix3;
using template_pixels::rowOf;
using template_pixels::RunningMoments;

// Frame pixels a fast-path corner keeps from the frame's edges: 1 on the near side covers the
// rounding of the pixels between the corners (which lie inside the corners' hull), 8 on the far
// side the bilinear neighbour and the same rounding.
constexpr float kNearMargin = 1.0f;
constexpr float kFarMargin = 8.0f;

// Scale constants of the robust kinds.
constexpr double kHuberConstant = 1.345;
constexpr double kTukeyConstant = 4.6851;

// Where template pixel (x, y) lands in the frame: (X, Y), and q2 > 0 when it lies in front of
// the camera.
struct FramePosition {
    float x;
    float y;
    bool inFront;
};

class TemplateToFrame {
public:
    TemplateToFrame(const Matrix3& homography, float offsetX, float offsetY)
        : _h(homography), _offsetX(offsetX), _offsetY(offsetY) {}

    FramePosition at(int x, int y) const {
        const float px = static_cast<float>(x) + _offsetX;
        const float py = static_cast<float>(y) + _offsetY;
        const float q0 = _h(0, 0) * px + _h(0, 1) * py + _h(0, 2);
        const float q1 = _h(1, 0) * px + _h(1, 1) * py + _h(1, 2);
        const float q2 = _h(2, 0) * px + _h(2, 1) * py + _h(2, 2);
        return {q0 / q2 - _offsetX, q1 / q2 - _offsetY, q2 > 0.0f};
    }

private:
    const Matrix3& _h;
    float _offsetX;
    float _offsetY;
};

// Whether a sample at `p` reads only pixels of a width x height frame, with `near` and `far`
// pixels to spare. Positions that are not finite fail every comparison.
bool inside(const FramePosition& p, int width, int height, float near, float far) {
    return p.inFront && p.x >= near && p.y >= near && p.x + far < static_cast<float>(width) &&
           p.y + far < static_cast<float>(height);
}

// Bilinear sample at (x, y) >= (0, 0), where truncation is the floor.
float bilinear(const BaseLayer<unsigned char>& frame, float x, float y) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    const std::ptrdiff_t right = frame.channels;
    const unsigned char* top = rowOf(frame, iy) + ix * right;
    const unsigned char* bottom = rowOf(frame, iy + 1) + ix * right;
    const float upper = (1.0f - fx) * static_cast<float>(top[0]) + fx * static_cast<float>(top[right]);
    const float lower = (1.0f - fx) * static_cast<float>(bottom[0]) + fx * static_cast<float>(bottom[right]);
    return (1.0f - fy) * upper + fy * lower;
}

// Median and quartiles of grey values in [0, 255] by a histogram of their integer parts: each
// rank's unit bin holds few values, among which a selection finds the rank; values that are
// whole numbers need no selection. Linear time, and exactly the values a selection over all of
// them would give.
constexpr int kGreyBins = 256;
using GreyHistogram = std::array<int, kGreyBins + 1>;

int greyBin(float value) {
    return std::clamp(static_cast<int>(value), 0, kGreyBins - 1);
}

struct RobustSpread {
    float median;
    float lower;
    float upper;
};

// The ranks, 0-based in ascending order, of the median (n/2) and the quartiles (trunc(n/4),
// trunc(3n/4)).
std::array<int, 3> spreadRanks(int n) {
    return {n / 2, static_cast<int>(0.25 * n), static_cast<int>(0.75 * n)};
}

// From counts per bin (at b + 1) to the number of values below each bin (at b).
void accumulate(GreyHistogram& below) {
    for (std::size_t b = 1; b < below.size(); ++b) {
        below[b] += below[b - 1];
    }
}

int binOfRank(const GreyHistogram& below, int rank) {
    return static_cast<int>(std::upper_bound(below.begin(), below.end(), rank) - below.begin()) - 1;
}

// The interquartile range of a normal distribution in units of its deviation.
constexpr float kNormalQuartileSpread = 1.349f;

// The sample deviation of whole-number values given as counts below each bin (accumulated).
float histogramDeviation(const GreyHistogram& below) {
    const double n = below[kGreyBins];
    double sum = 0.0;
    for (int b = 0; b < kGreyBins; ++b) {
        sum += static_cast<double>(b) * (below[static_cast<std::size_t>(b) + 1] - below[static_cast<std::size_t>(b)]);
    }
    const double mean = n > 0.0 ? sum / n : 0.0;
    double squares = 0.0;
    for (int b = 0; b < kGreyBins; ++b) {
        const double d = static_cast<double>(b) - mean;
        squares += d * d * (below[static_cast<std::size_t>(b) + 1] - below[static_cast<std::size_t>(b)]);
    }
    return n >= 2.0 ? static_cast<float>(std::sqrt(squares / (n - 1.0))) : 0.0f;
}

// The spread of whole-number values: the bins are the values.
RobustSpread spreadOfWholeNumbers(const GreyHistogram& below, int n) {
    const std::array<int, 3> ranks = spreadRanks(n);
    return {static_cast<float>(binOfRank(below, ranks[0])), static_cast<float>(binOfRank(below, ranks[1])),
            static_cast<float>(binOfRank(below, ranks[2]))};
}

// The spread of the first n values: one pass gathers the values of the ranks' bins into
// `scratch`, one segment per bin, where the selections run.
RobustSpread spreadOf(const std::vector<float>& values, int n, const GreyHistogram& below,
                      std::vector<float>& scratch) {
    const std::array<int, 3> ranks = spreadRanks(n);
    std::array<int, 3> bins{};
    std::array<std::size_t, kGreyBins> segment{};
    std::array<bool, kGreyBins> wanted{};
    std::size_t gathered = 0;  // values of the bins met so far
    for (std::size_t i = 0; i < 3; ++i) {
        bins[i] = binOfRank(below, ranks[i]);
        const std::size_t bin = static_cast<std::size_t>(bins[i]);
        if (!wanted[bin]) {
            wanted[bin] = true;
            segment[bin] = gathered;
            gathered += static_cast<std::size_t>(below[bin + 1] - below[bin]);
        }
    }
    // As long as the list: the bins' share varies from call to call, the room does not.
    scratch.resize(values.size());
    std::array<std::size_t, kGreyBins> next = segment;
    for (int i = 0; i < n; ++i) {
        const float value = values[static_cast<std::size_t>(i)];
        const std::size_t bin = static_cast<std::size_t>(greyBin(value));
        if (wanted[bin]) {
            scratch[next[bin]++] = value;
        }
    }
    std::array<float, 3> found{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t bin = static_cast<std::size_t>(bins[i]);
        const auto first = scratch.begin() + static_cast<std::ptrdiff_t>(segment[bin]);
        const auto nth = first + (ranks[i] - below[bin]);
        std::nth_element(first, nth, first + (below[bin + 1] - below[bin]));
        found[i] = *nth;
    }
    return {found[0], found[1], found[2]};
}

// sqrt(median) (1 + 5 / (2n - 6)) factor constant, squared; the median is the value of rank
// n / 2 of the whole list (invalid entries are the largest float and rank last).
float medianScaleSquared(std::vector<float>& values, int n, float factor, double constant) {
    if (values.empty()) {
        return 0.0f;
    }
    const std::size_t rank = std::min(static_cast<std::size_t>(std::max(n / 2, 0)), values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    const float root = std::sqrt(values[rank]);
    const float corrected = static_cast<float>(static_cast<double>(root) * (1.0 + 5.0 / (2.0 * n - 6.0)) *
                                               static_cast<double>(factor));
    const float scale = static_cast<float>(static_cast<double>(corrected) * constant);
    return scale == 0.0f ? 0.0f : scale * scale;
}

// Robust weight and cost term of a weighted squared residual e at squared scale k.
struct RobustTerm {
    float weight;
    float cost;
};

RobustTerm robustTerm(EstimatorType kind, float e, float k) {
    const bool scaled = kind == EstimatorType::Huber || kind == EstimatorType::Cauchy ||
                        kind == EstimatorType::Tukey || kind == EstimatorType::PseudoHuber;
    if (!scaled) {
        return {1.0f, e};
    }
    if (k == 0.0f) {
        // The limits as k -> 0: a zero residual keeps full weight, any other one the least
        // weight its kind gives, and neither costs anything.
        if (e == 0.0f) {
            return {1.0f, 0.0f};
        }
        return {kind == EstimatorType::Tukey ? 0.0f : FLT_MIN, 0.0f};
    }
    RobustTerm term{1.0f, e};
    switch (kind) {
    case EstimatorType::Huber:
        if (e > k) {
            const float rootK = std::sqrt(k);
            const float rootE = std::sqrt(e);
            term = {rootK / rootE, 2.0f * rootK * rootE - k};
        }
        break;
    case EstimatorType::Cauchy: {
        const float t = e / k + 1.0f;
        term = {1.0f / t, k * std::log(t)};
        break;
    }
    case EstimatorType::Tukey:
        if (e <= k) {
            const float a = 1.0f - e / k;
            return {a * a, k / 3.0f * (1.0f - a * a * a)};
        }
        return {0.0f, k / 3.0f};
    default: {  // PseudoHuber
        const float t = e / k + 1.0f;
        term = {1.0f / std::sqrt(t), 2.0f * k * (std::sqrt(t) - 1.0f)};
        break;
    }
    }
    term.weight = std::max(term.weight, FLT_MIN);
    return term;
}

}  // namespace

bool TemplateOptimizer::getSystem(const CameraModel_<float>& camera, const BaseLayer<unsigned char>& frame,
                                  const Image<unsigned char>& templateLevel,
                                  const Layer<std::array<float, 2>>& gradients, const Image<unsigned char>& mask,
                                  const std::vector<float>& inverseVariances, std::vector<float>& residuals,
                                  std::vector<JacobianRow>& jacobians, std::vector<float>& weightedSquaredResiduals,
                                  float& cost, Vector6& b, Matrix6& H) {
    cost = FLT_MAX;
    const std::size_t area = areaOf(levelWidth, levelHeight);
    if (area == 0 || !hasSize(templateLevel, levelWidth, levelHeight)) {
        return false;
    }

    const Matrix3 homography = pixelHomography(camera, pose);
    if (!hasSize(_warped, levelWidth, levelHeight)) {
        _warped.resize(levelWidth, levelHeight, nullptr, 0, FrameColorSpace::Grey);
    }
    // Too few samples show in the residual count below.
    warpOpt(_warped, frame, templateLevel, mask, homography, templateImage.sourceWidth);

    const int valid = calculateResidualsAndJacobiansOpt(_warped, templateLevel, gradients, inverseVariances, 1,
                                                        residuals, weightedSquaredResiduals, jacobians);
    if (valid <= kMaxRefusedPixels) {
        return false;
    }
    // The scale's selection reorders its list, and the weights need theirs in pixel order: it
    // selects among the valid values alone, whose rank n / 2 is that of the whole list, where the
    // others rank last.
    _validWeighted.clear();
    _validWeighted.reserve(weightedSquaredResiduals.size());
    for (const float value : weightedSquaredResiduals) {
        if (value != FLT_MAX) {
            _validWeighted.push_back(value);
        }
    }
    const float scale = calculateSigma(_validWeighted, valid);
    H = TooN::Zeros;
    b = TooN::Zeros;
    cost = calculateWeightsAndSetupEquationSystemOpt(residuals, jacobians, weightedSquaredResiduals, 1, scale, b, H);
    return true;
}

int TemplateOptimizer::sampleFrame(Image<float>& warped, const BaseLayer<unsigned char>& frame,
                                  const BaseLayer<unsigned char>& mask, const Matrix3& homography, int sourceWidth,
                                  const Image<int>* occlusion) const {
    const int width = warped.width;
    const int height = warped.height;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    if (width < sourceWidth) {
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        offsetX = width > height ? 0.5f : 0.5f * w / h;
        offsetY = width > height ? 0.5f * h / w : 0.5f;
    }
    const TemplateToFrame toFrame(homography, offsetX, offsetY);
    const bool useMask = hasSize(mask, width, height);

    // Where all four corners land well inside the frame and in front of the camera, so do the
    // pixels between them, and no pixel needs its own bounds test.
    const bool cornersInside =
        inside(toFrame.at(0, 0), frame.width, frame.height, kNearMargin, kFarMargin) &&
        inside(toFrame.at(width - 1, 0), frame.width, frame.height, kNearMargin, kFarMargin) &&
        inside(toFrame.at(0, height - 1), frame.width, frame.height, kNearMargin, kFarMargin) &&
        inside(toFrame.at(width - 1, height - 1), frame.width, frame.height, kNearMargin, kFarMargin);

    int samples = 0;
    for (int y = 0; y < height; ++y) {
        float* out = warped.data + static_cast<std::ptrdiff_t>(y) * warped.stride;
        const unsigned char* maskRow = useMask ? rowOf(mask, y) : nullptr;
        const int* occludedRow = occlusion != nullptr ? rowOf(*occlusion, y) : nullptr;
        for (int x = 0; x < width; ++x) {
            if (maskRow != nullptr && maskRow[static_cast<std::ptrdiff_t>(x) * mask.channels] == 0) {
                continue;
            }
            if (occludedRow != nullptr && occludedRow[x] != 0) {
                continue;
            }
            const FramePosition p = toFrame.at(x, y);
            if (!cornersInside && !inside(p, frame.width, frame.height, 0.0f, 1.0f)) {
                continue;
            }
            out[x] = bilinear(frame, p.x, p.y);
            ++samples;
        }
    }
    return samples;
}

bool TemplateOptimizer::warpOpt(Image<float>& warped, const BaseLayer<unsigned char>& frame,
                                const BaseLayer<unsigned char>& templateLevel, const BaseLayer<unsigned char>& mask,
                                const Matrix3& homography, int sourceWidth) {
    const int width = warped.width;
    const int height = warped.height;
    const std::size_t area = areaOf(width, height);
    if (area == 0 || warped.data == nullptr) {
        return false;
    }
    std::fill_n(warped.data, area, kInvalidSample);
    if (!hasSize(templateLevel, width, height) || !hasArea(frame)) {
        return false;
    }

    const int samples = sampleFrame(warped, frame, mask, homography, sourceWidth,
                                    hasSize(occlusionMap, width, height) ? &occlusionMap : nullptr);
    if (samples < 2) {
        return false;
    }

    if (hasPhotometricMaps(width, height)) {
        imageScale = 1.0f;
        templateScale = 1.0f;
        imageCenter = 0.0f;
        templateCenter = 0.0f;
        return true;
    }
    _sampledImageValues.resize(area);
    GreyHistogram imageBelow{};
    GreyHistogram templateBelow{};
    const std::ptrdiff_t templateStep = templateLevel.channels;
    int n = 0;
    for (int y = 0; y < height; ++y) {
        const float* sampled = rowOf(warped, y);
        const unsigned char* templateRow = rowOf(templateLevel, y);
        for (int x = 0; x < width; ++x) {
            if (sampled[x] >= kValidSampleFloor) {
                _sampledImageValues[static_cast<std::size_t>(n)] = sampled[x];
                ++imageBelow[static_cast<std::size_t>(greyBin(sampled[x])) + 1];
                ++templateBelow[static_cast<std::size_t>(templateRow[x * templateStep]) + 1];
                ++n;
            }
        }
    }
    accumulate(imageBelow);
    accumulate(templateBelow);
    const RobustSpread image = spreadOf(_sampledImageValues, n, imageBelow, _rankScratch);
    const RobustSpread templ = spreadOfWholeNumbers(templateBelow, n);
    float imageSpread = image.upper - image.lower;
    float templateSpread = templ.upper - templ.lower;
    if (!(templateSpread > 0.0f)) {
        // Template quartiles that coincide (more than half of the target one grey, with a few
        // marks: a dark board with some dots) give no scale, and every system would be refused.
        // Where the template does spread, both sides are scaled instead by the interquartile
        // range a normal distribution of their deviation would have, so that they stay
        // comparable; a template of one grey has nothing to align and is refused as before.
        const float deviation = histogramDeviation(templateBelow);
        if (deviation > 0.0f) {
            templateSpread = kNormalQuartileSpread * deviation;
            RunningMoments<double> sampled;
            for (int i = 0; i < n; ++i) {
                sampled.add(_sampledImageValues[static_cast<std::size_t>(i)]);
            }
            imageSpread = kNormalQuartileSpread * static_cast<float>(sampled.deviation());
        }
    }
    imageCenter = image.median;
    imageScale = 1.0f / imageSpread;
    templateCenter = templ.median;
    templateScale = 1.0f / templateSpread;
    return true;
}

int TemplateOptimizer::calculateResidualsAndJacobiansOpt(const Image<float>& warped,
                                                         const Image<unsigned char>& templateLevel,
                                                         const Layer<std::array<float, 2>>& gradients,
                                                         const std::vector<float>& inverseVariances, int step,
                                                         std::vector<float>& residuals,
                                                         std::vector<float>& weightedSquaredResiduals,
                                                         std::vector<JacobianRow>& jacobians) const {
    std::fill(weightedSquaredResiduals.begin(), weightedSquaredResiduals.end(), FLT_MAX);
    const int width = warped.width;
    const int height = warped.height;
    const std::size_t area = areaOf(width, height);
    if (step < 1 || area == 0 || warped.data == nullptr || !hasSize(templateLevel, width, height) ||
        !hasSize(gradients, width, height) || inverseVariances.size() < area || residuals.size() < area ||
        weightedSquaredResiduals.size() < area || jacobians.size() < area) {
        return 0;
    }

    // The camera centre in the template frame is -s; c and (fx0, fy0) project through it.
    const TooN::Matrix<3, 3, float> R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    const float sx = R(0, 0) * t[0] + R(1, 0) * t[1] + R(2, 0) * t[2];
    const float sy = R(0, 1) * t[0] + R(1, 1) * t[1] + R(2, 1) * t[2];
    const float sz = R(0, 2) * t[0] + R(1, 2) * t[1] + R(2, 2) * t[2];
    const float c = 1.0f / (1.0f + sz);
    const float fx0 = c * sx;
    const float fy0 = c * sy;

    const float m = templateFromPlane(0, 0);
    const float halfWidth = templateFromPlane(0, 2);
    const float halfHeight = templateFromPlane(1, 2);
    const bool perPixel = hasPhotometricMaps(width, height);
    const std::ptrdiff_t templateStep = templateLevel.channels;

    int valid = 0;
    for (int y = 1; y < height - step; y += step) {
        const float* above = rowOf(warped, y - 1);
        const float* row = rowOf(warped, y);
        const float* below = rowOf(warped, y + 1);
        const unsigned char* templateRow = rowOf(templateLevel, y);
        const std::array<float, 2>* gradientRow = rowOf(gradients, y);
        const float* imageMeans = perPixel ? rowOf(imageMeanMap, y) : nullptr;
        const float* templateMeans = perPixel ? rowOf(templateMeanMap, y) : nullptr;
        const float* imageScales = perPixel ? rowOf(imageScaleMap, y) : nullptr;
        const float* templateScales = perPixel ? rowOf(templateScaleMap, y) : nullptr;
        const float v = (static_cast<float>(y) - halfHeight) / m;
        for (int x = 1; x < width - step; x += step) {
            const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(x);
            residuals[index] = FLT_MAX;
            if (!(row[x - 1] + row[x + 1] + above[x] + below[x] + row[x] >= kValidSampleFloor)) {
                continue;
            }
            const float sampled = row[x];
            const float templ = static_cast<float>(templateRow[x * templateStep]);
            float normalisedImage = 0.0f;
            float normalisedTemplate = 0.0f;
            float imageFactor = imageScale;
            float templateFactor = templateScale;
            if (perPixel) {
                imageFactor = imageScales[x];
                templateFactor = templateScales[x];
                normalisedImage = (sampled - imageMeans[x]) * imageFactor;
                normalisedTemplate = (templ - templateMeans[x]) * templateFactor;
            } else {
                normalisedImage = (sampled - imageCenter) * imageScale;
                normalisedTemplate = (templ - templateCenter) * templateScale;
                // Far from the middle of either distribution, a value is more likely an
                // outlier than a match; NaN (from a zero spread) fails too.
                if (!(normalisedImage > -1.0f && normalisedImage < 1.0f && normalisedTemplate > -1.0f &&
                      normalisedTemplate < 1.0f)) {
                    continue;
                }
            }
            const float r = normalisedTemplate - normalisedImage;
            residuals[index] = r;
            weightedSquaredResiduals[index] = r * r * inverseVariances[index];

            // The mean of the sample's and the template's gradients, in plane units.
            const std::array<float, 2>& g = gradientRow[x];
            const float gx = 0.25f * m * (imageFactor * (row[x + 1] - row[x - 1]) + templateFactor * g[0]);
            const float gy = 0.25f * m * (imageFactor * (below[x] - above[x]) + templateFactor * g[1]);
            const float u = (static_cast<float>(x) - halfWidth) / m;
            const float p = c * u + fx0;
            const float q = c * v + fy0;
            jacobians[index] = {gx,
                                gy,
                                -(p * gx + q * gy),
                                -v * p * gx - (1.0f + v * q) * gy,
                                (1.0f + u * p) * gx + u * q * gy,
                                -v * gx + u * gy};
            ++valid;
        }
    }
    return valid;
}

float TemplateOptimizer::calculateSigma(std::vector<float>& values, int validCount) const {
    switch (config.estimatorType) {
    case EstimatorType::Huber:
    case EstimatorType::PseudoHuber:
        return medianScaleSquared(values, validCount, config.sigmaFactor, kHuberConstant);
    case EstimatorType::Cauchy:
    case EstimatorType::Tukey:
        return medianScaleSquared(values, validCount, config.sigmaFactor, kTukeyConstant);
    case EstimatorType::RootMeanSquare: {
        if (validCount <= 0) {
            return 0.0f;
        }
        double sum = 0.0;
        for (const float value : values) {
            if (value != FLT_MAX) {
                sum += value;
            }
        }
        const float scale = std::sqrt(static_cast<float>(sum / validCount));
        return scale == 0.0f ? 0.0f : scale * scale;
    }
    default:
        return 1.0f;
    }
}

float TemplateOptimizer::calculateWeightsAndSetupEquationSystemOpt(const std::vector<float>& residuals,
                                                                   const std::vector<JacobianRow>& jacobians,
                                                                   const std::vector<float>& weightedSquaredResiduals,
                                                                   int step, float scale, Vector6& b,
                                                                   Matrix6& H) const {
    const std::size_t area = areaOf(levelWidth, levelHeight);
    const bool fits = step >= 1 && residuals.size() >= area && jacobians.size() >= area &&
                      weightedSquaredResiduals.size() >= area;
    // Sums of this call, kept apart from the caller's b and H, which the compiler could not
    // keep in registers next to the Jacobian rows.
    float costSum = 0.0f;
    float bSum[6] = {};
    float hSum[6][6] = {};
    for (int y = 1; fits && y < levelHeight - step; y += step) {
        for (int x = 1; x < levelWidth - step; x += step) {
            const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(levelWidth) +
                                      static_cast<std::size_t>(x);
            const float e = weightedSquaredResiduals[index];
            if (e == FLT_MAX) {
                continue;
            }
            const RobustTerm term = robustTerm(config.estimatorType, e, scale);
            costSum += term.cost;
            if (term.weight == 0.0f) {
                continue;
            }
            const JacobianRow& J = jacobians[index];
            const float weightedResidual = term.weight * residuals[index];
            // The whole square, which vectorises; only its upper triangle is kept.
            for (int i = 0; i < 6; ++i) {
                const float weightedJ = term.weight * J[static_cast<std::size_t>(i)];
                bSum[i] += weightedResidual * J[static_cast<std::size_t>(i)];
                for (int j = 0; j < 6; ++j) {
                    hSum[i][j] += weightedJ * J[static_cast<std::size_t>(j)];
                }
            }
        }
    }
    for (int i = 0; i < 6; ++i) {
        b[i] += bSum[i];
        for (int j = i; j < 6; ++j) {
            H(i, j) += hSum[i][j];
        }
    }
    for (int i = 1; i < 6; ++i) {
        for (int j = 0; j < i; ++j) {
            H(i, j) = H(j, i);
        }
    }
    return 0.5f * costSum;
}

}  // namespace keldra
