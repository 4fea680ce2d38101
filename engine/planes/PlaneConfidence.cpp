/*
 * Scores a plane as a sum of terms, each a piecewise linear ramp in one statistic. The
 * full-argument overload adds the terms, and the two smaller overloads gather its inputs from a
 * working plane or from index lists. The working-plane overload caches extents and means on the
 * plane and computes only the ones that are not numbers. resetPlaneStatistics is what marks them
 * so, so it must follow any change of a plane's inliers, or the score uses stale statistics.
 */
#include "engine/planes/PlaneConfidence.h"

#include "engine/planes/PlaneCoordinates.h"
#include "engine/planes/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace recon {

namespace {

// Ramps of the score: 0 at `begin`, 1 at `end`, with `slopeBelow` and `slopeAbove` outside.
float ramp(float x, float begin, float end, float slopeBelow, float slopeAbove) {
    // The pieces meet at both ends, so the result is continuous; e.g. ramp(2.75, 2, 3.5, ...) is
    // 0.5.
    if (x < begin) {
        return (x - begin) * slopeBelow;
    }
    if (x > end) {
        return 1.0f + (x - end) * slopeAbove;
    }
    return (x - begin) / (end - begin);
}

float inlierRatioScore(float ratio) {
    // Same shape with slope 0.5 outside: a ratio of 0.65 scores 0.5, 0.9 scores 1.05 and 0.3
    // scores -0.1.
    if (ratio < 0.5f) {
        return 0.5f * (ratio - 0.5f);
    }
    if (ratio > 0.8f) {
        return 1.0f + 0.5f * (ratio - 0.8f);
    }
    return (ratio - 0.5f) / 0.3f;
}

float flatnessScore(float flatness) {
    // 0.125 is 1 / (10 - 2); a flatness of 6 scores 0.5 and 12 scores 1.2.
    if (flatness < 2.0f) {
        return (flatness - 2.0f) * 0.1f;
    }
    if (flatness > 10.0f) {
        return 1.0f + (flatness - 10.0f) * 0.1f;
    }
    return (flatness - 2.0f) * 0.125f;
}

double clampUnit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// The parallax a point adds to the mean: capped at 10, truncated; a value that is not a number
// (or far below any parallax) is kept out of the integer conversion.
std::int64_t cappedParallax(float parallax) {
    // Converting a not-a-number float to an integer is undefined and clamp does not filter it, so
    // it is caught first. The lower bound keeps the conversion in int64 range. Example: 7.9 adds 7
    // and 12.3 adds 10.
    if (std::isnan(parallax)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(parallax, -1.0e9f, 10.0f));
}

}  // namespace

float planeQuality(float inlierRatio, float flatness, float qualityBegin, float qualityEnd) {
    // Example: ratio 0.65 and flatness 6 give (0.5 - 0.25) * 0.5 = 0.125, so the result is
    // qualityBegin plus 0.025 / 0.9 of the span.
    const float quality = (inlierRatioScore(inlierRatio) - 0.25f) * flatnessScore(flatness);
    if (quality < 0.1f) {
        return qualityBegin + (quality - 0.1f) * 0.001f;
    }
    if (quality > 1.0f) {
        return qualityEnd + (quality - 1.0f) * 0.001f;
    }
    return qualityBegin + (quality - 0.1f) / 0.9f * (qualityEnd - qualityBegin);
}

float regionGrowingQuality(const PlaneProps& plane, float qualityBegin, float qualityEnd) {
    const float inliers = static_cast<float>(plane.pointIds.size());
    const float ratio = inliers / (inliers + static_cast<float>(plane.outlierIds.size()));
    // The width is the cached value and is not computed here, so it holds whatever the last
    // planeConfidence call left.
    return planeQuality(ratio, plane.extensionWidth / static_cast<float>(plane.inlierDistMax), qualityBegin,
                        qualityEnd);
}

void updateInlierSpacing(PlaneProps& plane, const PlaneDetectionContextInternal& ctx) {
    double sum = 0.0;
    float smallest = std::numeric_limits<float>::max();
    float largest = -std::numeric_limits<float>::max();
    for (const std::int32_t id : plane.pointIds) {
        const float d = ctx.points[static_cast<std::size_t>(id)].knnDistance;
        // A not-a-number distance fails both comparisons, so it stays out of the extremes, but it
        // turns the sum into not a number.
        sum += d;
        if (d < smallest) {
            smallest = d;
        }
        if (d > largest) {
            largest = d;
        }
    }
    plane.knnDistanceMean = static_cast<float>(sum / static_cast<double>(plane.pointIds.size()));
    plane.knnDistanceMin = smallest;
    plane.knnDistanceMax = largest;
}

