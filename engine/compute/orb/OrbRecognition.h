#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/FoundationFwd.h"

#include <vector>

namespace cmp {

// ORB keypoints and descriptors of a grey image over the pyramid `levels` (the caller sets each
// level's subsampling; the pipeline fills images and scale factors). Per level: Gaussian
// smoothing, FAST corners with thresholds[i] inside the region and the mask, responses,
// suppression with radii[i] keeping at most the level's share of `budget` (0: no limit), then
// descriptors (the wrong-rounding variant when `wrongRounding`).
//
// The budget is shared out by weight (1 / mean scale factor)^2, five times that on the upper
// half of the pyramid. Each threshold then moves one step toward 15 raw corners per budgeted
// keypoint and is clamped to 2 ... 100 (`wideThresholdRange`) or 6 ... 70.
//
// `points` gets every level's keypoints, level 0 first, in base-image pixels; `descriptors`
// becomes a 32-byte-per-row layer in the same order, in a block no other layer shares. `roi` (may be null) is a region of
// the base image, clipped to it; on levels from 2 on the scan starts at its edge, on levels 0
// and 1 twenty pixels inside it. `mask` (may be null) is a view over the base image.
//
// Refuses (false, nothing changed) a pyramid without levels or with more levels than radii or
// thresholds; true otherwise.
bool orb_recognition_CPU(bool wideThresholdRange, keldra::BaseLayer<unsigned char>& image,
                         std::vector<keldra::Level>& levels, std::vector<keldra::InterestPoint>& points,
                         keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii, std::vector<int>& thresholds,
                         int budget, ovrix::sdk::Rectangle<int> const* roi,
                         keldra::ScaledSubImage<unsigned char>* mask, bool nonZeroMask, bool wrongRounding);

}  // namespace cmp
