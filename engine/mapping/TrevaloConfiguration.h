#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

namespace keldra {

// The configuration section of the camera-tracked keyframe mapper, "TrevaloConfiguration": one
// field per key. A record is a snapshot of the values in force when it is built (each key's
// value from the configuration when set, its compiled-in default otherwise); with the preset
// flag the ExternalPose set is applied last and wins over the configuration for its keys. Later
// configuration changes reach only records built afterwards.
class TrevaloConfiguration : public Configurable<TrevaloConfiguration, false> {
public:
    struct ExternalPose {
        static constexpr int INITIALIZED_BA_LOSS_FUNC = 0;
        static constexpr double INITIALIZED_BA_LOSS_SIGMA = 10.2809;
        static constexpr double INITIALIZED_BA_OUTLIER_THRESHOLD = 1.92683;
        static constexpr int UNINITIALIZED_BA_LOSS_FUNC = 1;
        static constexpr double UNINITIALIZED_BA_LOSS_SIGMA = 6.29164;
        static constexpr double UNINITIALIZED_BA_OUTLIER_THRESHOLD = 8.75547;
        static constexpr int MEAS_MATCHING_RANGE = 20;
        static constexpr double MAPPING_AVOID_POINTS_RADIUS = 6.50032;
        static constexpr double MAPPING_MIN_BASELINE_RATIO = 0.0247609;
        static constexpr double MAPPING_ROTPT_DECISION_BASELINE_DIST = 0.0111126;
        static constexpr double MAPPING_ROTPT_DECISION_PARALLAX = 3.70676;
        static constexpr int MAPPING_MATCHING_THRESHOLD = 64;
        static constexpr double JACOBIAN_THRESHOLD_ROTPT = 4.90247;
        static constexpr double JACOBIAN_THRESHOLD_INITPT = 8.63456;
        static constexpr double JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED = 0.958535;
    };

    explicit TrevaloConfiguration(bool externalPose);

