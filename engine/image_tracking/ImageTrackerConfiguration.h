#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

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
        static constexpr int FINEPOINTS = 150;
        static constexpr int POSE_ESTIMATOR_2D = 1;
        static constexpr double POSE_LOSS_SIGMA_2D = 2.24;
        static constexpr double POSE_OUTLIER_THRESHOLD_2D = 5.991;
        static constexpr int POSE_ITERATIONS_2D = 30;
        static constexpr unsigned int MATCHING_ALGO_COARSE = 1u;
        static constexpr unsigned int MATCHING_ALGO_FINE = 1u;
    };
    struct LowPower {
        static constexpr int COARSEPOINTS = 35;
        static constexpr int COARSERADIUS = 5;
        static constexpr int FINEPOINTS = 53;
        static constexpr int FINERADIUS = 5;
        static constexpr int NUM_INIT_POINTS = 128;
    };

    ImageTrackerConfiguration(bool lowPower, bool cylinder);

    bool USE_DYNAMIC_CONFIG;            // adapt point counts to the load; optical flow in planar fine passes
    int COARSEPOINTS;                   // points of the coarse pass
    int COARSERADIUS;                   // search radius of the coarse pass, pixels
    int COARSE_MIN_INLIERS;             // inliers the coarse pose needs
    float COARSE_MAX_REPR_ERROR;        // bound on the coarse inliers' mean squared error
    int FINEPOINTS;                     // points of the fine pass
    int FINERADIUS;                     // search radius of the fine pass, pixels
    int FINE_MIN_INLIERS;               // inliers the fine pose needs
    float FINE_INLIER_RATIO;            // share of fine points that must be inliers
    int MAX_NUM_PATCHES;                // patch buffers per array
    int PATCH_SIZE_COARSE;              // patch side of the coarse pass, pixels
    int PATCH_SIZE_FINE;                // patch side of the fine pass, pixels
    int MIN_INLIERS;                    // points a tracked search needs
    int MAX_TRACKING_COUNT;             // normalises the tracking score
    int POSE_LOSS_FUNC_2D;              // robust loss of the pose estimator, an EstimatorType (3 Tukey)
    int POSE_ESTIMATOR_2D;              // 0 M-estimator, otherwise bundle adjustment
    double POSE_LOSS_SIGMA_2D;          // scale of the robust loss
    double POSE_OUTLIER_THRESHOLD_2D;   // outlier threshold, squared before use
    int POSE_ITERATIONS_2D;             // iterations of the pose estimator
    int NUM_INIT_POINTS;                // points of the initial pass
    int INIT_POSE_ITERATIONS;           // iterations of the initial pose
    float INIT_POSE_REPR_ERROR;         // bound on the initial pass' mean squared error
    float INIT_POSE_REPR_ERROR_FACTOR;  // scales INIT_POSE_REPR_ERROR
    double INIT_POSE_SIGMA;             // scale of the initial pose's robust loss
    double NCC_THRESHOLD_COARSE;        // least correlation of a coarse match, on the [0, 1] scale
    double NCC_THRESHOLD_FINE;          // least correlation of a fine match, on the [0, 1] scale
    bool WHITE_AS_TRANSPARENT;          // the template optimiser treats white as transparent
    bool CALC_SECOND_POSE;              // also compute the mirrored second pose
    bool TARGET_POS_OFFSET_CALC;        // measure the planar target's shift before the coarse search
    unsigned int MATCHING_ALGO_COARSE;  // bit 0: coarse pass
    unsigned int MATCHING_ALGO_FINE;    // bit 0: fine pass; bit 1: template refinement
    double RESPONSE_FACTOR;             // point ranking: weight of the corner response
    double TRACKING_COUNT_FACTOR;       // point ranking: weight of the tracking count
    double CLOSE_TO_BOUNDARY_FACTOR;    // point ranking: weight of the distance to the boundary
    double LEVEL_FACTOR;                // point ranking: weight of the pyramid level
    double DISTRIBUTION_FACTOR;         // point ranking: weight of the spread over the target
};

