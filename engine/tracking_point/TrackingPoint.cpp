#include "engine/tracking_point/TrackingPoint.h"

#include "engine/camera/CameraModel.h"
#include "engine/compute/kernels/KltWindow.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/tracking_point/PointProjection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace keldra {

namespace {

constexpr int kTemplateSize = 10;

// An atomic member goes through a plain copy: written from it, or read into it and stored back
// (unchanged when the member is absent).
template <typename T, typename Visitor>
void visitAtomic(const Visitor& visit, const char* key, const std::atomic<T>& member) {
    const T value = member.load();
    visit(key, value);
}

template <typename T, typename Visitor>
void visitAtomic(const Visitor& visit, const char* key, std::atomic<T>& member) {
    T value = member.load();
    visit(key, value);
    member.store(value);
}

template <typename Point, typename Visitor>
void visitMembers(Point& point, const Visitor& visit) {
    visit("pixProjected", point.pixProjected);
    visit("pixFound", point.pixFound);
    visit("projPt", point.projPt);
    visit("worldPos", point.worldPos);
    visit("prevPos", point.prevPos);
    visit("jacobian", point.jacobian);
    visit("gradientTemplate", point.gradientTemplate);
    visit("subPixPos", point.subPixPos);
    visit("camDerivs", point.camDerivs);
    visit("covError", point.covError);
    visit("normCovError", point.normCovError);
    visit("nearImageBorder", point.nearImageBorder);
    visit("found", point.found);
    visit("lossScale", point.lossScale);
    visitAtomic(visit, "sceneLevel", point.sceneLevel);
    visit("foundLevel", point.foundLevel);
    visit("interestPoint", point.interestPoint);
    visit("modelPointIndex", point.modelPointIndex);
    visit("isVisible", point.isVisible);
    visit("isSelectedForTracking", point.isSelectedForTracking);
    visitAtomic(visit, "isInlier", point.isInlier);
    visit("inlierCount", point.inlierCount);
    visit("outlierCount", point.outlierCount);
    visit("scoreStrength", point.scoreStrength);
    visit("scoreCloseToBoundary", point.scoreCloseToBoundary);
    visit("scoreTrackingCount", point.scoreTrackingCount);
    visit("scoreTracking", point.scoreTracking);
    visit("scoreDistribution", point.scoreDistribution);
    visit("scoreReprojError", point.scoreReprojError);
    visit("trackingCount", point.trackingCount);
    visit("trackingRegressionCount", point.trackingRegressionCount);
    visit("trackingConfidence", point.trackingConfidence);
}

bool isFinite(const TooN::Vector<2, float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]);
}

constexpr float kIntensityScale = 1.0f / 255.0f;
// Scharr gradients are 32 times the central slope; over 255 grey levels, the slope of value / 255.
constexpr float kGradientScale = 1.0f / 8160.0f;
// Single-precision epsilon: a smaller determinant leaves the step undefined.
constexpr float kDeterminantFloor = 1.1920929e-7f;
// A step that undoes the previous one to within this, on both axes, is an oscillation.
constexpr float kOscillation = 0.01f;

// Where an n x n window with top-left corner (x, y), both non-negative, is sampled: its corner
// pixel, and the bilinear weights of the fractional parts that every pixel of it shares.
struct WindowPlace {
    WindowPlace(float x, float y)
        : column(static_cast<int>(x)),
          row(static_cast<int>(y)),
          weights(cmp::BilinearWeights::at(x - static_cast<float>(column), y - static_cast<float>(row))) {}

    template <typename T>
    const T* corner(const BaseLayer<T>& layer) const {
        return layer.data + static_cast<std::ptrdiff_t>(row) * layer.stride + column;
    }

    int column;
    int row;
    cmp::BilinearWeights weights;
};

// [left, right) x [top, bottom): the search region, or the template image, clipped to both images
// and both gradient layers.
struct KltBounds {
    float left;
    float top;
    float right;
    float bottom;

    // An n x n window at corner (x, y) can be sampled: its bilinear neighbours lie inside.
    bool canSample(float x, float y, float n) const { return x >= left && y >= top && x + n < right && y + n < bottom; }
    bool contains(float x, float y, float n) const { return x >= left && y >= top && x + n <= right && y + n <= bottom; }
};

