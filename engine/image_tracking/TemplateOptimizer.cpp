#include "engine/image_tracking/TemplateOptimizer.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"

#include <TooN/Cholesky.h>
#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace keldra {

namespace {

using Matrix3 = TemplateOptimizer::Matrix3;

// Frame pixels a fast-path corner keeps from the frame's edges: 1 on the near side covers the
// rounding of the pixels between the corners (which lie inside the corners' hull), 8 on the far
// side the bilinear neighbour and the same rounding.
constexpr float kNearMargin = 1.0f;
constexpr float kFarMargin = 8.0f;

// Scale constants of the robust kinds.
constexpr double kHuberConstant = 1.345;
constexpr double kTukeyConstant = 4.6851;

// The template levels the automatic level choice of `optimize` picks from.
constexpr int kAutomaticLevels = 3;
// Levels of the template `initialize` builds.
constexpr int kTemplateLevels = 3;
// The keyframe level `optimize` aligns against.
constexpr int kOptimizeFrameLevel = 1;
// Damping floor of a diagonal element of the normal matrix.
constexpr double kMinDamping = 1e-5;
// A step shorter than this ends the loop.
constexpr double kMinStepLength = 1e-4;
// Verification: the fewest valid pixels in unoccluded cells, and their least share of all valid
// pixels; the least share of cell correlations that must be numbers; a deviation at or below
// kMinDeviation leaves the map's fill value.
constexpr int kMinCorrelatedPixels = 50;
constexpr double kMinCorrelatedShare = 0.2;
constexpr double kMinCellCorrelationShare = 0.1;
constexpr double kMinDeviation = 1e-4;
// Occlusion: at most this share of flagged cells clears the map; this share or more fails.
constexpr double kNegligibleOcclusion = 0.07;
constexpr double kExcessiveOcclusion = 0.75;

std::size_t areaOf(int width, int height) {
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
}

bool hasArea(const BaseLayer<unsigned char>& layer) {
    return layer.data != nullptr && layer.width > 0 && layer.height > 0;
}

template <typename T>
bool hasSize(const BaseLayer<T>& layer, int width, int height) {
    return layer.data != nullptr && layer.width == width && layer.height == height;
}

// The first element of row y, without the virtual pixel access of the per-pixel loops.
template <typename T>
const T* rowOf(const BaseLayer<T>& layer, int y) {
    return layer.data + static_cast<std::ptrdiff_t>(y) * layer.stride * layer.channels;
}

// The pose with its rotation re-orthonormalised row by row (Gram-Schmidt). TooN asserts on a
// rotation that does not orthonormalise; a pose that is not finite is left as it is and gives a
// homography that samples nothing.
TooN::SE3<float> orthonormalised(TooN::SE3<float> pose) {
    const Matrix3 rotation = pose.get_rotation().get_matrix();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (!std::isfinite(rotation(row, column))) {
                return pose;
            }
        }
    }
    pose.get_rotation().coerce();
    return pose;
}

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

// Whether the template has level `level` with pixels and everything a run reads of it.
bool hasLevel(const SBImage& templ, int level) {
    if (level < 0) {
        return false;
    }
    const std::size_t index = static_cast<std::size_t>(level);
    return index < templ.imagePyramid.levels.size() && index < templ.maskPyramid.levels.size() &&
           index < templ.gradients.size() && index < templ.inverseVariances.size() &&
           hasPixels(templ.imagePyramid.levels[index]);
}

// Of the template's first levels, the one whose pixel count is nearest `area`, the coarser of
// two equally near; -1 when the template has no level.
int nearestLevel(const SBImage& templ, double area, int levels) {
    const int available = std::min(levels, static_cast<int>(templ.imagePyramid.levels.size()));
    const auto distance = [&](int k) {
        const Image<unsigned char>& level = templ.imagePyramid.levels[static_cast<std::size_t>(k)];
        return std::abs(area - static_cast<double>(level.height) * level.stride * level.channels);
    };
    for (int k = available - 1; k > 0; --k) {
        if (distance(k) <= distance(k - 1)) {
            return k;
        }
    }
    return available > 0 ? 0 : -1;
}

