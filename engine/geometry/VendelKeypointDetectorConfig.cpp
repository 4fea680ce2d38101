/*
 * Shares a detector's keypoint budget across its layers by fixed weights, and derives each layer's
 * grid, spacing and per-cell limits from one base layer configuration. Budget arithmetic runs in
 * 128-bit integers, and each result is clamped into the 32-bit range before it is stored.
 */
#include "engine/geometry/VendelKeypointDetectorConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

namespace {

using Wide = __int128;

// Weights stop doubling here, so that a weight times a 32-bit budget stays well inside 128 bits.
constexpr std::int64_t kLargestWeight = std::int64_t{1} << 62;

// Saturates rather than wraps: a value past either end of the int32 range becomes that end.
std::int32_t toInt32(Wide value) {
    const Wide low = std::numeric_limits<std::int32_t>::min();
    const Wide high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, low, high));
}

// The per-cell limits of a layer with budget m on a g x g grid.
void setCellLimits(VendelKeypointDetectorLayerConfig& layer, std::int32_t budget) {
    const Wide cells = static_cast<Wide>(layer.gridSize) * layer.gridSize;
    const Wide twice = static_cast<Wide>(2) * budget;
    // Example: budget 300 on a 4 x 4 grid gives cellQuota 600 / 3 / 16 = 12 (truncated) and
    // cellLimit round(600 / 16 = 37.5) = 38.
    layer.cellQuota = toInt32(twice / 3 / cells);
    const double limit = std::round(static_cast<double>(twice) / static_cast<double>(cells));
    layer.cellLimit = toInt32(static_cast<Wide>(std::clamp(limit, -4.0e9, 4.0e9)));
}

}  // namespace

void VendelKeypointDetectorConfig::updateLayerConfigsFromBaseConfig(VendelKeypointDetectorLayerConfig base) {
    // Weights counted from the last layer back: 1, 2, 4, 12, 24, 48, ...
    const std::int32_t layers = std::max<std::int32_t>(numLayers, 1);
    std::vector<std::int64_t> weights(static_cast<std::size_t>(layers));
    std::int64_t weight = 1;
    Wide total = 0;
    for (std::int32_t fromLast = 0; fromLast < layers; ++fromLast) {
        if (fromLast > 0) {
            weight = std::min(weight * (fromLast == 3 ? 3 : 2), kLargestWeight);
        }
        // With four layers the weights are 12, 4, 2, 1 (layer 0 first), total 19.
        weights[static_cast<std::size_t>(layers - 1 - fromLast)] = weight;
        total += weight;
    }

    layerConfigs.clear();
    layerConfigs.push_back(base);
    layerConfigs.front().gridSize = std::max(base.gridSize, 1);
    Wide shared = 0;
    for (std::int32_t f = 1; f < layers; ++f) {
        VendelKeypointDetectorLayerConfig layer = base;
        const std::int32_t budget =
            toInt32(static_cast<Wide>(weights[static_cast<std::size_t>(f)]) * maxKeypoints / total);
        layer.maxKeypoints = budget;
        const double grid = std::round(static_cast<double>(base.gridSize) / (f + 1));
        layer.gridSize = grid < 1.0 ? 1 : static_cast<std::int32_t>(grid);
        // layers - f is at most 2 only for the last two layers.
        layer.minDistance = layers - f > 2 ? base.minDistance : 0.75 * base.minDistance;
        setCellLimits(layer, budget);
        layerConfigs.push_back(layer);
        shared += budget;
    }
    VendelKeypointDetectorLayerConfig& first = layerConfigs.front();
    // Layer 0 takes the remainder (633 in the example above), so the budgets add up to
    // maxKeypoints unless clamped; layer 0's own weight only enters the total.
    first.maxKeypoints = toInt32(maxKeypoints - shared);
    setCellLimits(first, first.maxKeypoints);
}

}  // namespace keldra
