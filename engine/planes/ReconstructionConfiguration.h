#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

#include <cstdint>

// The section's keys in the order of the section (and of the record's fields):
// KEY(type, name, compiled-in default, type of the external-pose value, external-pose value).
// The external-pose value of pointsParallaxMin is the integer 1, applied as the float 1.0.
#define OVRIX_RECONSTRUCTION_KEYS(KEY)                                                                       \
    KEY(std::int32_t, nPointsValidMin, 90, std::int32_t, 40)                                                 \
    KEY(double, horizontalPointDistInit, 0.0, double, 0.35)                                                  \
    KEY(double, horizontalPointDist, 0.0, double, 0.35)                                                      \
    KEY(double, verticalPointDist, 0.0, double, 0.1)                                                         \
    KEY(float, binSize, 0.0f, float, 1.0f)                                                                   \
    KEY(bool, filterPointsByGrid, true, bool, false)                                                         \
    KEY(std::int32_t, pointsKeyframesMin, 2, std::int32_t, 2)                                                \
    KEY(float, pointsParallaxMin, 3.0f, std::int32_t, 1)                                                     \
    KEY(float, planeParallelOverlapMin, 0.5f, float, 0.05f)                                                  \
    KEY(double, pointClusteringDistThresh, 0.005, double, 0.005)                                             \
    KEY(double, pointDensityEstimationkNNScaleKNNBegin, 0.01, double, 0.01)                                  \
    KEY(double, pointDensityEstimationkNNScaleKNNEnd, 0.1, double, 0.1)                                      \
    KEY(double, pointDensityEstimationkNNScaleBegin, 1.0, double, 1.0)                                       \
    KEY(double, pointDensityEstimationkNNScaleEnd, 4.0, double, 4.0)                                         \
    KEY(double, existingPlanesRegionGrowingDistVertScaleQualityBegin, 0.5, double, 0.5)                      \
    KEY(double, existingPlanesRegionGrowingDistVertScaleQualityEnd, 0.8, double, 0.8)                        \
    KEY(double, existingPlanesRegionGrowingDistVertScaleScaleBegin, 1.05, double, 1.05)                      \
    KEY(double, existingPlanesRegionGrowingDistVertScaleScaleEnd, 3.0, double, 3.0)                          \
    KEY(double, regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit, 3.0, double, 3.0)               \
    KEY(double, regionGrowingPointsDistMaxRelativeToPlanePointsDistMean, 8.0, double, 4.0)                   \
    KEY(double, regionGrowingPointsDistMaxRelativeToPlanePointsDistMax, 2.0, double, 2.0)                    \
    KEY(double, ransacHypothesisFindingIterationsMaxRelativeToPoints, 5.0, double, 5.0)                      \
    KEY(double, ransacHypothesisFindingIterationsTotalMaxRelativeToPoints, 1.5, double, 1.5)                 \
    KEY(double, planePointsInlierDistMaxVertRelativeToKNN, 0.1, double, 0.1)                                 \
    KEY(double, ransacHypothesisDistMaxRelativeToKNN, 2.0, double, 2.0)                                      \
    KEY(double, ransacPointsDistMaxHorizRelativeToDistMaxVert, 10.0, double, 10.0)                           \
    KEY(double, planeMergingConfidenceMinOfMaxThresh, 0.95, double, 0.95)                                    \
    KEY(double, planeMergingConfidenceMinOfAvgThresh, 1.01, double, 1.01)                                    \
    KEY(double, planeMergingExtensionGrowthMin, 1.05, double, 1.05)                                          \
    KEY(double, planePointsOutlierDistMaxVertRelativeToDistMaxVert, 3.0, double, 5.0)                        \
    KEY(double, planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert, 4.0, double, 5.5)                \
    KEY(std::int32_t, planePointsInliersMin, 8, std::int32_t, 10)                                            \
    KEY(double, planeConfidenceQualityBegin, 0.5, double, 0.5)                                               \
    KEY(double, planeConfidenceQualityEnd, 0.8, double, 0.8)                                                 \
    KEY(double, planeConfidenceFlatnessNeutral, 5.0, double, 5.0)                                            \
    KEY(double, planeConfidenceFlatnessMax, 10.0, double, 10.0)                                              \
    KEY(double, planeConfidenceFlatnessScale, 0.026000000000000002, double, 0.026)                           \
    KEY(double, planeConfidencePointsSizeScale, 1.0, double, 1.0)                                            \
    KEY(double, planeConfidenceThreshIntermediate, 0.98, double, 0.98)                                       \
    KEY(double, planeConfidenceThreshFinal, 1.08, double, 1.08)                                              \
    KEY(double, planeConfidenceThreshFinalHysteresis, 1.08, double, 0.95)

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
#define OVRIX_RECONSTRUCTION_PRESET(type, name, compiledIn, presetType, preset) \
    static constexpr presetType name = preset;
        OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_PRESET)
#undef OVRIX_RECONSTRUCTION_PRESET
    };

    explicit ReconstructionConfiguration(bool externalPose);

#define OVRIX_RECONSTRUCTION_FIELD(type, name, compiledIn, presetType, preset) type name;
    OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_FIELD)
#undef OVRIX_RECONSTRUCTION_FIELD
};

template <>
struct ConfigurationStore::Defaults<ReconstructionConfiguration> {
#define OVRIX_RECONSTRUCTION_PARAMETER(type, name, compiledIn, presetType, preset) \
    static ConfigurationParameter<type> name;
    OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_PARAMETER)
#undef OVRIX_RECONSTRUCTION_PARAMETER
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<ReconstructionConfiguration> {
#define OVRIX_RECONSTRUCTION_CURRENT(type, name, compiledIn, presetType, preset) static type name;
    OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_CURRENT)
#undef OVRIX_RECONSTRUCTION_CURRENT
};

}  // namespace keldra