// A rectangle of template pixels, [x0, x1) x [y0, y1).
struct PixelRect {
    int x0;
    int y0;
    int x1;
    int y1;
};

std::size_t cellIndex(int i, int j, int g) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(g) + static_cast<std::size_t>(j);
}

PixelRect cellRect(int i, int j, int cellWidth, int cellHeight) {
    return {j * cellWidth, i * cellHeight, (j + 1) * cellWidth, (i + 1) * cellHeight};
}

template <typename T>
void fillRect(BaseLayer<T>& layer, const PixelRect& rect, T value) {
    for (int y = rect.y0; y < rect.y1; ++y) {
        T* row = layer.data + static_cast<std::ptrdiff_t>(y) * layer.stride;
        std::fill(row + rect.x0, row + rect.x1, value);
    }
}

// Calls visit(W, T) for the pixels of `rect` that have a frame sample and a mask value above 0,
// in row order: W the warped value, T the template value.
template <typename Visit>
void forEachValidPixel(const BaseLayer<float>& warped, const BaseLayer<unsigned char>& templ,
                       const BaseLayer<unsigned char>* mask, const PixelRect& rect, Visit visit) {
    for (int y = rect.y0; y < rect.y1; ++y) {
        const float* sampled = rowOf(warped, y);
        const unsigned char* templateRow = rowOf(templ, y);
        const unsigned char* maskRow = mask != nullptr ? rowOf(*mask, y) : nullptr;
        for (int x = rect.x0; x < rect.x1; ++x) {
            if (sampled[x] >= TemplateOptimizer::kValidSampleFloor &&
                (maskRow == nullptr || maskRow[static_cast<std::ptrdiff_t>(x) * mask->channels] != 0)) {
                visit(sampled[x], static_cast<float>(templateRow[static_cast<std::ptrdiff_t>(x) * templ.channels]));
            }
        }
    }
}

// Running mean and sum of squared deviations (Welford).
template <typename Real>
struct RunningMoments {
    void add(Real value) {
        ++count;
        const Real before = value - mean;
        mean += before / static_cast<Real>(count);
        squares += before * (value - mean);
    }
    // The sample deviation; 0 with fewer than 2 values.
    Real deviation() const {
        return count >= 2 ? std::sqrt(squares / static_cast<Real>(count - 1)) : Real(0);
    }

    int count = 0;
    Real mean = 0;
    Real squares = 0;
};

}  // namespace

TemplateOptimizer::TemplateOptimizer() : planeFromTemplate(TooN::Identity), templateFromPlane(TooN::Identity) {}

TemplateOptimizer::~TemplateOptimizer() = default;

void TemplateOptimizer::reset() {
    occlusionMap.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    imageMeanMap.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    templateMeanMap.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    imageScaleMap.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    templateScaleMap.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    occludedFraction = 0.0f;
    acceptedSteps = 0;
    finalCost = 0.0f;
    lastAgreement = Agreement();
}

void TemplateOptimizer::setUpPlaneGeometry(int width, int height, const CameraModel_<float>& camera) {
    levelWidth = width;
    levelHeight = height;
    const double w = width;
    const double h = height;
    const double m = std::max(w, h);
    templateFromPlane = TooN::Data(static_cast<float>(m), 0.0f, static_cast<float>(w / 2.0),  //
                                   0.0f, static_cast<float>(m), static_cast<float>(h / 2.0),  //
                                   0.0f, 0.0f, 1.0f);
    planeFromTemplate = planeFromTemplateOf(width, height, camera);
}

