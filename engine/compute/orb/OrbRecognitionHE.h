#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/FoundationFwd.h"

#include <vector>

namespace cmp {

// ORB keypoints and descriptors for on-device datasets: the recognition pipeline's outputs over
// a pyramid of its own, each level three quarters of the one before (the levels' subsampling
// codes are left alone), with FAST threshold 6 on every level, level budgets weighted by the
// reciprocal of the mean scale factor and the standard descriptor rounding.
//
// With `verticalStrips` every level is searched as six vertical strips of a sixth of the base
// width, each keeping up to a sixth of the level's budget and suppressing among its own corners
// only; `roi` is then not used and `mask` is applied on every level. Without strips `roi`
// bounds the search as in the recognition pipeline and `mask` is applied on level 0 only.
//
// Refuses (false, nothing changed) a pyramid without levels or with more levels than radii;
// true otherwise.
bool orb_recognition_HE_CPU(bool verticalStrips, keldra::BaseLayer<unsigned char>& image,
                            std::vector<keldra::Level>& levels, std::vector<keldra::InterestPoint>& points,
                            keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii, int budget,
                            ovrix::sdk::Rectangle<int> const* roi, keldra::ScaledSubImage<unsigned char>* mask);

}  // namespace cmp