void resetPlaneStatistics(PlaneProps& plane) {
    plane.keyframesMean = PlaneProps::kUnset;
    plane.parallaxMean = PlaneProps::kUnset;
    // planeConfidence recomputes the extent and width only when extensionRatio is unset, so
    // resetting the ratio is what triggers them.
    plane.extensionRatio = PlaneProps::kUnset;
    plane.extensionMax = PlaneProps::kUnset;
    plane.extensionWidth = PlaneProps::kUnset;
}

float meanKeyframes(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points) {
    if (ids.empty()) {
        return 0.0f;
    }
    std::int64_t sum = 0;
    for (const std::int32_t id : ids) {
        sum += points[static_cast<std::size_t>(id)].nKeyframes;
    }
    return static_cast<float>(sum) / static_cast<float>(ids.size());
}

float meanCappedParallax(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points) {
    if (ids.empty()) {
        return 0.0f;
    }
    std::int64_t sum = 0;
    for (const std::int32_t id : ids) {
        sum += cappedParallax(points[static_cast<std::size_t>(id)].parallax);
    }
    return static_cast<float>(sum) / static_cast<float>(ids.size());
}

float planeConfidence(std::uint64_t inlierCount, std::uint64_t outlierCount,
                      const std::optional<Eigen::Vector3f>& center, const std::optional<Eigen::Vector3f>& normal,
                      const std::optional<std::array<float, 3>>& gravity,
                      const std::optional<std::array<float, 3>>& cameraPosition, float keyframesMean,
                      float parallaxMean, float extensionMax, float extensionWidth, float extensionRatio,
                      float flatness, bool bonus, bool viewTerm, float qualityBegin, float qualityEnd,
                      float pointsSizeScale) {
    const float n = static_cast<float>(inlierCount);
    const float m = static_cast<float>(outlierCount);

    // The pieces meet at 100 inliers (0.25), and the slope then drops fivefold; e.g. 300 inliers
    // give 0.35 before scaling.
    const float countTerm = (inlierCount < 100 ? 0.0025f * n : 0.25f + 0.0005f * (n - 100.0f)) * pointsSizeScale;

    const float qualityTerm = planeQuality(n / (n + m), flatness, qualityBegin, qualityEnd);

    const float size = std::sqrt(extensionMax * extensionWidth);
    // Both pieces give 1 at size 0.5; e.g. extents 0.8 and 0.2 give size 0.4 and a term of 0.08.
    const float sizeTerm = (size <= 0.5f ? 2.0f * size : 1.0f + (size - 0.5f) * 0.001f) * 0.1f;

    // An elongation of 1 costs nothing; a ratio of 3 costs 0.08.
    const float elongationTerm = (extensionRatio - 1.0f) * -0.04f;

    float gravityTerm = 0.0f;
    if (normal && gravity) {
        // For unit vectors, c near 1 means a horizontal plane and c near 0 a vertical one; e.g. c
        // = 0.9 gives 0.14 * 0.5 = 0.07 horizontal and 0 vertical.
        const double c = std::fabs(dot3(*normal, toVector(*gravity)));
        const float horizontal = static_cast<float>(static_cast<double>(0.14f) * clampUnit((c - 0.8) * 5.0));
        const float vertical = static_cast<float>(static_cast<double>(0.12f) * clampUnit(((1.0 - c) - 0.8) * 5.0));
        // The larger part wins; a not-a-number horizontal part falls back to the vertical one.
        gravityTerm = (std::isnan(horizontal) || vertical > horizontal) ? vertical : horizontal;
    }

    float viewTermValue = 0.0f;
    if (viewTerm && center && normal && cameraPosition) {
        const Eigen::Vector3f toCamera = unitVector(toVector(*cameraPosition) - *center);
        // A plane seen edge-on (|cos| = 0) costs 0.3, and the penalty ends at |cos| = 0.625; e.g.
        // |cos| = 0.25 costs 0.3 * 0.6 = 0.18.
        viewTermValue = -0.3f * std::max(0.0f, 1.0f - 1.6f * std::fabs(dot3(toCamera, *normal)));
    }

    const float observationTerm = ramp(keyframesMean, 2.0f, 3.5f, 0.001f, 0.001f) * 0.09f;

    float parallaxScore;
    if (parallaxMean < 2.0f) {
        parallaxScore = -0.6f + (parallaxMean - 2.0f) * 0.001f;
    } else if (parallaxMean > 10.0f) {
        parallaxScore = 1.0f + (parallaxMean - 10.0f) * 0.001f;
    } else {
        // Rises from -0.6 at 2 to 1.0 at 10 with slope 0.2, meeting the outer pieces; a mean of 7
        // scores 0.4 and adds 0.036.
        parallaxScore = -0.6f + (parallaxMean - 2.0f) * 0.125f * 1.6f;
    }
    const float parallaxTerm = parallaxScore * 0.09f;

    const float bonusTerm = bonus ? 0.1f : 0.0f;
    return countTerm + qualityTerm + sizeTerm + elongationTerm + gravityTerm + viewTermValue + observationTerm +
           parallaxTerm + bonusTerm;
}