TemplateOptimizer::Matrix3 TemplateOptimizer::planeFromTemplateOf(int width, int height,
                                                                  const CameraModel_<float>& camera) const {
    if (config.useCameraIntrinsics) {
        return invertMatrix(camera.spaceConversionMatrix);
    }
    const double w = width;
    const double h = height;
    const double m = std::max(w, h);
    const double a = width > height ? -0.5 : -0.5 * w / h;
    const double b = width > height ? -0.5 * h / w : -0.5;
    return TooN::Data(static_cast<float>(1.0 / m), 0.0f, static_cast<float>(a),  //
                      0.0f, static_cast<float>(1.0 / m), static_cast<float>(b),  //
                      0.0f, 0.0f, 1.0f);
}

void TemplateOptimizer::initialize(Model2d& model, TooN::SE3<float> initialPose, bool whiteBackground) {
    pose = orthonormalised(initialPose);
    const Image<unsigned char>& target = model->targetImage;
    Image<unsigned char> mask = model->alphaMask;
    if (static_cast<long long>(mask.stride) * mask.height * mask.channels == 0 && whiteBackground) {
        Image<unsigned char>::extractTransparencyWhite(target, mask);
    }
    templateImage = SBImage(target, mask, kTemplateLevels);
}

bool TemplateOptimizer::optimize(KeyFrame keyFrame, TooN::SE3<float>& poseToRefine, float targetArea,
                                 int templateLevel) {
    const int level =
        templateLevel == -1 ? nearestLevel(templateImage, 0.25 * targetArea, kAutomaticLevels) : templateLevel;
    // A run that cannot start leaves the step control as it was, too.
    if (!hasLevel(templateImage, level) || frameImageOf(keyFrame, kOptimizeFrameLevel) == nullptr) {
        return false;
    }
    stepControl.restart();
    return optimizeWithModel(keyFrame, templateImage, poseToRefine, level, kOptimizeFrameLevel);
}