template <>
struct ConfigurationStore::Defaults<ImageTrackerConfiguration> {
    static ConfigurationParameter<bool> USE_DYNAMIC_CONFIG;
    static ConfigurationParameter<int> COARSEPOINTS;
    static ConfigurationParameter<int> COARSERADIUS;
    static ConfigurationParameter<int> COARSE_MIN_INLIERS;
    static ConfigurationParameter<float> COARSE_MAX_REPR_ERROR;
    static ConfigurationParameter<int> FINEPOINTS;
    static ConfigurationParameter<int> FINERADIUS;
    static ConfigurationParameter<int> FINE_MIN_INLIERS;
    static ConfigurationParameter<float> FINE_INLIER_RATIO;
    static ConfigurationParameter<int> MAX_NUM_PATCHES;
    static ConfigurationParameter<int> PATCH_SIZE_COARSE;
    static ConfigurationParameter<int> PATCH_SIZE_FINE;
    static ConfigurationParameter<int> MIN_INLIERS;
    static ConfigurationParameter<int> MAX_TRACKING_COUNT;
    static ConfigurationParameter<int> POSE_LOSS_FUNC_2D;
    static ConfigurationParameter<int> POSE_ESTIMATOR_2D;
    static ConfigurationParameter<double> POSE_LOSS_SIGMA_2D;
    static ConfigurationParameter<double> POSE_OUTLIER_THRESHOLD_2D;
    static ConfigurationParameter<int> POSE_ITERATIONS_2D;
    static ConfigurationParameter<int> NUM_INIT_POINTS;
    static ConfigurationParameter<int> INIT_POSE_ITERATIONS;
    static ConfigurationParameter<float> INIT_POSE_REPR_ERROR;
    static ConfigurationParameter<float> INIT_POSE_REPR_ERROR_FACTOR;
    static ConfigurationParameter<double> INIT_POSE_SIGMA;
    static ConfigurationParameter<double> NCC_THRESHOLD_COARSE;
    static ConfigurationParameter<double> NCC_THRESHOLD_FINE;
    static ConfigurationParameter<bool> WHITE_AS_TRANSPARENT;
    static ConfigurationParameter<bool> CALC_SECOND_POSE;
    static ConfigurationParameter<bool> TARGET_POS_OFFSET_CALC;
    static ConfigurationParameter<unsigned int> MATCHING_ALGO_COARSE;
    static ConfigurationParameter<unsigned int> MATCHING_ALGO_FINE;
    static ConfigurationParameter<double> RESPONSE_FACTOR;
    static ConfigurationParameter<double> TRACKING_COUNT_FACTOR;
    static ConfigurationParameter<double> CLOSE_TO_BOUNDARY_FACTOR;
    static ConfigurationParameter<double> LEVEL_FACTOR;
    static ConfigurationParameter<double> DISTRIBUTION_FACTOR;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<ImageTrackerConfiguration> {
    static bool USE_DYNAMIC_CONFIG;
    static int COARSEPOINTS;
    static int COARSERADIUS;
    static int COARSE_MIN_INLIERS;
    static float COARSE_MAX_REPR_ERROR;
    static int FINEPOINTS;
    static int FINERADIUS;
    static int FINE_MIN_INLIERS;
    static float FINE_INLIER_RATIO;
    static int MAX_NUM_PATCHES;
    static int PATCH_SIZE_COARSE;
    static int PATCH_SIZE_FINE;
    static int MIN_INLIERS;
    static int MAX_TRACKING_COUNT;
    static int POSE_LOSS_FUNC_2D;
    static int POSE_ESTIMATOR_2D;
    static double POSE_LOSS_SIGMA_2D;
    static double POSE_OUTLIER_THRESHOLD_2D;
    static int POSE_ITERATIONS_2D;
    static int NUM_INIT_POINTS;
    static int INIT_POSE_ITERATIONS;
    static float INIT_POSE_REPR_ERROR;
    static float INIT_POSE_REPR_ERROR_FACTOR;
    static double INIT_POSE_SIGMA;
    static double NCC_THRESHOLD_COARSE;
    static double NCC_THRESHOLD_FINE;
    static bool WHITE_AS_TRANSPARENT;
    static bool CALC_SECOND_POSE;
    static bool TARGET_POS_OFFSET_CALC;
    static unsigned int MATCHING_ALGO_COARSE;
    static unsigned int MATCHING_ALGO_FINE;
    static double RESPONSE_FACTOR;
    static double TRACKING_COUNT_FACTOR;
    static double CLOSE_TO_BOUNDARY_FACTOR;
    static double LEVEL_FACTOR;
    static double DISTRIBUTION_FACTOR;
};

}  // namespace keldra