KltBounds kltBounds(const Image<unsigned char>& templ, const Image<unsigned char>& target, const Layer<short>& gx,
                    const Layer<short>& gy, const ovrix::sdk::Rectangle<int>* region) {
    long long left = 0;
    long long top = 0;
    long long right = std::min({templ.width, target.width, gx.width, gy.width});
    long long bottom = std::min({templ.height, target.height, gx.height, gy.height});
    if (region != nullptr) {
        left = std::max<long long>(left, region->x);
        top = std::max<long long>(top, region->y);
        right = std::min(right, static_cast<long long>(region->x) + region->width);
        bottom = std::min(bottom, static_cast<long long>(region->y) + region->height);
    }
    return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
}

// 10^exponent, remembered for the last exponent asked: every search of a frame asks for the same
// limits, and the power costs as much as a small window's sums.
class PowerOfTen {
public:
    float of(float exponent) {
        // NaN never equals itself and is worked out each time.
        if (!(exponent == _exponent)) {
            _exponent = exponent;
            _value = std::pow(10.0f, exponent);
        }
        return _value;
    }

private:
    float _exponent = 0.0f;
    float _value = 1.0f;
};

}  // namespace

TrackingPoint::TrackingPoint()
    : pixProjected(TooN::Zeros),
      pixFound(TooN::Zeros),
      projPt(TooN::Zeros),
      worldPos(TooN::Zeros),
      prevPos(TooN::Zeros),
      jacobian(TooN::Zeros),
      gradientTemplate(kTemplateSize, kTemplateSize, nullptr, FrameColorSpace::Grey),
      subPixPos(TooN::makeVector(-1.0f, -1.0f)),
      camDerivs(TooN::Identity),
      covError(TooN::Zeros) {}

TrackingPoint::~TrackingPoint() = default;

void TrackingPoint::restartTrackingState() {
    pixProjected = TooN::Zeros;
    pixFound = TooN::Zeros;
    projPt = TooN::Zeros;
    worldPos = TooN::Zeros;
    prevPos = TooN::Zeros;
    jacobian = TooN::Zeros;
    gradientTemplate.resize(kTemplateSize, kTemplateSize, nullptr, 0, FrameColorSpace::Grey);
    subPixPos = TooN::makeVector(-1.0f, -1.0f);
    camDerivs = TooN::Identity;
    covError = TooN::Zeros;
    normCovError = 0.0;
    nearImageBorder = false;
    found = false;
    lossScale = false;
    sceneLevel = 0;
    foundLevel = 0;
    interestPoint = InterestPoint();
    modelPointIndex = 0;
    isVisible = false;
    isSelectedForTracking = false;
    isInlier = false;
    inlierCount = 0;
    outlierCount = 0;
    scoreStrength = 0.0;
    scoreCloseToBoundary = 0.0;
    scoreTrackingCount = 0.0;
    scoreTracking = 0.0;
    scoreDistribution = 0.0;
    scoreReprojError = 0.0;
    trackingCount = 0;
    trackingRegressionCount = 0;
    trackingConfidence = 0.0;
    patchMask.reset();
}

void TrackingPoint::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMembers(*this, MemberWriter{composite, cache});
}

void TrackingPoint::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    const std::int32_t previousSceneLevel = sceneLevel;
    const std::int32_t previousFoundLevel = foundLevel;
    visitMembers(*this, FloatOrDoubleMemberReader{composite, cache});
    if (sceneLevel < 0 || sceneLevel > 3) {
        sceneLevel = previousSceneLevel;
    }
    if (foundLevel < -1 || foundLevel > 3) {
        foundLevel = previousFoundLevel;
    }
    patchMask.reset();
}

bool TrackingPoint::projectPoint(const TooN::SE3<float>& pose, const CameraModel_<float>& camera) {
    return PointProjection(camera).withLens(
        [&](const auto& lens) { return PointProjection::project(lens, pose, *this); });
}

void TrackingPoint::calcJacobian() { PointProjection::differentiate(*this); }