bool TemplateOptimizer::optimizeWithModel(const KeyFrame& keyFrame, SBImage& templ, TooN::SE3<float>& poseToRefine,
                                          int templateLevel, int frameLevel) {
    const Image<unsigned char>* frame = frameImageOf(keyFrame, frameLevel);
    if (frame == nullptr || !hasLevel(templ, templateLevel)) {
        return false;
    }
    const std::size_t level = static_cast<std::size_t>(templateLevel);
    const Image<unsigned char>& templateLevelImage = templ.imagePyramid.levels[level];
    const Image<unsigned char>& mask = templ.maskPyramid.levels[level];

    pose = orthonormalised(poseToRefine);
    setUpCamera(frame->width, frame->height, keyFrame->cameraModel);
    acceptedSteps = 0;
    const int width = templateLevelImage.width;
    const int height = templateLevelImage.height;
    // Occlusion found on a level of this size still applies; on another size it means nothing.
    if (!hasSize(occlusionMap, width, height)) {
        occlusionMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    // Only the residuals must start empty: the other buffers are written before they are read.
    const std::size_t area = areaOf(width, height);
    _residuals.assign(area, FLT_MAX);
    _weightedSquaredResiduals.resize(area);
    _jacobians.resize(area);
    setUpPlaneGeometry(width, height, _camera);

    float cost = FLT_MAX;
    Vector6 b;
    Matrix6 H;
    if (!getSystem(_camera, *frame, templateLevelImage, templ.gradients[level], mask, templ.inverseVariances[level],
                   _residuals, _jacobians, _weightedSquaredResiduals, cost, b, H)) {
        return false;
    }
    finalCost = cost;
    stepControl.start(cost);
    if (!iterate(*frame, templ, level, b, H)) {
        return false;
    }
    poseToRefine = orthonormalised(pose);
    return verifyWithNCC(*frame, templateLevelImage, mask, pixelHomography(_camera, pose));
}

bool TemplateOptimizer::iterate(const BaseLayer<unsigned char>& frame, const SBImage& templ, std::size_t level,
                                Vector6& b, Matrix6& H) {
    TooN::SE3<float> accepted = pose;
    float radius = static_cast<float>(config.initialRadius);
    for (int iteration = 0; iteration < config.maxIterations; ++iteration) {
        const Matrix6 undampedH = H;
        const Vector6 acceptedB = b;
        for (int k = 0; k < 6; ++k) {
            const float diagonal = H(k, k);
            const float damping =
                static_cast<double>(diagonal) > kMinDamping ? diagonal : static_cast<float>(kMinDamping);
            H(k, k) += damping / radius;
        }
        const Vector6 delta = TooN::Cholesky<6, float>(H).backsub(b);
        double squaredLength = 0.0;
        for (int k = 0; k < 6; ++k) {
            if (std::isnan(delta[k])) {
                pose = accepted;
                return false;
            }
            squaredLength += static_cast<double>(delta[k]) * static_cast<double>(delta[k]);
        }

        pose = accepted * TooN::SE3<float>(TooN::SO3<float>::exp(delta.slice<3, 3>()), delta.slice<0, 3>());
        float candidate = FLT_MAX;
        if (!getSystem(_camera, frame, templ.imagePyramid.levels[level], templ.gradients[level],
                       templ.maskPyramid.levels[level], templ.inverseVariances[level], _residuals, _jacobians,
                       _weightedSquaredResiduals, candidate, b, H)) {
            pose = accepted;
            return false;
        }
        // The decrease the undamped linear model at the accepted pose predicts for the step.
        double predicted = 0.0;
        for (int k = 0; k < 6; ++k) {
            double towards = acceptedB[k];
            for (int j = 0; j < 6; ++j) {
                towards -= 0.5 * static_cast<double>(undampedH(k, j)) * static_cast<double>(delta[j]);
            }
            predicted += static_cast<double>(delta[k]) * towards;
        }
        const float modelChange = static_cast<float>(predicted);
        const float stepQuality = stepControl.quality(candidate, modelChange);
        if (stepControl.accepts(stepQuality, candidate)) {
            accepted = pose;
            ++acceptedSteps;
            finalCost = candidate;
            radius = stepControl.accept(candidate, modelChange, stepQuality, radius);
        } else {
            pose = accepted;
            H = undampedH;
            b = acceptedB;
            radius = stepControl.reject(radius);
        }
        if (std::sqrt(squaredLength) < kMinStepLength) {
            break;
        }
    }
    return true;
}

bool TemplateOptimizer::verifyWithNCC(const BaseLayer<unsigned char>& frame, const BaseLayer<unsigned char>& templ,
                                      const BaseLayer<unsigned char>& mask, const Matrix3& homography) {
    const int width = hasPixels(templ) ? templ.width : 0;
    const int height = hasPixels(templ) ? templ.height : 0;
    // The verification's own warp excludes nothing as occluded, and finds the maps in place,
    // so it does not normalise globally.
    occlusionMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    imageMeanMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    templateMeanMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    const std::size_t area = areaOf(width, height);
    for (Image<float>* scales : {&imageScaleMap, &templateScaleMap}) {
        scales->resize(width, height, nullptr, 0, FrameColorSpace::Grey);
        if (area > 0) {
            std::memset(static_cast<void*>(scales->data), 1, area * sizeof(float));
        }
    }
    if (!hasSize(_warped, width, height)) {
        _warped.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    // Too few samples leave every cell without valid pixels, and the grid refuses.
    warpOpt(_warped, frame, templ, mask, homography, templateImage.sourceWidth);
    lastAgreement = Agreement();
    if (std::max(width, height) < kCellSize) {
        return false;
    }

    const int g = std::max(width, height) / kCellSize;
    const int cellWidth = width / g;
    const int cellHeight = height / g;
    calculateCellStatistics(_warped, templ, mask, g, cellWidth, cellHeight);
    if (!calculateOcclusionMap(cellHeight, cellWidth, _warped, _cellMeanWarped, _cellMeanTemplate, g, _cellCounts,
                               _cellDeviationWarped, _cellDeviationTemplate, templ, mask, _cellFlags)) {
        return false;
    }

    // The photometric maps of the unoccluded cells.
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            if (_cellFlags[c] != 0) {
                continue;
            }
            const PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
            fillRect(imageMeanMap, cell, _cellMeanWarped[c]);
            fillRect(templateMeanMap, cell, _cellMeanTemplate[c]);
            if (static_cast<double>(_cellDeviationWarped[c]) > kMinDeviation) {
                fillRect(imageScaleMap, cell, 1.0f / _cellDeviationWarped[c]);
            }
            if (static_cast<double>(_cellDeviationTemplate[c]) > kMinDeviation) {
                fillRect(templateScaleMap, cell, 1.0f / _cellDeviationTemplate[c]);
            }
        }
    }
    lastAgreement = correlateUnoccludedCells(_warped, templ, mask, g, cellWidth, cellHeight);
    return lastAgreement.accepted;
}

