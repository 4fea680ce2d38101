#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, (Cylinder, LowPower)).
#define OVRIX_IMAGE_TRACKER_KEYS(KEY)                                                                                  \
    /* adapt point counts to the load; optical flow in planar fine passes */                                           \
    KEY(bool, USE_DYNAMIC_CONFIG, false, kAnyValue, (kKeep, kKeep))                                                    \
    KEY(int, COARSEPOINTS, 40, clampedTo(0, 4096), (kKeep, 35))            /* points of the coarse pass */             \
    KEY(int, COARSERADIUS, 5, clampedTo(0, 64), (kKeep, 5))                /* search radius of the coarse pass, px */  \
    KEY(int, COARSE_MIN_INLIERS, 8, clampedTo(0, 4096), (kKeep, kKeep))    /* inliers the coarse pose needs */         \
    /* bound on the coarse inliers' mean squared error */                                                              \
    KEY(float, COARSE_MAX_REPR_ERROR, 1.5f, refusedOutside(0, 1e4), (kKeep, kKeep))                                    \
    KEY(int, FINEPOINTS, 90, clampedTo(0, 4096), (150, 53))                /* points of the fine pass */               \
    KEY(int, FINERADIUS, 5, clampedTo(0, 64), (kKeep, 5))                  /* search radius of the fine pass, px */    \
    KEY(int, FINE_MIN_INLIERS, 6, clampedTo(0, 4096), (kKeep, kKeep))      /* inliers the fine pose needs */           \
    /* share of fine points that must be inliers */                                                                    \
    KEY(float, FINE_INLIER_RATIO, 0.4f, refusedOutside(0, 1), (kKeep, kKeep))                                          \
    KEY(int, MAX_NUM_PATCHES, 256, clampedTo(0, 4096), (kKeep, kKeep))     /* patch buffers per array */               \
    KEY(int, PATCH_SIZE_COARSE, 8, clampedTo(1, 32), (kKeep, kKeep))       /* patch side of the coarse pass, px */     \
    KEY(int, PATCH_SIZE_FINE, 8, clampedTo(1, 32), (kKeep, kKeep))         /* patch side of the fine pass, px */       \
    KEY(int, MIN_INLIERS, 6, clampedTo(0, 4096), (kKeep, kKeep))           /* points a tracked search needs */         \
    KEY(int, MAX_TRACKING_COUNT, 40, clampedTo(1, 1e5), (kKeep, kKeep))    /* normalises the tracking score */         \
    /* robust loss of the pose estimator, an EstimatorType (3 Tukey) */                                                \
    KEY(int, POSE_LOSS_FUNC_2D, 3, kLossKinds, (kKeep, kKeep))                                                         \
    KEY(int, POSE_ESTIMATOR_2D, 0, kAnyValue, (1, kKeep))                  /* 0 M-estimator, else bundle adjustment */ \
    KEY(double, POSE_LOSS_SIGMA_2D, 1.4826, kLossSigmas, (2.24, kKeep))    /* scale of the robust loss */              \
    /* outlier threshold, squared before use */                                                                        \
    KEY(double, POSE_OUTLIER_THRESHOLD_2D, 1.4826, kOutlierThresholds, (5.991, kKeep))                                 \
    KEY(int, POSE_ITERATIONS_2D, 10, clampedTo(0, 1000), (30, kKeep))      /* iterations of the pose estimator */      \
    KEY(int, NUM_INIT_POINTS, 256, clampedTo(0, 4096), (kKeep, 128))       /* points of the initial pass */            \
    KEY(int, INIT_POSE_ITERATIONS, 50, clampedTo(0, 1000), (kKeep, kKeep)) /* iterations of the initial pose */        \
    /* bound on the initial pass' mean squared error, and its scale */                                                 \
    KEY(float, INIT_POSE_REPR_ERROR, 3.0f, refusedOutside(0, 1e4), (kKeep, kKeep))                                     \
    KEY(float, INIT_POSE_REPR_ERROR_FACTOR, 1.0f, refusedOutside(0, 1e3), (kKeep, kKeep))                              \
    KEY(double, INIT_POSE_SIGMA, 1.4826, kLossSigmas, (kKeep, kKeep))      /* scale of the initial pose's loss */      \
    /* least correlation of a coarse and of a fine match, on the [0, 1] scale */                                       \
    KEY(double, NCC_THRESHOLD_COARSE, 0.75, refusedOutside(0, 1), (kKeep, kKeep))                                      \
    KEY(double, NCC_THRESHOLD_FINE, 0.85, refusedOutside(0, 1), (kKeep, kKeep))                                        \
    /* the template optimiser treats white as transparent */                                                           \
    KEY(bool, WHITE_AS_TRANSPARENT, true, kAnyValue, (kKeep, kKeep))                                                   \
    KEY(bool, CALC_SECOND_POSE, true, kAnyValue, (kKeep, kKeep))           /* also compute the mirrored second pose */ \
    /* measure the planar target's shift before the coarse search */                                                   \
    KEY(bool, TARGET_POS_OFFSET_CALC, true, kAnyValue, (kKeep, kKeep))                                                 \
    /* bit 0: coarse pass; and bit 0: fine pass, bit 1: template refinement */                                         \
    KEY(unsigned int, MATCHING_ALGO_COARSE, 1u, kAnyValue, (1u, kKeep))                                                \
    KEY(unsigned int, MATCHING_ALGO_FINE, 3u, kAnyValue, (1u, kKeep))                                                  \
    /* point ranking: weights of the corner response, the tracking count, the distance to the boundary, */             \
    /* the pyramid level and the spread over the target */                                                             \
    KEY(double, RESPONSE_FACTOR, 0.0, refusedOutside(-1e3, 1e3), (kKeep, kKeep))                                       \
    KEY(double, TRACKING_COUNT_FACTOR, 0.65, refusedOutside(-1e3, 1e3), (kKeep, kKeep))                                \
    KEY(double, CLOSE_TO_BOUNDARY_FACTOR, 0.05, refusedOutside(-1e3, 1e3), (kKeep, kKeep))                             \
    KEY(double, LEVEL_FACTOR, 0.0, refusedOutside(-1e3, 1e3), (kKeep, kKeep))                                          \
    KEY(double, DISTRIBUTION_FACTOR, 0.3, refusedOutside(-1e3, 1e3), (kKeep, kKeep))

namespace keldra {

// The configuration section of the image tracker, "ImageTrackerConfiguration": one field per
// key. A record is a snapshot of the values in force when it is built (each key's value from
// the configuration when set, its compiled-in default otherwise), followed by the cylinder and
// then the low-power override set; later configuration changes reach only records built
// afterwards. The override sets are constants: configuration files do not change them, and they
// win over a file's values. Where both apply, the low-power set wins.
class ImageTrackerConfiguration : public Configurable<ImageTrackerConfiguration, false> {
public:
    struct Cylinder {
        OVRIX_CONFIG_PRESET(OVRIX_IMAGE_TRACKER_KEYS, 0)
    };
    struct LowPower {
        OVRIX_CONFIG_PRESET(OVRIX_IMAGE_TRACKER_KEYS, 1)
    };

    ImageTrackerConfiguration(bool lowPower, bool cylinder);

    // Whether every key holds the same value in both.
    bool operator==(const ImageTrackerConfiguration& other) const;

    OVRIX_IMAGE_TRACKER_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(ImageTrackerConfiguration, OVRIX_IMAGE_TRACKER_KEYS)

}  // namespace keldra
