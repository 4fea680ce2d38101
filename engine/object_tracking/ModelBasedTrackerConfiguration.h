#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, ()); no presets, and
// no limits: the tracker clamps what it derives from MODEL_BASED_ABORT_STRICTNESS and reads a
// negative MODEL_BASED_MAX_TRACKING_DISTANCE as no limit.
#define OVRIX_MODEL_BASED_TRACKER_KEYS(KEY)                                                                             \
    /* total weight of the edge term in every optimisation */                                                          \
    KEY(float, EDGE_TERM_WEIGHT, 40.0f, kAnyValue, ())                                                                 \
    /* weight of the orientation mismatch in edge matching and inlier cost */                                          \
    KEY(float, EDGE_LAMBDA, 480.0f, kAnyValue, ())                                                                     \
    /* factor of the feature and edge scale estimates, coarse and fine passes */                                       \
    KEY(float, CHI_ADAPTIVE, 5.991f, kAnyValue, ())                                                                    \
    /* feature, and edge, scale schedule of the coarse and fine passes (2x down to 1x) */                              \
    KEY(float, FEATURE_SIGMA_FIXED, 5.991f, kAnyValue, ())                                                             \
    KEY(float, EDGE_SIGMA_FIXED, 6.1f, kAnyValue, ())                                                                  \
    KEY(float, REFINE_SIGMA, 2.0f, kAnyValue, ())              /* scale bound of the refinement */                     \
    KEY(float, SLIDING_EDGE_DIST, 4.4477997f, kAnyValue, ())   /* sliding edge distance of every optimisation, px */   \
    KEY(int, KLT_MAX_ITERATIONS, 18, kAnyValue, ())            /* KLT iteration limit */                               \
    KEY(float, KLT_EPSILON, 0.03445189f, kAnyValue, ())        /* KLT convergence threshold */                         \
    KEY(float, KLT_STEP_SIZE, 0.73061f, kAnyValue, ())         /* factor of every KLT step */                          \
    /* KLT: power of ten of the least smaller eigenvalue, and of the least determinant */                              \
    KEY(float, KLT_MIN_EIG_EXP, -8.519534f, kAnyValue, ())                                                             \
    KEY(float, KLT_MIN_DET_EXP, -9.98927f, kAnyValue, ())                                                              \
    KEY(float, KLT_VERI_THRES, 0.8f, kAnyValue, ())            /* threshold of the KLT patch verification */           \
    /* the spatial matching: largest descriptor distance, ratio test, search radius (px), fixed range */               \
    KEY(int, MATCHING_THRESHOLD, 80, kAnyValue, ())                                                                    \
    KEY(float, MATCHING_RATIO, 0.82f, kAnyValue, ())                                                                   \
    KEY(int, MATCHING_RADIUS, 8, kAnyValue, ())                                                                        \
    KEY(bool, MATCHING_FIXED_RANGE, true, kAnyValue, ())                                                               \
    KEY(int, FEATURE_ONLY_POSE, 0, kAnyValue, ())              /* kept for configuration files; no step reads it */    \
    /* base of the strictness scaling the inlier-ratio and inlier-cost limits */                                       \
    KEY(float, MODEL_BASED_ABORT_STRICTNESS, 1.0f, kAnyValue, ())                                                      \
    /* largest object distance in bounding-sphere radii; negative: none */                                             \
    KEY(float, MODEL_BASED_MAX_TRACKING_DISTANCE, -1.0f, kAnyValue, ())

namespace keldra {

// The configuration section of the object tracker, "ModelBasedTrackerConfiguration": the
// settings of its joint feature-edge optimisation, of the KLT tracking and descriptor matching
// of its feature points, and its abort rules, one field per key.
//
// A record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise); a file loaded later reaches only
// records built afterwards.
class ModelBasedTrackerConfiguration {
public:
    ModelBasedTrackerConfiguration();

    OVRIX_MODEL_BASED_TRACKER_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(ModelBasedTrackerConfiguration, OVRIX_MODEL_BASED_TRACKER_KEYS)

}  // namespace keldra
