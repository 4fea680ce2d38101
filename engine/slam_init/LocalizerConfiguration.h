#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, (LowPower)).
#define OVRIX_LOCALIZER_KEYS(KEY)                                                                                      \
    /* ratio test of the forest matching */                                                                            \
    KEY(double, RATIO_MATCHING_FOREST, 0.7, kRatios, (kKeep))                                                          \
    /* largest distance of a forest match */                                                                           \
    KEY(int, THRESHOLD_MATCHING_FOREST, 60, kDescriptorDistances, (kKeep))                                             \
    /* covisible keyframes taken around the vote winner */                                                             \
    KEY(int, NUMBER_OF_COVISIBLE_KFS, 5, clampedTo(0, 1000), (5))                                                      \
    /* the matching against keyframe observations: ratio test and largest Hamming distance */                          \
    KEY(double, RATIO_MATCHING_HISTOGRAM, 0.9, kRatios, (kKeep))                                                       \
    KEY(int, THRESHOLD_MATCHING_HISTOGRAM, 80, kDescriptorDistances, (kKeep))                                          \
    /* fewest forest, and fewest histogram, matches to go on */                                                        \
    KEY(int, MIN_MATCHES_POSE, 15, clampedTo(0, 1e5), (kKeep))                                                         \
    /* a refinement is accepted, and the fallback pose valid, with more inliers than these */                          \
    KEY(int, MIN_INLIERS_POSE_FIRST_PASS, 15, clampedTo(0, 1e5), (kKeep))                                              \
    KEY(int, MIN_INLIERS_POSE_SECOND_PASS, 10, clampedTo(0, 1e5), (kKeep))                                             \
    /* the pose refinement's robust loss (an EstimatorType, 2 Cauchy), its scale in pixels, and the */                 \
    /* inlier bound in pixels of the point's level, squared before use */                                              \
    KEY(int, POSE_LOSS_FUNC, 2, kLossKinds, (kKeep))                                                                   \
    KEY(double, POSE_LOSS_SIGMA, 1.0, kLossSigmas, (kKeep))                                                            \
    KEY(double, POSE_OUTLIER_THRESHOLD, 4.0, kOutlierThresholds, (kKeep))                                              \
    /* half side of the windows kept around forest-matched features */                                                 \
    KEY(int, HALF_WINDOW_SIZE_CROP, 20, kSearchRadii, (kKeep))

namespace keldra {

// The configuration section of the relocaliser, "LocalizerConfiguration": one field per key. A
// record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise), followed, in low-power mode, by
// the LowPower override set; later configuration changes reach only records built afterwards.
// The override set is a constant: configuration files do not change it, and it wins over a
// file's value.
class LocalizerConfiguration : public Configurable<LocalizerConfiguration, false> {
public:
    struct LowPower {
        OVRIX_CONFIG_PRESET(OVRIX_LOCALIZER_KEYS, 0)
    };

    explicit LocalizerConfiguration(bool lowPower);

    OVRIX_LOCALIZER_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(LocalizerConfiguration, OVRIX_LOCALIZER_KEYS)

}  // namespace keldra