float planeConfidence(PlaneProps& plane, const PlaneDetectionContextInternal& ctx, float qualityBegin,
                      float qualityEnd, float pointsSizeScale) {
    if (plane.pointIds.size() < 3) {
        return 0.0f;
    }
    if (std::isnan(plane.extensionRatio)) {
        evaluatePlaneExtension(plane.pointIds, ctx.points, plane.normal, plane.extensionMax, plane.extensionWidth);
        // The negated test also catches a not-a-number width; the ratio is left unset, so the
        // extent is recomputed on the next call.
        if (!(plane.extensionWidth > 0.0f)) {
            plane.extensionRatio = PlaneProps::kUnset;
            return 0.0f;
        }
        plane.extensionRatio = plane.extensionMax / plane.extensionWidth;
        // A not-a-number extent over a positive width lands here; the ratio stays not a number and
        // is recomputed on the next call.
        if (std::isnan(plane.extensionRatio)) {
            return 0.0f;
        }
    }
    if (std::isnan(plane.keyframesMean)) {
        plane.keyframesMean = meanKeyframes(plane.pointIds, ctx.points);
    }
    if (std::isnan(plane.parallaxMean)) {
        plane.parallaxMean = meanCappedParallax(plane.pointIds, ctx.points);
    }
    // Only planes without a persistent id get the view term.
    return planeConfidence(plane.pointIds.size(), plane.outlierIds.size(), plane.center, plane.normal, ctx.gravity,
                           ctx.cameraPosition, plane.keyframesMean, plane.parallaxMean, plane.extensionMax,
                           plane.extensionWidth, plane.extensionRatio,
                           plane.extensionWidth / static_cast<float>(plane.inlierDistMax), plane.confidenceBonus,
                           plane.persistentId < 0, qualityBegin, qualityEnd, pointsSizeScale);
}

float planeConfidence(const std::vector<std::int32_t>& inliers, const std::vector<std::int32_t>& outliers,
                      const PlaneDetectionContextInternal& ctx, const Eigen::Vector3f& center,
                      const Eigen::Vector3f& normal, float scale, bool bonus, bool viewTerm, float qualityBegin,
                      float qualityEnd, float pointsSizeScale, float& keyframesMean, float& parallaxMean,
                      float& extensionMax, float& extensionWidth, float& extensionRatio) {
    evaluatePlaneExtension(inliers, ctx.points, normal, extensionMax, extensionWidth);
    // Unlike the working-plane overload, a zero width gives ratio 0 and the candidate is still
    // scored.
    extensionRatio = extensionWidth > 0.0f ? extensionMax / extensionWidth : 0.0f;
    keyframesMean = meanKeyframes(inliers, ctx.points);
    parallaxMean = meanCappedParallax(inliers, ctx.points);
    return planeConfidence(inliers.size(), outliers.size(), center, normal, ctx.gravity, ctx.cameraPosition,
                           keyframesMean, parallaxMean, extensionMax, extensionWidth, extensionRatio,
                           extensionWidth / scale, bonus, viewTerm, qualityBegin, qualityEnd, pointsSizeScale);
}

}  // namespace recon
