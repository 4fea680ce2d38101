/*
 * Checks how updateLayerConfigsFromBaseConfig turns one base layer configuration, a layer count
 * and a total keypoint budget into per-layer configurations. It also checks that
 * VendelKeypointDetector's constructor runs the same derivation from its own built-in base. The
 * budget is split over the layers by weights counted from the last layer, and layer 0 takes the
 * remainder. Each layer then gets a grid, a per-cell quota and a per-cell limit from its budget,
 * while refineThreshold, minResponse and radius are copied from the base. Extreme layer counts and
 * budgets check that the arithmetic neither overflows nor drives a grid below 1.
 */
#include "engine/geometry/VendelKeypointDetectorConfig.h"

#include "engine/geometry/VendelKeypointDetector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace keldra {
namespace {

// One layer's expected budget, grid side, cell quota, cell limit and minimum distance.
struct Expected {
    std::int32_t budget, grid, quota, limit;
    double minDistance;
};

struct DerivationCase {
    const char* name;
    std::int32_t layers;
    std::int32_t budget;
    std::vector<Expected> expected;
};

// Its values differ from the built-in base, so copies taken from it can be recognised.
VendelKeypointDetectorLayerConfig datasetBase() {
    VendelKeypointDetectorLayerConfig base;
    base.refineThreshold = 400.0;
    base.minResponse = 14.0;
    base.radius = 3;
    base.minDistance = 3.8;
    base.gridSize = 8;
    return base;
}

TEST(VendelKeypointDetectorConfig, LayerConfigurationsFromTheBase) {
    // For 4 layers the weights are 12, 4, 2 and 1 (total 19). Layer 1 gets 4 x 512 / 19 = 107,
    // layer 2 gets 53, layer 3 gets 26, and layer 0 takes the remaining 326. The quota is 2m /
    // (3g^2) truncated and the limit is 2m / g^2 rounded, so layer 0 gets 652 / 192 = 3.4, giving
    // 3, and 652 / 64 = 10.2, giving 10. In both multi-layer cases the last two layers take 0.75
    // of the base minDistance.
    const DerivationCase cases[] = {
        {"4 layers, 512",
         4,
         512,
         {{326, 8, 3, 10, 3.8}, {107, 4, 4, 13, 3.8}, {53, 3, 3, 12, 0.75 * 3.8}, {26, 2, 4, 13, 0.75 * 3.8}}},
        // 2m / g^2 of the last layer is 11.5: halves round away from zero.
        {"5 layers, 1000",
         5,
         1000,
         {{559, 8, 5, 17, 3.8},
          {279, 4, 11, 35, 3.8},
          {93, 3, 6, 21, 3.8},
          {46, 2, 7, 23, 0.75 * 3.8},
          {23, 2, 3, 12, 0.75 * 3.8}}},
        {"1 layer, 512", 1, 512, {{512, 8, 5, 16, 3.8}}},
        // Below one layer the base alone remains, with the whole budget.
        {"0 layers", 0, 512, {{512, 8, 5, 16, 3.8}}},
    };
    for (const DerivationCase& c : cases) {
        VendelKeypointDetectorConfig config;
        config.numLayers = c.layers;
        config.maxKeypoints = c.budget;
        // Seven stale entries are placed beforehand: the derived size must follow numLayers, not
        // what was already there.
        config.layerConfigs.resize(7);
        config.updateLayerConfigsFromBaseConfig(datasetBase());
        ASSERT_EQ(config.layerConfigs.size(), c.expected.size()) << c.name;
        for (std::size_t f = 0; f < c.expected.size(); ++f) {
            const VendelKeypointDetectorLayerConfig& layer = config.layerConfigs[f];
            const Expected& e = c.expected[f];
            EXPECT_EQ(layer.maxKeypoints, e.budget) << c.name << " layer " << f;
            EXPECT_EQ(layer.gridSize, e.grid) << c.name << " layer " << f;
            EXPECT_EQ(layer.cellQuota, e.quota) << c.name << " layer " << f;
            EXPECT_EQ(layer.cellLimit, e.limit) << c.name << " layer " << f;
            EXPECT_DOUBLE_EQ(layer.minDistance, e.minDistance) << c.name << " layer " << f;
            // Fields outside the derivation are copied from the base unchanged.
            EXPECT_EQ(layer.refineThreshold, 400.0);
            EXPECT_EQ(layer.minResponse, 14.0);
            EXPECT_EQ(layer.radius, 3);
        }
    }
}

// Weights 1, 2, 4, 12, 24, ... from the last layer: budgets worked out in 64 bits.
std::vector<std::int64_t> expectedBudgets(int layers, std::int64_t budget) {
    // Weights run backwards from the last layer, doubling at each step except the fourth, which
    // triples; 4 layers give 12, 4, 2 and 1.
    std::vector<std::int64_t> weights(static_cast<std::size_t>(layers));
    std::int64_t weight = 1;
    std::int64_t total = 0;
    for (int k = 0; k < layers; ++k) {
        if (k > 0) {
            weight *= k == 3 ? 3 : 2;
        }
        weights[static_cast<std::size_t>(layers - 1 - k)] = weight;
        total += weight;
    }
    std::vector<std::int64_t> budgets(static_cast<std::size_t>(layers));
    std::int64_t rest = budget;
    for (int f = 1; f < layers; ++f) {
        // Each layer after 0 gets its weighted share rounded down, and layer 0 then takes what is
        // left, so the budgets sum to exactly budget.
        budgets[static_cast<std::size_t>(f)] = weights[static_cast<std::size_t>(f)] * budget / total;
        rest -= budgets[static_cast<std::size_t>(f)];
    }
    budgets[0] = rest;
    return budgets;
}

// From 17 layers the grid of the last layers rounds to 0, and from 19 layers at budget 8100 the
// products leave 32 bits: grids stay at least 1 and budgets exact.
TEST(VendelKeypointDetectorConfig, ManyLayers) {
    // At 40 layers, layer 0's weight is 3 x 2^38, so weight times 8100 needs 64 bits.
    for (int layers : {17, 19, 24, 40}) {
        VendelKeypointDetectorConfig config;
        config.numLayers = layers;
        config.maxKeypoints = 8100;
        config.updateLayerConfigsFromBaseConfig(datasetBase());
        ASSERT_EQ(config.layerConfigs.size(), static_cast<std::size_t>(layers));
        const std::vector<std::int64_t> budgets = expectedBudgets(layers, 8100);
        std::int64_t sum = 0;
        for (int f = 0; f < layers; ++f) {
            const VendelKeypointDetectorLayerConfig& layer = config.layerConfigs[static_cast<std::size_t>(f)];
            EXPECT_GE(layer.gridSize, 1) << layers << " " << f;
            EXPECT_EQ(layer.maxKeypoints, budgets[static_cast<std::size_t>(f)]) << layers << " " << f;
            EXPECT_GE(layer.maxKeypoints, 0);
            sum += layer.maxKeypoints;
        }
        EXPECT_EQ(sum, 8100);
        // The far layers, whose grid would round to 0, are held at 1.
        EXPECT_EQ(config.layerConfigs.back().gridSize, 1) << layers;
    }
    // Grid 0 in the base: layer 0 uses one cell too.
    VendelKeypointDetectorLayerConfig base = datasetBase();
    // Weights 2 and 1 split 90 into 60 and 30, so layer 0 on one cell gets the limit 2 x 60 = 120.
    base.gridSize = 0;
    VendelKeypointDetectorConfig config;
    config.numLayers = 2;
    config.maxKeypoints = 90;
    config.updateLayerConfigsFromBaseConfig(base);
    EXPECT_EQ(config.layerConfigs[0].gridSize, 1);
    EXPECT_EQ(config.layerConfigs[0].cellQuota, 2 * 60 / 3);
    EXPECT_EQ(config.layerConfigs[0].cellLimit, 120);
    // The largest budget on one cell: 2m is beyond the int range, the limit stays at its largest.
    config.numLayers = 1;
    config.maxKeypoints = std::numeric_limits<std::int32_t>::max();
    config.updateLayerConfigsFromBaseConfig(base);
    // 2 x (2^31 - 1) does not fit in int32, so the limit clamps to the int32 maximum, while the
    // quota, 2m / 3 truncated, still fits.
    EXPECT_EQ(config.layerConfigs[0].cellLimit, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(config.layerConfigs[0].cellQuota, 1431655764);
}

TEST(VendelKeypointDetectorConfig, DetectorDerivesFromTheBuiltInBase) {
    VendelKeypointDetectorConfig given;
    given.numLayers = 4;
    given.maxKeypoints = 512;
    // Two entries of a different base, which the constructor must replace with four layers derived
    // from its own base.
    given.layerConfigs.assign(2, datasetBase());
    const VendelKeypointDetector detector(given);
    const VendelKeypointDetectorConfig& config = detector.getConfig();
    EXPECT_EQ(config.numLayers, 4);
    EXPECT_EQ(config.maxKeypoints, 512);
    ASSERT_EQ(config.layerConfigs.size(), 4u);
    const std::int32_t budgets[] = {326, 107, 53, 26};
    const std::int32_t grids[] = {8, 4, 3, 2};
    for (std::size_t f = 0; f < 4; ++f) {
        const VendelKeypointDetectorLayerConfig& layer = config.layerConfigs[f];
        // These are the built-in base values, not datasetBase's 400 and 14, which shows the given
        // layerConfigs were discarded.
        EXPECT_EQ(layer.refineThreshold, 100.0);
        EXPECT_EQ(layer.minResponse, 50.0);
        EXPECT_EQ(layer.radius, 3);
        EXPECT_EQ(layer.minDistance, 0.0);
        EXPECT_EQ(layer.gridSize, grids[f]);
        // The budgets match the 4-layer, 512 case, since the split depends only on the layer count
        // and the total.
        EXPECT_EQ(layer.maxKeypoints, budgets[f]);
    }
    // The built-in layer configuration itself.
    const VendelKeypointDetectorLayerConfig builtIn;
    // A default layer has no quota and an int32-maximum limit and budget, so neither caps
    // anything.
    EXPECT_EQ(builtIn.cellQuota, 0);
    EXPECT_EQ(builtIn.cellLimit, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(builtIn.maxKeypoints, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace keldra