TemplateOptimizer::Agreement TemplateOptimizer::agreementAt(const KeyFrame& keyFrame, const TooN::SE3<float>& at,
                                                            float targetArea, int templateLevel) {
    const int chosen =
        templateLevel == -1 ? nearestLevel(templateImage, 0.25 * targetArea, kAutomaticLevels) : templateLevel;
    const Image<unsigned char>* frame = frameImageOf(keyFrame, kOptimizeFrameLevel);
    if (frame == nullptr || !hasLevel(templateImage, chosen)) {
        return Agreement();
    }
    const std::size_t level = static_cast<std::size_t>(chosen);
    const Image<unsigned char>& templ = templateImage.imagePyramid.levels[level];
    const Image<unsigned char>& mask = templateImage.maskPyramid.levels[level];
    const int width = templ.width;
    const int height = templ.height;
    if (std::max(width, height) < kCellSize) {
        return Agreement();
    }
    setUpCamera(frame->width, frame->height, keyFrame->cameraModel);
    // Its own warp: a size other than the run's would otherwise be allocated anew every frame.
    if (!hasSize(_agreementWarped, width, height)) {
        _agreementWarped.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    std::fill_n(_agreementWarped.data, areaOf(width, height), kInvalidSample);
    sampleFrame(_agreementWarped, *frame, mask, pixelHomography(_camera, at, planeFromTemplateOf(width, height, _camera)),
                templateImage.sourceWidth, nullptr);

    const int g = std::max(width, height) / kCellSize;
    const int cellWidth = width / g;
    const int cellHeight = height / g;
    calculateCellStatistics(_agreementWarped, templ, mask, g, cellWidth, cellHeight);
    if (!flagOccludedCells(cellHeight, cellWidth, _agreementWarped, _cellMeanWarped, _cellMeanTemplate, g, _cellCounts,
                           _cellDeviationWarped, _cellDeviationTemplate, templ, mask, _cellFlags)) {
        return Agreement();
    }
    return correlateUnoccludedCells(_agreementWarped, templ, mask, g, cellWidth, cellHeight);
}

TemplateOptimizer::Agreement TemplateOptimizer::correlateUnoccludedCells(const Image<float>& warped,
                                                                         const BaseLayer<unsigned char>& templ,
                                                                         const BaseLayer<unsigned char>& mask, int g,
                                                                         int cellWidth, int cellHeight) {
    const BaseLayer<unsigned char>* validMask = hasSize(mask, templ.width, templ.height) ? &mask : nullptr;
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    Agreement agreement;
    const std::size_t flagged = static_cast<std::size_t>(std::count(_cellFlags.begin(), _cellFlags.end(), 1));
    agreement.occludedFraction = static_cast<float>(flagged) / static_cast<float>(cells);
    if (static_cast<double>(flagged) >= kExcessiveOcclusion * static_cast<double>(cells)) {
        return agreement;
    }

    // The correlations of the unoccluded cells and the moments of their valid pixels over the
    // whole template.
    _cellCorrelations.resize(cells);
    std::size_t correlations = 0;
    long long allValid = 0;
    RunningMoments<double> warpedMoments;
    RunningMoments<double> templateMoments;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            allValid += _cellCounts[c];
            if (_cellFlags[c] != 0) {
                continue;
            }
            const float meanW = _cellMeanWarped[c];
            const float meanT = _cellMeanTemplate[c];
            const float deviationW = _cellDeviationWarped[c];
            const float deviationT = _cellDeviationTemplate[c];
            float covariance = 0.0f;
            int count = 0;
            forEachValidPixel(warped, templ, validMask, cellRect(i, j, cellWidth, cellHeight), [&](float W, float T) {
                warpedMoments.add(W);
                templateMoments.add(T);
                covariance += (W - meanW) * (T - meanT);
                ++count;
            });
            if (count >= 2 && deviationW > 0.0f && deviationT > 0.0f) {
                _cellCorrelations[correlations++] = covariance / (deviationW * static_cast<float>(count) * deviationT);
            }
        }
    }

    const int n = warpedMoments.count;
    if (n < kMinCorrelatedPixels || n < kMinCorrelatedShare * static_cast<double>(allValid)) {
        return agreement;
    }
    double covariance = 0.0;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            if (_cellFlags[cellIndex(i, j, g)] == 0) {
                forEachValidPixel(warped, templ, validMask, cellRect(i, j, cellWidth, cellHeight),
                                  [&](float W, float T) {
                                      covariance += (W - warpedMoments.mean) * (T - templateMoments.mean);
                                  });
            }
        }
    }
    agreement.globalNcc = covariance / (templateMoments.deviation() * warpedMoments.deviation() * n);

    double correlationSum = 0.0;
    std::size_t numbers = 0;
    for (std::size_t k = 0; k < correlations; ++k) {
        if (!std::isnan(_cellCorrelations[k])) {
            correlationSum += _cellCorrelations[k];
            ++numbers;
        }
    }
    agreement.meanCellNcc = numbers > 0 ? correlationSum / static_cast<double>(numbers) : std::nan("");
    if (std::isnan(agreement.globalNcc) || std::isnan(agreement.meanCellNcc) ||
        static_cast<double>(numbers) < kMinCellCorrelationShare * static_cast<double>(correlations)) {
        return agreement;
    }
    agreement.correlated = true;
    agreement.accepted = agreement.globalNcc >= config.minGlobalNcc || agreement.meanCellNcc >= config.minCellNcc;
    return agreement;
}

