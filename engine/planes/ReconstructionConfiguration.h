#pragma once

#include "engine/config/ConfigurationSection.h"

#include <cstdint>

// The section's keys in the order of the section (and of the record's fields):
// KEY(type, name, compiled-in default, accepted range, (ExternalPose)). The external-pose value
// of pointsParallaxMin is the integer 1, applied as the float 1.0.
#define OVRIX_RECONSTRUCTION_KEYS(KEY)                                                                                 \
    KEY(std::int32_t, nPointsValidMin, 90, clampedTo(0, 1e6), (40))                                                    \
    KEY(double, horizontalPointDistInit, 0.0, clampedTo(0, 1e3), (0.35))                                               \
    KEY(double, horizontalPointDist, 0.0, clampedTo(0, 1e3), (0.35))                                                   \
    KEY(double, verticalPointDist, 0.0, clampedTo(0, 1e3), (0.1))                                                      \
    KEY(float, binSize, 0.0f, clampedTo(0, 1e3), (1.0f))                                                               \
    KEY(bool, filterPointsByGrid, true, kAnyValue, (false))                                                            \
    KEY(std::int32_t, pointsKeyframesMin, 2, clampedTo(0, 1e4), (2))                                                   \
    KEY(float, pointsParallaxMin, 3.0f, refusedOutside(0, 180), (1))                                                   \
    KEY(float, planeParallelOverlapMin, 0.5f, kFactors, (0.05f))                                                       \
    KEY(double, pointClusteringDistThresh, 0.005, clampedTo(0, 1e3), (0.005))                                          \
    KEY(double, pointDensityEstimationkNNScaleKNNBegin, 0.01, kFactors, (0.01))                                        \
    KEY(double, pointDensityEstimationkNNScaleKNNEnd, 0.1, kFactors, (0.1))                                            \
    KEY(double, pointDensityEstimationkNNScaleBegin, 1.0, kFactors, (1.0))                                             \
    KEY(double, pointDensityEstimationkNNScaleEnd, 4.0, kFactors, (4.0))                                               \
    KEY(double, existingPlanesRegionGrowingDistVertScaleQualityBegin, 0.5, kFactors, (0.5))                            \
    KEY(double, existingPlanesRegionGrowingDistVertScaleQualityEnd, 0.8, kFactors, (0.8))                              \
    KEY(double, existingPlanesRegionGrowingDistVertScaleScaleBegin, 1.05, kFactors, (1.05))                            \
    KEY(double, existingPlanesRegionGrowingDistVertScaleScaleEnd, 3.0, kFactors, (3.0))                                \
    KEY(double, regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit, 3.0, kFactors, (3.0))                     \
    KEY(double, regionGrowingPointsDistMaxRelativeToPlanePointsDistMean, 8.0, kFactors, (4.0))                         \
    KEY(double, regionGrowingPointsDistMaxRelativeToPlanePointsDistMax, 2.0, kFactors, (2.0))                          \
    KEY(double, ransacHypothesisFindingIterationsMaxRelativeToPoints, 5.0, clampedTo(0, 100), (5.0))                   \
    KEY(double, ransacHypothesisFindingIterationsTotalMaxRelativeToPoints, 1.5, clampedTo(0, 100), (1.5))              \
    KEY(double, planePointsInlierDistMaxVertRelativeToKNN, 0.1, kFactors, (0.1))                                       \
    KEY(double, ransacHypothesisDistMaxRelativeToKNN, 2.0, kFactors, (2.0))                                            \
    KEY(double, ransacPointsDistMaxHorizRelativeToDistMaxVert, 10.0, kFactors, (10.0))                                 \
    KEY(double, planeMergingConfidenceMinOfMaxThresh, 0.95, kFactors, (0.95))                                          \
    KEY(double, planeMergingConfidenceMinOfAvgThresh, 1.01, kFactors, (1.01))                                          \
    KEY(double, planeMergingExtensionGrowthMin, 1.05, kFactors, (1.05))                                                \
    KEY(double, planePointsOutlierDistMaxVertRelativeToDistMaxVert, 3.0, kFactors, (5.0))                              \
    KEY(double, planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert, 4.0, kFactors, (5.5))                      \
    KEY(std::int32_t, planePointsInliersMin, 8, clampedTo(0, 1e6), (10))                                               \
    KEY(double, planeConfidenceQualityBegin, 0.5, kFactors, (0.5))                                                     \
    KEY(double, planeConfidenceQualityEnd, 0.8, kFactors, (0.8))                                                       \
    KEY(double, planeConfidenceFlatnessNeutral, 5.0, kFactors, (5.0))                                                  \
    KEY(double, planeConfidenceFlatnessMax, 10.0, kFactors, (10.0))                                                    \
    KEY(double, planeConfidenceFlatnessScale, 0.026000000000000002, kFactors, (0.026))                                 \
    KEY(double, planeConfidencePointsSizeScale, 1.0, kFactors, (1.0))                                                  \
    KEY(double, planeConfidenceThreshIntermediate, 0.98, kFactors, (0.98))                                             \
    KEY(double, planeConfidenceThreshFinal, 1.08, kFactors, (1.08))                                                    \
    KEY(double, planeConfidenceThreshFinalHysteresis, 1.08, kFactors, (0.95))

namespace keldra {

// The configuration section of plane detection, "ReconstructionConfiguration": one field per
// key. A record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise); with `externalPose` every field
// then takes the external-pose preset, for maps whose camera poses come from the device. The
// preset is a constant that configuration files do not change and that wins over them.
//
// Distances are metric when horizontalPointDist / verticalPointDist are positive (the preset),
// and multiples of the points' local spacing when they are 0 (the default).
class ReconstructionConfiguration : public Configurable<ReconstructionConfiguration, false> {
public:
    struct ExternalPose {
        OVRIX_CONFIG_PRESET(OVRIX_RECONSTRUCTION_KEYS, 0)
    };

    explicit ReconstructionConfiguration(bool externalPose);

    OVRIX_RECONSTRUCTION_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(ReconstructionConfiguration, OVRIX_RECONSTRUCTION_KEYS)

}  // namespace keldra
