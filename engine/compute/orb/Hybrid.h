#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/FoundationFwd.h"

#include <utility>
#include <vector>

namespace cmp {

// The recognition pipeline with FAST threshold 6 on every level and no threshold adaptation,
// which also returns the Scharr gradients of every smoothed level: `gradients` ends with one
// (x, y) pair of new 16-bit layers per level, written in the Scharr window (rows and columns 1
// to size - 4) and zero elsewhere. `roi` (clipped to the image) bounds the search on levels 0
// and 1 only, twenty pixels inside it; levels from 2 on are searched from their own 20-pixel
// border.
//
// Refuses (false, nothing changed) a pyramid without levels or with more levels than radii;
// true otherwise.
bool hybrid_CPU(keldra::BaseLayer<unsigned char>& image, std::vector<keldra::Level>& levels,
                std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors,
                const std::vector<int>& radii, int budget,
                std::vector<std::pair<keldra::Layer<short>, keldra::Layer<short>>>& gradients,
                ovrix::sdk::Rectangle<int> const* roi, keldra::ScaledSubImage<unsigned char>* mask, bool nonZeroMask,
                bool wrongRounding);

}  // namespace cmp
