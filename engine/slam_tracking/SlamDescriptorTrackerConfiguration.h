#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

namespace keldra {

// The configuration section of the SLAM descriptor tracker, "SlamDescriptorTrackerConfiguration":
// one field per key. FIXED_MAP_* keys govern track mode 11 (an object tracked against a stored
// map) and the external-pose path, EXTEND_MAP_* the pose estimate of the other modes and the
// matching of a growing object map, INSTANT_* the matching of every mode but 11, KLT_* the KLT
// tracker's settings. Pixel values are for a 640-pixel-wide image where a comment says "times
// the resolution factor" (level-0 width / 640, at least 1).
//
// A record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise), followed, for HD tracking, by the
// HDTracking set: a constant that configuration files do not change and that wins over them.
class SlamDescriptorTrackerConfiguration : public Configurable<SlamDescriptorTrackerConfiguration, false> {
public:
    struct HDTracking {
        static constexpr int FIXED_MAP_POSE_LOSS_FUNC = 3;
        static constexpr bool OBJECT_POSE_FILTER = true;
        static constexpr bool CALC_TARGET_OFFSET = true;
    };

    explicit SlamDescriptorTrackerConfiguration(bool hdTracking);

    int FIXED_MAP_POSE_LOSS_FUNC;                // loss-function id of the pose estimator in track mode 11
    double FIXED_MAP_POSE_LOSS_SIGMA;            // loss sigma, pixels times the resolution factor, mode 11
    double FIXED_MAP_POSE_OUTLIER_THRESHOLD;     // outlier threshold, pixels times the factor, squared, mode 11
    bool FIXED_MAP_VERIFY_KLT_POINTS;            // patch verification of KLT results for maps that do not grow
    int FIXED_MAP_MATCHING_THRESHOLD;            // largest descriptor distance, mode 11 and the external-pose path
    float FIXED_MAP_MATCHING_RATIO;              // ratio test of the matcher, same cases
    int FIXED_MAP_MATCHING_RADIUS;               // search radius, pixels times the resolution factor, same cases
    bool FIXED_MAP_MATCHING_FIXED_RANGE;         // fixed-range flag of the matcher, same cases
    int FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD;  // largest descriptor distance in mode 11 while snapping back
    float FIXED_MAP_MATCHING_SNAP_BACK_RATIO;    // ratio test while snapping back
    int FIXED_MAP_MATCHING_SNAP_BACK_RADIUS;     // search radius while snapping back, times the resolution factor
    bool FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL;  // mode 11 with a fixed map: the matcher's orientation filter
    int EXTEND_MAP_POSE_LOSS_FUNC;               // loss-function id in every mode but 11
    double EXTEND_MAP_POSE_LOSS_SIGMA;           // loss sigma in every mode but 11, times the resolution factor
    double EXTEND_MAP_POSE_OUTLIER_THRESHOLD;    // outlier threshold in every mode but 11, times the factor, squared
    bool EXTEND_MAP_POSE_LOSS_SCALE_DESC;        // growing maps outside mode 11: descriptor matches get the loss scale
    bool EXTEND_MAP_POSE_ADAPTIVE_SIGMA;         // adaptive sigma of the estimator in every mode but 11
    bool EXTEND_MAP_VERIFY_KLT_POINTS;           // patch verification of KLT results for growing maps
    int EXTEND_MAP_MATCHING_THRESHOLD;           // largest descriptor distance, mode 11, growing map, after frame 1
    float EXTEND_MAP_MATCHING_RATIO;             // ratio test in that case
    int EXTEND_MAP_MATCHING_RADIUS;              // search radius in that case, pixels (not scaled)
    bool EXTEND_MAP_MATCHING_FIXED_RANGE;        // fixed-range flag in that case
    int INSTANT_MATCHING_THRESHOLD;              // largest descriptor distance in every mode but 11
    float INSTANT_MATCHING_RATIO;                // ratio test in every mode but 11
    int INSTANT_MATCHING_RADIUS;                 // search radius in every mode but 11, pixels (not scaled)
    bool INSTANT_MATCHING_FIXED_RANGE;           // fixed-range flag in every mode but 11
    bool INSTANT_SELECT_VIEW_ANGLE_FILTER;       // growing maps outside mode 11: the next selection's view-angle test
    bool OBJECT_POSE_FILTER;                     // the pose filter for mode 11 with a fixed map
    bool CALC_TARGET_OFFSET;                     // estimate the global image shift before KLT tracking
    int KLT_MAX_ITERATIONS;                      // KLT iterations per level
    float KLT_EPSILON;                           // KLT convergence threshold on the squared step
    float KLT_STEP_SIZE;                         // factor of every KLT step
    float KLT_MIN_EIG_EXP;                       // KLT: power of ten of the least smaller eigenvalue per window pixel
    int KLT_RADIUS;                              // KLT search radius, fixed maps, times the resolution factor
    float KLT_MIN_DET_EXP;                       // KLT: power of ten of the least determinant
};

template <>
struct ConfigurationStore::Defaults<SlamDescriptorTrackerConfiguration> {
    static ConfigurationParameter<int> FIXED_MAP_POSE_LOSS_FUNC;
    static ConfigurationParameter<double> FIXED_MAP_POSE_LOSS_SIGMA;
    static ConfigurationParameter<double> FIXED_MAP_POSE_OUTLIER_THRESHOLD;
    static ConfigurationParameter<bool> FIXED_MAP_VERIFY_KLT_POINTS;
    static ConfigurationParameter<int> FIXED_MAP_MATCHING_THRESHOLD;
    static ConfigurationParameter<float> FIXED_MAP_MATCHING_RATIO;
    static ConfigurationParameter<int> FIXED_MAP_MATCHING_RADIUS;
    static ConfigurationParameter<bool> FIXED_MAP_MATCHING_FIXED_RANGE;
    static ConfigurationParameter<int> FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD;
    static ConfigurationParameter<float> FIXED_MAP_MATCHING_SNAP_BACK_RATIO;
    static ConfigurationParameter<int> FIXED_MAP_MATCHING_SNAP_BACK_RADIUS;
    static ConfigurationParameter<bool> FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL;
    static ConfigurationParameter<int> EXTEND_MAP_POSE_LOSS_FUNC;
    static ConfigurationParameter<double> EXTEND_MAP_POSE_LOSS_SIGMA;
    static ConfigurationParameter<double> EXTEND_MAP_POSE_OUTLIER_THRESHOLD;
    static ConfigurationParameter<bool> EXTEND_MAP_POSE_LOSS_SCALE_DESC;
    static ConfigurationParameter<bool> EXTEND_MAP_POSE_ADAPTIVE_SIGMA;
    static ConfigurationParameter<bool> EXTEND_MAP_VERIFY_KLT_POINTS;
    static ConfigurationParameter<int> EXTEND_MAP_MATCHING_THRESHOLD;
    static ConfigurationParameter<float> EXTEND_MAP_MATCHING_RATIO;
    static ConfigurationParameter<int> EXTEND_MAP_MATCHING_RADIUS;
    static ConfigurationParameter<bool> EXTEND_MAP_MATCHING_FIXED_RANGE;
    static ConfigurationParameter<int> INSTANT_MATCHING_THRESHOLD;
    static ConfigurationParameter<float> INSTANT_MATCHING_RATIO;
    static ConfigurationParameter<int> INSTANT_MATCHING_RADIUS;
    static ConfigurationParameter<bool> INSTANT_MATCHING_FIXED_RANGE;
    static ConfigurationParameter<bool> INSTANT_SELECT_VIEW_ANGLE_FILTER;
    static ConfigurationParameter<bool> OBJECT_POSE_FILTER;
    static ConfigurationParameter<bool> CALC_TARGET_OFFSET;
    static ConfigurationParameter<int> KLT_MAX_ITERATIONS;
    static ConfigurationParameter<float> KLT_EPSILON;
    static ConfigurationParameter<float> KLT_STEP_SIZE;
    static ConfigurationParameter<float> KLT_MIN_EIG_EXP;
    static ConfigurationParameter<int> KLT_RADIUS;
    static ConfigurationParameter<float> KLT_MIN_DET_EXP;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<SlamDescriptorTrackerConfiguration> {
    static int FIXED_MAP_POSE_LOSS_FUNC;
    static double FIXED_MAP_POSE_LOSS_SIGMA;
    static double FIXED_MAP_POSE_OUTLIER_THRESHOLD;
    static bool FIXED_MAP_VERIFY_KLT_POINTS;
    static int FIXED_MAP_MATCHING_THRESHOLD;
    static float FIXED_MAP_MATCHING_RATIO;
    static int FIXED_MAP_MATCHING_RADIUS;
    static bool FIXED_MAP_MATCHING_FIXED_RANGE;
    static int FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD;
    static float FIXED_MAP_MATCHING_SNAP_BACK_RATIO;
    static int FIXED_MAP_MATCHING_SNAP_BACK_RADIUS;
    static bool FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL;
    static int EXTEND_MAP_POSE_LOSS_FUNC;
    static double EXTEND_MAP_POSE_LOSS_SIGMA;
    static double EXTEND_MAP_POSE_OUTLIER_THRESHOLD;
    static bool EXTEND_MAP_POSE_LOSS_SCALE_DESC;
    static bool EXTEND_MAP_POSE_ADAPTIVE_SIGMA;
    static bool EXTEND_MAP_VERIFY_KLT_POINTS;
    static int EXTEND_MAP_MATCHING_THRESHOLD;
    static float EXTEND_MAP_MATCHING_RATIO;
    static int EXTEND_MAP_MATCHING_RADIUS;
    static bool EXTEND_MAP_MATCHING_FIXED_RANGE;
    static int INSTANT_MATCHING_THRESHOLD;
    static float INSTANT_MATCHING_RATIO;
    static int INSTANT_MATCHING_RADIUS;
    static bool INSTANT_MATCHING_FIXED_RANGE;
    static bool INSTANT_SELECT_VIEW_ANGLE_FILTER;
    static bool OBJECT_POSE_FILTER;
    static bool CALC_TARGET_OFFSET;
    static int KLT_MAX_ITERATIONS;
    static float KLT_EPSILON;
    static float KLT_STEP_SIZE;
    static float KLT_MIN_EIG_EXP;
    static int KLT_RADIUS;
    static float KLT_MIN_DET_EXP;
};

}  // namespace keldra
