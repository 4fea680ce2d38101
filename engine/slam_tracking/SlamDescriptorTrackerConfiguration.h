#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, (HDTracking)). "x res"
// marks pixel values for a 640-pixel-wide image, scaled by the resolution factor (level-0 width /
// 640, at least 1); the pose estimator's outlier thresholds are squared after scaling.
#define OVRIX_SLAM_TRACKER_KEYS(KEY)                                                                                   \
    /* track mode 11 (an object tracked against a stored map) and the external-pose path */                            \
    KEY(int, FIXED_MAP_POSE_LOSS_FUNC, 3, kLossKinds, (3))                            /* loss-function id, mode 11 */  \
    KEY(double, FIXED_MAP_POSE_LOSS_SIGMA, 4.4478, kLossSigmas, (kKeep))              /* loss sigma, x res */          \
    KEY(double, FIXED_MAP_POSE_OUTLIER_THRESHOLD, 5.991, kOutlierThresholds, (kKeep)) /* outlier threshold, x res */   \
    /* patch verification of KLT results for maps that do not grow */                                                  \
    KEY(bool, FIXED_MAP_VERIFY_KLT_POINTS, true, kAnyValue, (kKeep))                                                   \
    /* the matcher in mode 11 and on the external-pose path: descriptor distance, ratio test, search */                \
    /* radius (x res), fixed-range flag; then the same while snapping back */                                          \
    KEY(int, FIXED_MAP_MATCHING_THRESHOLD, 80, kDescriptorDistances, (kKeep))                                          \
    KEY(float, FIXED_MAP_MATCHING_RATIO, 0.82f, kRatios, (kKeep))                                                      \
    KEY(int, FIXED_MAP_MATCHING_RADIUS, 8, kSearchRadii, (kKeep))                                                      \
    KEY(bool, FIXED_MAP_MATCHING_FIXED_RANGE, true, kAnyValue, (kKeep))                                                \
    KEY(int, FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD, 75, kDescriptorDistances, (kKeep))                                \
    KEY(float, FIXED_MAP_MATCHING_SNAP_BACK_RATIO, 0.8f, kRatios, (kKeep))                                             \
    KEY(int, FIXED_MAP_MATCHING_SNAP_BACK_RADIUS, 15, kSearchRadii, (kKeep))                                           \
    /* mode 11 with a fixed map: the matcher's orientation filter */                                                   \
    KEY(bool, FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL, true, kAnyValue, (kKeep))                                         \
    /* the pose estimate of every mode but 11: loss-function id, sigma (x res), outlier threshold */                   \
    /* (x res); descriptor matches of growing maps get the loss scale; adaptive sigma */                               \
    KEY(int, EXTEND_MAP_POSE_LOSS_FUNC, 3, kLossKinds, (kKeep))                                                        \
    KEY(double, EXTEND_MAP_POSE_LOSS_SIGMA, 9.0, kLossSigmas, (kKeep))                                                 \
    KEY(double, EXTEND_MAP_POSE_OUTLIER_THRESHOLD, 5.991, kOutlierThresholds, (kKeep))                                 \
    KEY(bool, EXTEND_MAP_POSE_LOSS_SCALE_DESC, false, kAnyValue, (kKeep))                                              \
    KEY(bool, EXTEND_MAP_POSE_ADAPTIVE_SIGMA, false, kAnyValue, (kKeep))                                               \
    /* patch verification of KLT results for growing maps */                                                           \
    KEY(bool, EXTEND_MAP_VERIFY_KLT_POINTS, false, kAnyValue, (kKeep))                                                 \
    /* the matcher in mode 11 with a growing map after frame 1 (radius in pixels, not scaled) */                       \
    KEY(int, EXTEND_MAP_MATCHING_THRESHOLD, 60, kDescriptorDistances, (kKeep))                                         \
    KEY(float, EXTEND_MAP_MATCHING_RATIO, 0.82f, kRatios, (kKeep))                                                     \
    KEY(int, EXTEND_MAP_MATCHING_RADIUS, 20, kSearchRadii, (kKeep))                                                    \
    KEY(bool, EXTEND_MAP_MATCHING_FIXED_RANGE, true, kAnyValue, (kKeep))                                               \
    /* the matcher in every mode but 11 (radius in pixels, not scaled) */                                              \
    KEY(int, INSTANT_MATCHING_THRESHOLD, 60, kDescriptorDistances, (kKeep))                                            \
    KEY(float, INSTANT_MATCHING_RATIO, 0.82f, kRatios, (kKeep))                                                        \
    KEY(int, INSTANT_MATCHING_RADIUS, 16, kSearchRadii, (kKeep))                                                       \
    KEY(bool, INSTANT_MATCHING_FIXED_RANGE, false, kAnyValue, (kKeep))                                                 \
    /* growing maps outside mode 11: the next selection's view-angle test */                                           \
    KEY(bool, INSTANT_SELECT_VIEW_ANGLE_FILTER, false, kAnyValue, (kKeep))                                             \
    /* the pose filter, mode 11 with a fixed map */                                                                    \
    KEY(bool, OBJECT_POSE_FILTER, true, kAnyValue, (true))                                                             \
    /* the global image shift before KLT */                                                                            \
    KEY(bool, CALC_TARGET_OFFSET, false, kAnyValue, (true))                                                            \
    /* KLT: iterations per level, convergence threshold on the squared step, factor of every step, */                  \
    /* power of ten of the least smaller eigenvalue per window pixel, search radius of fixed maps */                   \
    /* (x res), power of ten of the least determinant */                                                               \
    KEY(int, KLT_MAX_ITERATIONS, 17, clampedTo(1, 100), (kKeep))                                                       \
    KEY(float, KLT_EPSILON, 0.0463576f, refusedOutside(0, 100), (kKeep))                                               \
    KEY(float, KLT_STEP_SIZE, 1.32305f, refusedOutside(0, 10), (kKeep))                                                \
    KEY(float, KLT_MIN_EIG_EXP, -8.29387f, refusedOutside(-30, 30), (kKeep))                                           \
    KEY(int, KLT_RADIUS, 20, kSearchRadii, (kKeep))                                                                    \
    KEY(float, KLT_MIN_DET_EXP, -7.71895f, refusedOutside(-30, 30), (kKeep))

namespace keldra {

// The configuration section of the SLAM descriptor tracker, "SlamDescriptorTrackerConfiguration":
// one field per key. FIXED_MAP_* keys govern track mode 11 (an object tracked against a stored
// map) and the external-pose path, EXTEND_MAP_* the pose estimate of the other modes and the
// matching of a growing object map, INSTANT_* the matching of every mode but 11, KLT_* the KLT
// tracker's settings.
//
// A record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise), followed, for HD tracking, by the
// HDTracking set: a constant that configuration files do not change and that wins over them.
class SlamDescriptorTrackerConfiguration : public Configurable<SlamDescriptorTrackerConfiguration, false> {
public:
    struct HDTracking {
        OVRIX_CONFIG_PRESET(OVRIX_SLAM_TRACKER_KEYS, 0)
    };

    explicit SlamDescriptorTrackerConfiguration(bool hdTracking);

    OVRIX_SLAM_TRACKER_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(SlamDescriptorTrackerConfiguration, OVRIX_SLAM_TRACKER_KEYS)

}  // namespace keldra
