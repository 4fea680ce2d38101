#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, (ExternalPose)).
#define OVRIX_MAPPER_KEYS(KEY)                                                                                         \
    /* bundle adjustment over initialised points: loss kind (EstimatorType), its sigma, outlier */                     \
    /* threshold (squared before use); then the same for the pass that moves uninitialised points */                   \
    KEY(int, INITIALIZED_BA_LOSS_FUNC, 2, kLossKinds, (0))                                                             \
    KEY(double, INITIALIZED_BA_LOSS_SIGMA, 9.0, kLossSigmas, (10.2809))                                                \
    KEY(double, INITIALIZED_BA_OUTLIER_THRESHOLD, 5.991, kOutlierThresholds, (1.92683))                                \
    KEY(int, UNINITIALIZED_BA_LOSS_FUNC, 2, kLossKinds, (1))                                                           \
    KEY(double, UNINITIALIZED_BA_LOSS_SIGMA, 2.44, kLossSigmas, (6.29164))                                             \
    KEY(double, UNINITIALIZED_BA_OUTLIER_THRESHOLD, 2.44, kOutlierThresholds, (8.75547))                               \
    /* the measurement search: range, descriptor distance limit, ratio test, and whether the range */                  \
    /* is added to the level's scale */                                                                                \
    KEY(int, MEAS_MATCHING_RANGE, 16, kSearchRadii, (20))                                                              \
    KEY(int, MEAS_MATCHING_THRESHOLD, 60, kDescriptorDistances, (kKeep))                                               \
    KEY(float, MEAS_MATCHING_RATIO, 0.82f, kRatios, (kKeep))                                                           \
    KEY(bool, MEAS_MATCHING_FIXED, true, kAnyValue, (kKeep))                                                           \
    /* new points: pixels between new points of one keyframe, least baseline over scene depth to */                    \
    /* triangulate, below which a keyframe's viewing angle is checked, the rotation-point rule's */                    \
    /* baseline margin and parallax limit (degrees) */                                                                 \
    KEY(double, MAPPING_AVOID_POINTS_RADIUS, 5.3333333333, kSearchRadii, (6.50032))                                    \
    KEY(double, MAPPING_MIN_BASELINE_RATIO, 0.02, refusedOutside(0, 1e3), (0.0247609))                                 \
    KEY(double, MAPPING_CHECK_KF_MIN_BASELINE_RATIO, 0.07, refusedOutside(0, 1e3), (kKeep))                            \
    KEY(double, MAPPING_ROTPT_DECISION_BASELINE_DIST, 0.05, refusedOutside(0, 1e3), (0.0111126))                       \
    KEY(double, MAPPING_ROTPT_DECISION_PARALLAX, 5.0, refusedOutside(0, 180), (3.70676))                               \
    /* new-point matching: descriptor distance limit, ratio test; squared pixels a new point may */                    \
    /* reproject off */                                                                                                \
    KEY(int, MAPPING_MATCHING_THRESHOLD, 60, kDescriptorDistances, (64))                                               \
    KEY(float, MAPPING_MATCHING_RATIO, 0.8f, kRatios, (kKeep))                                                         \
    KEY(double, MAPPING_TRIANG_REPROJ_THRESHOLD, 36.0, kOutlierThresholds, (kKeep))                                    \
    /* the robustness criterion: error limits of rotation points and of other points, the shift */                     \
    /* factor of other points once initialised, decimal exponents of the priors */                                     \
    KEY(double, JACOBIAN_THRESHOLD_ROTPT, 4.55091, refusedOutside(0, 1e4), (4.90247))                                  \
    KEY(double, JACOBIAN_THRESHOLD_INITPT, 7.38456, refusedOutside(0, 1e4), (8.63456))                                 \
    KEY(double, JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED, 0.95, refusedOutside(0, 1e3), (0.958535))                      \
    KEY(double, JACOBIAN_POSE_INFO_ROTPT_EXP, -2.0, kDecimalExponents, (kKeep))                                        \
    KEY(double, JACOBIAN_POINT_INFO_ROTPT_EXP, -8.0, kDecimalExponents, (kKeep))                                       \
    KEY(double, JACOBIAN_POSE_INFO_INITPT_EXP, -7.3979400087, kDecimalExponents, (kKeep))                              \
    KEY(double, JACOBIAN_POINT_INFO_INITPT_EXP, -8.0, kDecimalExponents, (kKeep))

namespace keldra {

// The configuration section of the camera-tracked keyframe mapper, "TrevaloConfiguration": one
// field per key. A record is a snapshot of the values in force when it is built (each key's
// value from the configuration when set, its compiled-in default otherwise); with the preset
// flag the ExternalPose set is applied last and wins over the configuration for its keys. Later
// configuration changes reach only records built afterwards.
class TrevaloConfiguration : public Configurable<TrevaloConfiguration, false> {
public:
    struct ExternalPose {
        OVRIX_CONFIG_PRESET(OVRIX_MAPPER_KEYS, 0)
    };

    explicit TrevaloConfiguration(bool externalPose);

    OVRIX_MAPPER_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(TrevaloConfiguration, OVRIX_MAPPER_KEYS)

}  // namespace keldra
