#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneProps.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace recon {

// The score of a plane: a sum of terms for its inlier count, its inlier ratio and flatness
// (quality, ramping from qualityBegin to qualityEnd), its size, its elongation, its orientation
// against gravity (near horizontal or near vertical scores more), a view penalty for planes seen
// edge-on, the mean observation count and parallax of its points, and an optional bonus. Every
// term is continuous and keeps a small slope outside its ramp, so scores still order planes.
float planeConfidence(std::uint64_t inlierCount, std::uint64_t outlierCount,
                      const std::optional<Eigen::Vector3f>& center, const std::optional<Eigen::Vector3f>& normal,
                      const std::optional<std::array<float, 3>>& gravity,
                      const std::optional<std::array<float, 3>>& cameraPosition, float keyframesMean,
                      float parallaxMean, float extensionMax, float extensionWidth, float extensionRatio,
                      float flatness, bool bonus, bool viewTerm, float qualityBegin, float qualityEnd,
                      float pointsSizeScale);

// The score of a working plane, computing the cached statistics it lacks (not-a-number ones).
// Fewer than 3 inliers, or no width, score 0. Planes new in this run get the view term, planes
// marked for it the bonus.
float planeConfidence(PlaneProps& plane, const PlaneDetectionContextInternal& ctx, float qualityBegin,
                      float qualityEnd, float pointsSizeScale);

// The score of a candidate given by index lists, with its statistics computed afresh and
// written to the five outputs; flatness is the width over `scale`.
float planeConfidence(const std::vector<std::int32_t>& inliers, const std::vector<std::int32_t>& outliers,
                      const PlaneDetectionContextInternal& ctx, const Eigen::Vector3f& center,
                      const Eigen::Vector3f& normal, float scale, bool bonus, bool viewTerm, float qualityBegin,
                      float qualityEnd, float pointsSizeScale, float& keyframesMean, float& parallaxMean,
                      float& extensionMax, float& extensionWidth, float& extensionRatio);

// The quality of a plane from its inlier ratio and its flatness (width over thickness): the
// ratio's score (0 at 0.5, 1 at 0.8) less 0.25, times the flatness score (0 at 2, 1 at 10), taken
// from [0.1, 1] onto [qualityBegin, qualityEnd], with a slope of 0.001 beyond.
float planeQuality(float inlierRatio, float flatness, float qualityBegin, float qualityEnd);
// The quality of a plane's inliers against its outliers and of its cached width against its
// thickness; it sets how far a refined plane may grow vertically.
float regionGrowingQuality(const PlaneProps& plane, float qualityBegin, float qualityEnd);

// The spacing statistics of the plane's inliers (knnDistanceMean, ...Min, ...Max): the mean
// summed in double (not a number without inliers), values that are not numbers left out of the
// extremes.
void updateInlierSpacing(PlaneProps& plane, const PlaneDetectionContextInternal& ctx);
// Marks the cached statistics of the confidence as not computed, after the plane's points changed.
void resetPlaneStatistics(PlaneProps& plane);

// The mean observation count of the listed points (0 for none).
float meanKeyframes(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points);
// The mean of the listed points' parallax, each capped at 10 and truncated to an integer
// (0 for none). A parallax that is not a number counts 0.
float meanCappedParallax(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points);

}  // namespace recon