    int INITIALIZED_BA_LOSS_FUNC;                   // loss kind (EstimatorType) of adjustments over initialised points
    double INITIALIZED_BA_LOSS_SIGMA;               // its sigma
    double INITIALIZED_BA_OUTLIER_THRESHOLD;        // outlier threshold, squared before use
    int UNINITIALIZED_BA_LOSS_FUNC;                 // loss kind of the pass that moves uninitialised points
    double UNINITIALIZED_BA_LOSS_SIGMA;             // its sigma
    double UNINITIALIZED_BA_OUTLIER_THRESHOLD;      // its outlier threshold, squared before use
    int MEAS_MATCHING_RANGE;                        // search range of the measurement search
    int MEAS_MATCHING_THRESHOLD;                    // descriptor distance limit of the measurement search
    float MEAS_MATCHING_RATIO;                      // ratio test of the measurement search
    bool MEAS_MATCHING_FIXED;                       // the search range is added to the level's scale
    double MAPPING_AVOID_POINTS_RADIUS;             // pixels between new points of one keyframe
    double MAPPING_MIN_BASELINE_RATIO;              // least baseline over scene depth to triangulate
    double MAPPING_CHECK_KF_MIN_BASELINE_RATIO;     // below it a keyframe's viewing angle is checked
    double MAPPING_ROTPT_DECISION_BASELINE_DIST;    // baseline margin of the rotation-point rule
    double MAPPING_ROTPT_DECISION_PARALLAX;         // parallax limit (degrees) of the rotation-point rule
    int MAPPING_MATCHING_THRESHOLD;                 // descriptor distance limit of new-point matching
    float MAPPING_MATCHING_RATIO;                   // ratio test of new-point matching
    double MAPPING_TRIANG_REPROJ_THRESHOLD;         // squared pixels a new point may reproject off
    double JACOBIAN_THRESHOLD_ROTPT;                // robustness error limit of rotation points
    double JACOBIAN_THRESHOLD_INITPT;               // robustness error limit of other points
    double JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED;  // shift factor of other points once initialised
    double JACOBIAN_POSE_INFO_ROTPT_EXP;            // decimal exponents of the criterion's priors
    double JACOBIAN_POINT_INFO_ROTPT_EXP;
    double JACOBIAN_POSE_INFO_INITPT_EXP;
    double JACOBIAN_POINT_INFO_INITPT_EXP;
};

template <>
struct ConfigurationStore::Defaults<TrevaloConfiguration> {
    static ConfigurationParameter<int> INITIALIZED_BA_LOSS_FUNC;
    static ConfigurationParameter<double> INITIALIZED_BA_LOSS_SIGMA;
    static ConfigurationParameter<double> INITIALIZED_BA_OUTLIER_THRESHOLD;
    static ConfigurationParameter<int> UNINITIALIZED_BA_LOSS_FUNC;
    static ConfigurationParameter<double> UNINITIALIZED_BA_LOSS_SIGMA;
    static ConfigurationParameter<double> UNINITIALIZED_BA_OUTLIER_THRESHOLD;
    static ConfigurationParameter<int> MEAS_MATCHING_RANGE;
    static ConfigurationParameter<int> MEAS_MATCHING_THRESHOLD;
    static ConfigurationParameter<float> MEAS_MATCHING_RATIO;
    static ConfigurationParameter<bool> MEAS_MATCHING_FIXED;
    static ConfigurationParameter<double> MAPPING_AVOID_POINTS_RADIUS;
    static ConfigurationParameter<double> MAPPING_MIN_BASELINE_RATIO;
    static ConfigurationParameter<double> MAPPING_CHECK_KF_MIN_BASELINE_RATIO;
    static ConfigurationParameter<double> MAPPING_ROTPT_DECISION_BASELINE_DIST;
    static ConfigurationParameter<double> MAPPING_ROTPT_DECISION_PARALLAX;
    static ConfigurationParameter<int> MAPPING_MATCHING_THRESHOLD;
    static ConfigurationParameter<float> MAPPING_MATCHING_RATIO;
    static ConfigurationParameter<double> MAPPING_TRIANG_REPROJ_THRESHOLD;
    static ConfigurationParameter<double> JACOBIAN_THRESHOLD_ROTPT;
    static ConfigurationParameter<double> JACOBIAN_THRESHOLD_INITPT;
    static ConfigurationParameter<double> JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED;
    static ConfigurationParameter<double> JACOBIAN_POSE_INFO_ROTPT_EXP;
    static ConfigurationParameter<double> JACOBIAN_POINT_INFO_ROTPT_EXP;
    static ConfigurationParameter<double> JACOBIAN_POSE_INFO_INITPT_EXP;
    static ConfigurationParameter<double> JACOBIAN_POINT_INFO_INITPT_EXP;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<TrevaloConfiguration> {
    static int INITIALIZED_BA_LOSS_FUNC;
    static double INITIALIZED_BA_LOSS_SIGMA;
    static double INITIALIZED_BA_OUTLIER_THRESHOLD;
    static int UNINITIALIZED_BA_LOSS_FUNC;
    static double UNINITIALIZED_BA_LOSS_SIGMA;
    static double UNINITIALIZED_BA_OUTLIER_THRESHOLD;
    static int MEAS_MATCHING_RANGE;
    static int MEAS_MATCHING_THRESHOLD;
    static float MEAS_MATCHING_RATIO;
    static bool MEAS_MATCHING_FIXED;
    static double MAPPING_AVOID_POINTS_RADIUS;
    static double MAPPING_MIN_BASELINE_RATIO;
    static double MAPPING_CHECK_KF_MIN_BASELINE_RATIO;
    static double MAPPING_ROTPT_DECISION_BASELINE_DIST;
    static double MAPPING_ROTPT_DECISION_PARALLAX;
    static int MAPPING_MATCHING_THRESHOLD;
    static float MAPPING_MATCHING_RATIO;
    static double MAPPING_TRIANG_REPROJ_THRESHOLD;
    static double JACOBIAN_THRESHOLD_ROTPT;
    static double JACOBIAN_THRESHOLD_INITPT;
    static double JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED;
    static double JACOBIAN_POSE_INFO_ROTPT_EXP;
    static double JACOBIAN_POINT_INFO_ROTPT_EXP;
    static double JACOBIAN_POSE_INFO_INITPT_EXP;
    static double JACOBIAN_POINT_INFO_INITPT_EXP;
};

}  // namespace keldra