void TemplateOptimizer::calculateCellStatistics(const Image<float>& warp, const BaseLayer<unsigned char>& templ,
                                                const BaseLayer<unsigned char>& mask, int g, int cellWidth,
                                                int cellHeight) {
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    _cellCounts.resize(cells);
    _cellMeanWarped.resize(cells);
    _cellMeanTemplate.resize(cells);
    _cellDeviationWarped.resize(cells);
    _cellDeviationTemplate.resize(cells);
    const BaseLayer<unsigned char>* validMask = hasSize(mask, templ.width, templ.height) ? &mask : nullptr;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            RunningMoments<float> warped;
            RunningMoments<float> values;
            const PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
            forEachValidPixel(warp, templ, validMask, cell, [&](float W, float T) {
                warped.add(W);
                values.add(T);
            });
            const std::size_t c = cellIndex(i, j, g);
            _cellCounts[c] = warped.count;
            _cellMeanWarped[c] = warped.mean;
            _cellMeanTemplate[c] = values.mean;
            // No spread, or too few values to tell, divides by 1.
            const float deviationW = warped.deviation();
            const float deviationT = values.deviation();
            _cellDeviationWarped[c] = deviationW != 0.0f ? deviationW : 1.0f;
            _cellDeviationTemplate[c] = deviationT != 0.0f ? deviationT : 1.0f;
        }
    }
}