bool TrackingPoint::calcPositionKLT(const Image<unsigned char>& templ, const Image<unsigned char>& target,
                                    const TooN::Vector<2, float>& templateCentre, const Layer<short>& gx,
                                    const Layer<short>& gy, const KLTConfig& config,
                                    const std::shared_ptr<ovrix::sdk::Rectangle<int>>& region) {
    const int n = config.windowSize;
    // NaN would pass every bound test below.
    if (n < 1 || !isFinite(templateCentre) || !isFinite(subPixPos)) {
        return false;
    }
    if (templ.channels != 1 || target.channels != 1 || gx.channels != 1 || gy.channels != 1) {
        return false;
    }
    const KltBounds bounds = kltBounds(templ, target, gx, gy, region.get());
    const float size = static_cast<float>(n);
    const float half = static_cast<float>(n - 1) * 0.5f;
    const float templateX = templateCentre[0] - half;
    const float templateY = templateCentre[1] - half;
    if (!bounds.canSample(templateX, templateY, size)) {
        return false;
    }

    const std::size_t pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // Each thread keeps its own windows, grown to the largest side it has met: a shared pool's
    // lock, taken twice per call, cost more than a small window's sums.
    thread_local std::vector<float> scratch;
    if (scratch.size() < 3 * pixels) {
        scratch.resize(3 * pixels);
    }
    float* const gradientX = scratch.data();
    float* const gradientY = gradientX + pixels;
    float* const intensity = gradientY + pixels;
    const WindowPlace place(templateX, templateY);
    // The gradients decide whether the window can be tracked at all; on weak texture most are
    // refused before their intensities are needed.
    cmp::klt_sample_window(place.corner(gx), gx.stride, n, place.weights, kGradientScale, gradientX);
    cmp::klt_sample_window(place.corner(gy), gy.stride, n, place.weights, kGradientScale, gradientY);
    const cmp::KltGradientMatrix matrix = cmp::klt_gradient_matrix(gradientX, gradientY, n);
    const float gxx = matrix.xx;
    const float gyy = matrix.yy;
    const float gxy = matrix.xy;
    const float det = gxx * gyy - gxy * gxy;
    thread_local PowerOfTen minDeterminant;
    thread_local PowerOfTen minEigenvalue;
    if (det < minDeterminant.of(config.minDeterminantExponent) || det < kDeterminantFloor) {
        return false;
    }
    // The smaller eigenvalue of the gradient matrix, per window pixel.
    const float eigenvaluePerPixel =
        (gxx + gyy - std::sqrt((gxx - gyy) * (gxx - gyy) + 4.0f * gxy * gxy)) / (2.0f * static_cast<float>(pixels));
    if (eigenvaluePerPixel < minEigenvalue.of(config.minEigenvalueExponent)) {
        return false;
    }
    cmp::klt_sample_window(place.corner(templ), templ.stride, n, place.weights, kIntensityScale, intensity);

    float u = subPixPos[0] - half;
    float v = subPixPos[1] - half;
    float previousU = 0.0f;
    float previousV = 0.0f;
    for (int k = 0; k < config.maxIterations;) {
        if (!bounds.canSample(u, v, size)) {
            return false;
        }
        const WindowPlace window(u, v);
        const cmp::KltMismatch mismatch = cmp::klt_window_mismatch(
            intensity, gradientX, gradientY, window.corner(target), target.stride, n, window.weights, kIntensityScale);
        const float bx = mismatch.x;
        const float by = mismatch.y;
        const float du = config.stepFactor * (gyy * bx - gxy * by) / det;
        const float dv = config.stepFactor * (gxx * by - gxy * bx) / det;
        if (std::isnan(du) || std::isnan(dv)) {
            return false;
        }
        u += du;
        v += dv;
        subPixPos = TooN::makeVector(u + half, v + half);
        if (du * du + dv * dv <= config.convergenceThreshold) {
            break;
        }
        if (k > 0 && std::fabs(previousU + du) < kOscillation && std::fabs(previousV + dv) < kOscillation) {
            subPixPos = TooN::makeVector(u + half - du * 0.5f, v + half - dv * 0.5f);
            break;
        }
        previousU = du;
        previousV = dv;
        ++k;
    }
    return bounds.contains(u, v, size);
}

}  // namespace keldra
