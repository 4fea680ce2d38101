#pragma once

#include "engine/geometry/VendelKeypointDetectorLayerConfig.h"

#include <cstdint>
#include <vector>

namespace keldra {

// The settings of a Vendel detection: how many scales, the keypoint budget over all of them, and
// one layer configuration per scale (index 0 the full-resolution one).
struct VendelKeypointDetectorConfig {
    std::int32_t numLayers = 0;
    std::int32_t maxKeypoints = 0;
    std::vector<VendelKeypointDetectorLayerConfig> layerConfigs;

    // Remakes layerConfigs from `base` for numLayers scales and the budget maxKeypoints.
    //
    // The budget is shared out by weight: counted from the last layer back, 1, 2, 4, then 12
    // (three times 4) and doubling from there; layer f > 0 gets weight x budget / total weight
    // (truncated) and layer 0 the rest. Layer f > 0 copies `base` with grid base.gridSize /
    // (f + 1) rounded (at least 1), and the last two layers with 0.75 x base.minDistance. Every
    // layer's cellQuota is (2m / 3) / g^2 and cellLimit 2m / g^2 rounded, for its budget m and
    // grid g. Layer 0 keeps base's grid (at least 1). The products are exact for up to 61
    // layers (the weights stop growing beyond); a limit beyond the int range is held at its
    // largest value. A numLayers below 1 leaves one configuration, base with the whole budget.
    void updateLayerConfigsFromBaseConfig(VendelKeypointDetectorLayerConfig base);
};

}  // namespace keldra