bool TemplateOptimizer::flagOccludedCells(int cellHeight, int cellWidth, const Image<float>& warped,
                                          const std::vector<float>& meanWarped,
                                          const std::vector<float>& meanTemplate, int g,
                                          const std::vector<int>& counts,
                                          const std::vector<float>& deviationWarped,
                                          const std::vector<float>& deviationTemplate,
                                          const BaseLayer<unsigned char>& templ,
                                          const BaseLayer<unsigned char>& mask, std::vector<unsigned char>& flags) const {
    const int width = templ.width;
    const int height = templ.height;
    const std::size_t cells = g > 0 ? static_cast<std::size_t>(g) * static_cast<std::size_t>(g) : 0;
    if (g < 1 || cellWidth < 0 || cellHeight < 0 || !hasPixels(templ) || !hasSize(warped, width, height) ||
        static_cast<long long>(g) * cellWidth > width || static_cast<long long>(g) * cellHeight > height ||
        meanWarped.size() < cells || meanTemplate.size() < cells || counts.size() < cells ||
        deviationWarped.size() < cells || deviationTemplate.size() < cells) {
        return false;
    }
    flags.assign(cells, 0);
    const auto flag = [&](int i, int j) -> unsigned char& { return flags[cellIndex(i, j, g)]; };

    // Cells that do not look like the template: the mean absolute difference of the cell's
    // standardised values.
    const BaseLayer<unsigned char>* validMask = hasSize(mask, width, height) ? &mask : nullptr;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            if (counts[c] < 2) {
                flag(i, j) = 1;
                continue;
            }
            float sum = 0.0f;
            const PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
            forEachValidPixel(warped, templ, validMask, cell, [&](float W, float T) {
                const float standardTemplate = (T - meanTemplate[c]) / deviationTemplate[c];
                const float standardWarped = (W - meanWarped[c]) / deviationWarped[c];
                sum += std::abs(standardTemplate - standardWarped);
            });
            if (sum / static_cast<float>(counts[c]) > config.occlusionThreshold) {
                flag(i, j) = 1;
            }
        }
    }

    // A lone flagged interior cell is more likely noise than an occluder.
    for (int i = 1; i + 1 < g; ++i) {
        for (int j = 1; j + 1 < g; ++j) {
            if (flag(i, j) != 0 && flag(i - 1, j) == 0 && flag(i, j - 1) == 0 && flag(i + 1, j) == 0 &&
                flag(i, j + 1) == 0) {
                flag(i, j) = 0;
            }
        }
    }
    // Occluders enter from the edges and have no holes: the outer rows and columns take the
    // flags of their inner neighbours, and an interior cell surrounded by flags is flagged.
    for (int i = 0; i < g; ++i) {
        const bool lastRow = i == g - 1;
        if (i == 0) {
            for (int j = 0; g > 1 && j < g; ++j) {
                flag(0, j) |= flag(1, j);
            }
            continue;
        }
        flag(i, 0) |= lastRow ? flag(i - 1, 0) : flag(i, 1);
        for (int j = 1; j < g; ++j) {
            if (lastRow) {
                flag(i, j) |= flag(i - 1, j);
            } else if (j == g - 1) {
                flag(i, j) |= flag(i, j - 1);
            } else if (flag(i - 1, j) != 0 && flag(i, j - 1) != 0 && flag(i + 1, j) != 0 && flag(i, j + 1) != 0) {
                flag(i, j) = 1;
            }
        }
    }
    return true;
}

bool TemplateOptimizer::calculateOcclusionMap(int cellHeight, int cellWidth, const Image<float>& warped,
                                              const std::vector<float>& meanWarped,
                                              const std::vector<float>& meanTemplate, int g,
                                              const std::vector<int>& counts,
                                              const std::vector<float>& deviationWarped,
                                              const std::vector<float>& deviationTemplate,
                                              const BaseLayer<unsigned char>& templ,
                                              const BaseLayer<unsigned char>& mask, std::vector<unsigned char>& flags) {
    if (!flagOccludedCells(cellHeight, cellWidth, warped, meanWarped, meanTemplate, g, counts, deviationWarped,
                           deviationTemplate, templ, mask, flags)) {
        return false;
    }
    const int width = templ.width;
    const int height = templ.height;
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    const auto flag = [&](int i, int j) { return flags[cellIndex(i, j, g)]; };
    const std::size_t flagged = static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 1));
    occludedFraction = static_cast<float>(flagged) / static_cast<float>(cells);
    if (hasSize(occlusionMap, width, height)) {
        std::fill_n(occlusionMap.data, areaOf(width, height), 0);
    } else {
        occlusionMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    if (static_cast<double>(flagged) > kNegligibleOcclusion * static_cast<double>(cells)) {
        for (int i = 0; i < g; ++i) {
            for (int j = 0; j < g; ++j) {
                if (flag(i, j) == 0) {
                    continue;
                }
                // Cells of the last row and column also cover the pixels beyond the grid.
                PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
                if (j == g - 1) {
                    fillRect(occlusionMap, {cell.x0, cell.y0, width, cell.y1}, 1);
                }
                if (i == g - 1) {
                    cell.y1 = height;
                }
                fillRect(occlusionMap, cell, 1);
            }
        }
    }
    return static_cast<double>(flagged) < kExcessiveOcclusion * static_cast<double>(cells);
}

const Image<unsigned char>* TemplateOptimizer::frameImageOf(const KeyFrame& keyFrame, int frameLevel) const {
    if (!keyFrame.hasData() || frameLevel < 0 || frameLevel >= KeyFrameData::kPyramidLevels) {
        return nullptr;
    }
    const std::size_t index = static_cast<std::size_t>(frameLevel);
    const KeyFrameData& data = *keyFrame;
    const Image<unsigned char>* image = nullptr;
    if (config.useColorInvariantLevel && index < data.colorInvariantLevels.size() &&
        data.colorInvariantLevels[index].image.width > 0) {
        image = &data.colorInvariantLevels[index].image;
    } else if (index < data.levels.size()) {
        image = &data.levels[index].image;
    }
    return image != nullptr && hasPixels(*image) ? image : nullptr;
}

void TemplateOptimizer::setUpCamera(int width, int height, const CameraModel_<float>& source) {
    // Setting up copies the source's parameters; an unchanged camera is kept as it is.
    if (width == _camera.cameraWidth && height == _camera.cameraHeight && source.cameraWidth == _cameraSourceWidth &&
        source.distortionMode == _cameraSourceMode && source.cameraParams == _cameraSourceParams) {
        return;
    }
    _camera.setupCameraFromModel(width, height, source);
    _cameraSourceParams.assign(source.cameraParams.begin(), source.cameraParams.end());
    _cameraSourceWidth = source.cameraWidth;
    _cameraSourceMode = source.distortionMode;
}

TemplateOptimizer::Matrix3 TemplateOptimizer::pixelHomography(const CameraModel_<float>& camera,
                                                              const TooN::SE3<float>& at) const {
    return pixelHomography(camera, at, planeFromTemplate);
}

TemplateOptimizer::Matrix3 TemplateOptimizer::pixelHomography(const CameraModel_<float>& camera,
                                                              const TooN::SE3<float>& at,
                                                              const Matrix3& fromTemplate) const {
    Matrix3 planeToFrame;
    StereoInitializer().calculateHomographyFromSE3(orthonormalised(at), planeToFrame);
    return camera.spaceConversionMatrix * planeToFrame * fromTemplate;
}

bool TemplateOptimizer::hasPhotometricMaps(int width, int height) const {
    return hasSize(imageMeanMap, width, height) && hasSize(templateMeanMap, width, height) &&
           hasSize(imageScaleMap, width, height) && hasSize(templateScaleMap, width, height);
}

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
