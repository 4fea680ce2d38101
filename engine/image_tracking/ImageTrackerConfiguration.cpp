#include "engine/image_tracking/ImageTrackerConfiguration.h"

#include <string>

namespace keldra {

namespace {

// Defined before the parameters and the hook below, which are set up in this order at load.
const std::string CFG_NAME = "ImageTrackerConfiguration";

using TrackerDefaults = ConfigurationStore::Defaults<ImageTrackerConfiguration>;
using TrackerCurrent = ConfigurationStore::Current<ImageTrackerConfiguration>;

}  // namespace

ConfigurationParameter<bool> TrackerDefaults::USE_DYNAMIC_CONFIG(false, "USE_DYNAMIC_CONFIG");
ConfigurationParameter<int> TrackerDefaults::COARSEPOINTS(40, "COARSEPOINTS");
ConfigurationParameter<int> TrackerDefaults::COARSERADIUS(5, "COARSERADIUS");
ConfigurationParameter<int> TrackerDefaults::COARSE_MIN_INLIERS(8, "COARSE_MIN_INLIERS");
ConfigurationParameter<float> TrackerDefaults::COARSE_MAX_REPR_ERROR(1.5f, "COARSE_MAX_REPR_ERROR");
ConfigurationParameter<int> TrackerDefaults::FINEPOINTS(90, "FINEPOINTS");
ConfigurationParameter<int> TrackerDefaults::FINERADIUS(5, "FINERADIUS");
ConfigurationParameter<int> TrackerDefaults::FINE_MIN_INLIERS(6, "FINE_MIN_INLIERS");
ConfigurationParameter<float> TrackerDefaults::FINE_INLIER_RATIO(0.4f, "FINE_INLIER_RATIO");
ConfigurationParameter<int> TrackerDefaults::MAX_NUM_PATCHES(256, "MAX_NUM_PATCHES");
ConfigurationParameter<int> TrackerDefaults::PATCH_SIZE_COARSE(8, "PATCH_SIZE_COARSE");
ConfigurationParameter<int> TrackerDefaults::PATCH_SIZE_FINE(8, "PATCH_SIZE_FINE");
ConfigurationParameter<int> TrackerDefaults::MIN_INLIERS(6, "MIN_INLIERS");
ConfigurationParameter<int> TrackerDefaults::MAX_TRACKING_COUNT(40, "MAX_TRACKING_COUNT");
ConfigurationParameter<int> TrackerDefaults::POSE_LOSS_FUNC_2D(3, "POSE_LOSS_FUNC_2D");
ConfigurationParameter<int> TrackerDefaults::POSE_ESTIMATOR_2D(0, "POSE_ESTIMATOR_2D");
ConfigurationParameter<double> TrackerDefaults::POSE_LOSS_SIGMA_2D(1.4826, "POSE_LOSS_SIGMA_2D");
ConfigurationParameter<double> TrackerDefaults::POSE_OUTLIER_THRESHOLD_2D(1.4826, "POSE_OUTLIER_THRESHOLD_2D");
ConfigurationParameter<int> TrackerDefaults::POSE_ITERATIONS_2D(10, "POSE_ITERATIONS_2D");
ConfigurationParameter<int> TrackerDefaults::NUM_INIT_POINTS(256, "NUM_INIT_POINTS");
ConfigurationParameter<int> TrackerDefaults::INIT_POSE_ITERATIONS(50, "INIT_POSE_ITERATIONS");
ConfigurationParameter<float> TrackerDefaults::INIT_POSE_REPR_ERROR(3.0f, "INIT_POSE_REPR_ERROR");
ConfigurationParameter<float> TrackerDefaults::INIT_POSE_REPR_ERROR_FACTOR(1.0f, "INIT_POSE_REPR_ERROR_FACTOR");
ConfigurationParameter<double> TrackerDefaults::INIT_POSE_SIGMA(1.4826, "INIT_POSE_SIGMA");
ConfigurationParameter<double> TrackerDefaults::NCC_THRESHOLD_COARSE(0.75, "NCC_THRESHOLD_COARSE");
ConfigurationParameter<double> TrackerDefaults::NCC_THRESHOLD_FINE(0.85, "NCC_THRESHOLD_FINE");
ConfigurationParameter<bool> TrackerDefaults::WHITE_AS_TRANSPARENT(true, "WHITE_AS_TRANSPARENT");
ConfigurationParameter<bool> TrackerDefaults::CALC_SECOND_POSE(true, "CALC_SECOND_POSE");
ConfigurationParameter<bool> TrackerDefaults::TARGET_POS_OFFSET_CALC(true, "TARGET_POS_OFFSET_CALC");
ConfigurationParameter<unsigned int> TrackerDefaults::MATCHING_ALGO_COARSE(1u, "MATCHING_ALGO_COARSE");
ConfigurationParameter<unsigned int> TrackerDefaults::MATCHING_ALGO_FINE(3u, "MATCHING_ALGO_FINE");
ConfigurationParameter<double> TrackerDefaults::RESPONSE_FACTOR(0.0, "RESPONSE_FACTOR");
ConfigurationParameter<double> TrackerDefaults::TRACKING_COUNT_FACTOR(0.65, "TRACKING_COUNT_FACTOR");
ConfigurationParameter<double> TrackerDefaults::CLOSE_TO_BOUNDARY_FACTOR(0.05, "CLOSE_TO_BOUNDARY_FACTOR");
ConfigurationParameter<double> TrackerDefaults::LEVEL_FACTOR(0.0, "LEVEL_FACTOR");
ConfigurationParameter<double> TrackerDefaults::DISTRIBUTION_FACTOR(0.3, "DISTRIBUTION_FACTOR");

bool TrackerCurrent::USE_DYNAMIC_CONFIG = false;
int TrackerCurrent::COARSEPOINTS = 40;
int TrackerCurrent::COARSERADIUS = 5;
int TrackerCurrent::COARSE_MIN_INLIERS = 8;
float TrackerCurrent::COARSE_MAX_REPR_ERROR = 1.5f;
int TrackerCurrent::FINEPOINTS = 90;
int TrackerCurrent::FINERADIUS = 5;
int TrackerCurrent::FINE_MIN_INLIERS = 6;
float TrackerCurrent::FINE_INLIER_RATIO = 0.4f;
int TrackerCurrent::MAX_NUM_PATCHES = 256;
int TrackerCurrent::PATCH_SIZE_COARSE = 8;
int TrackerCurrent::PATCH_SIZE_FINE = 8;
int TrackerCurrent::MIN_INLIERS = 6;
int TrackerCurrent::MAX_TRACKING_COUNT = 40;
int TrackerCurrent::POSE_LOSS_FUNC_2D = 3;
int TrackerCurrent::POSE_ESTIMATOR_2D = 0;
double TrackerCurrent::POSE_LOSS_SIGMA_2D = 1.4826;
double TrackerCurrent::POSE_OUTLIER_THRESHOLD_2D = 1.4826;
int TrackerCurrent::POSE_ITERATIONS_2D = 10;
int TrackerCurrent::NUM_INIT_POINTS = 256;
int TrackerCurrent::INIT_POSE_ITERATIONS = 50;
float TrackerCurrent::INIT_POSE_REPR_ERROR = 3.0f;
float TrackerCurrent::INIT_POSE_REPR_ERROR_FACTOR = 1.0f;
double TrackerCurrent::INIT_POSE_SIGMA = 1.4826;
double TrackerCurrent::NCC_THRESHOLD_COARSE = 0.75;
double TrackerCurrent::NCC_THRESHOLD_FINE = 0.85;
bool TrackerCurrent::WHITE_AS_TRANSPARENT = true;
bool TrackerCurrent::CALC_SECOND_POSE = true;
bool TrackerCurrent::TARGET_POS_OFFSET_CALC = true;
unsigned int TrackerCurrent::MATCHING_ALGO_COARSE = 1u;
unsigned int TrackerCurrent::MATCHING_ALGO_FINE = 3u;
double TrackerCurrent::RESPONSE_FACTOR = 0.0;
double TrackerCurrent::TRACKING_COUNT_FACTOR = 0.65;
double TrackerCurrent::CLOSE_TO_BOUNDARY_FACTOR = 0.05;
double TrackerCurrent::LEVEL_FACTOR = 0.0;
double TrackerCurrent::DISTRIBUTION_FACTOR = 0.3;

ConfigurationHook TrackerDefaults::_hook(
    CFG_NAME, {{TrackerDefaults::USE_DYNAMIC_CONFIG, TrackerCurrent::USE_DYNAMIC_CONFIG},
               {TrackerDefaults::COARSEPOINTS, TrackerCurrent::COARSEPOINTS},
               {TrackerDefaults::COARSERADIUS, TrackerCurrent::COARSERADIUS},
               {TrackerDefaults::COARSE_MIN_INLIERS, TrackerCurrent::COARSE_MIN_INLIERS},
               {TrackerDefaults::COARSE_MAX_REPR_ERROR, TrackerCurrent::COARSE_MAX_REPR_ERROR},
               {TrackerDefaults::FINEPOINTS, TrackerCurrent::FINEPOINTS},
               {TrackerDefaults::FINERADIUS, TrackerCurrent::FINERADIUS},
               {TrackerDefaults::FINE_MIN_INLIERS, TrackerCurrent::FINE_MIN_INLIERS},
               {TrackerDefaults::FINE_INLIER_RATIO, TrackerCurrent::FINE_INLIER_RATIO},
               {TrackerDefaults::MAX_NUM_PATCHES, TrackerCurrent::MAX_NUM_PATCHES},
               {TrackerDefaults::PATCH_SIZE_COARSE, TrackerCurrent::PATCH_SIZE_COARSE},
               {TrackerDefaults::PATCH_SIZE_FINE, TrackerCurrent::PATCH_SIZE_FINE},
               {TrackerDefaults::MIN_INLIERS, TrackerCurrent::MIN_INLIERS},
               {TrackerDefaults::MAX_TRACKING_COUNT, TrackerCurrent::MAX_TRACKING_COUNT},
               {TrackerDefaults::POSE_LOSS_FUNC_2D, TrackerCurrent::POSE_LOSS_FUNC_2D},
               {TrackerDefaults::POSE_ESTIMATOR_2D, TrackerCurrent::POSE_ESTIMATOR_2D},
               {TrackerDefaults::POSE_LOSS_SIGMA_2D, TrackerCurrent::POSE_LOSS_SIGMA_2D},
               {TrackerDefaults::POSE_OUTLIER_THRESHOLD_2D, TrackerCurrent::POSE_OUTLIER_THRESHOLD_2D},
               {TrackerDefaults::POSE_ITERATIONS_2D, TrackerCurrent::POSE_ITERATIONS_2D},
               {TrackerDefaults::NUM_INIT_POINTS, TrackerCurrent::NUM_INIT_POINTS},
               {TrackerDefaults::INIT_POSE_ITERATIONS, TrackerCurrent::INIT_POSE_ITERATIONS},
               {TrackerDefaults::INIT_POSE_REPR_ERROR, TrackerCurrent::INIT_POSE_REPR_ERROR},
               {TrackerDefaults::INIT_POSE_REPR_ERROR_FACTOR, TrackerCurrent::INIT_POSE_REPR_ERROR_FACTOR},
               {TrackerDefaults::INIT_POSE_SIGMA, TrackerCurrent::INIT_POSE_SIGMA},
               {TrackerDefaults::NCC_THRESHOLD_COARSE, TrackerCurrent::NCC_THRESHOLD_COARSE},
               {TrackerDefaults::NCC_THRESHOLD_FINE, TrackerCurrent::NCC_THRESHOLD_FINE},
               {TrackerDefaults::WHITE_AS_TRANSPARENT, TrackerCurrent::WHITE_AS_TRANSPARENT},
               {TrackerDefaults::CALC_SECOND_POSE, TrackerCurrent::CALC_SECOND_POSE},
               {TrackerDefaults::TARGET_POS_OFFSET_CALC, TrackerCurrent::TARGET_POS_OFFSET_CALC},
               {TrackerDefaults::MATCHING_ALGO_COARSE, TrackerCurrent::MATCHING_ALGO_COARSE},
               {TrackerDefaults::MATCHING_ALGO_FINE, TrackerCurrent::MATCHING_ALGO_FINE},
               {TrackerDefaults::RESPONSE_FACTOR, TrackerCurrent::RESPONSE_FACTOR},
               {TrackerDefaults::TRACKING_COUNT_FACTOR, TrackerCurrent::TRACKING_COUNT_FACTOR},
               {TrackerDefaults::CLOSE_TO_BOUNDARY_FACTOR, TrackerCurrent::CLOSE_TO_BOUNDARY_FACTOR},
               {TrackerDefaults::LEVEL_FACTOR, TrackerCurrent::LEVEL_FACTOR},
               {TrackerDefaults::DISTRIBUTION_FACTOR, TrackerCurrent::DISTRIBUTION_FACTOR}});

ImageTrackerConfiguration::ImageTrackerConfiguration(bool lowPower, bool cylinder) {
    {
        ConfigurationStore::Lock lock;
        USE_DYNAMIC_CONFIG = TrackerCurrent::USE_DYNAMIC_CONFIG;
        COARSEPOINTS = TrackerCurrent::COARSEPOINTS;
        COARSERADIUS = TrackerCurrent::COARSERADIUS;
        COARSE_MIN_INLIERS = TrackerCurrent::COARSE_MIN_INLIERS;
        COARSE_MAX_REPR_ERROR = TrackerCurrent::COARSE_MAX_REPR_ERROR;
        FINEPOINTS = TrackerCurrent::FINEPOINTS;
        FINERADIUS = TrackerCurrent::FINERADIUS;
        FINE_MIN_INLIERS = TrackerCurrent::FINE_MIN_INLIERS;
        FINE_INLIER_RATIO = TrackerCurrent::FINE_INLIER_RATIO;
        MAX_NUM_PATCHES = TrackerCurrent::MAX_NUM_PATCHES;
        PATCH_SIZE_COARSE = TrackerCurrent::PATCH_SIZE_COARSE;
        PATCH_SIZE_FINE = TrackerCurrent::PATCH_SIZE_FINE;
        MIN_INLIERS = TrackerCurrent::MIN_INLIERS;
        MAX_TRACKING_COUNT = TrackerCurrent::MAX_TRACKING_COUNT;
        POSE_LOSS_FUNC_2D = TrackerCurrent::POSE_LOSS_FUNC_2D;
        POSE_ESTIMATOR_2D = TrackerCurrent::POSE_ESTIMATOR_2D;
        POSE_LOSS_SIGMA_2D = TrackerCurrent::POSE_LOSS_SIGMA_2D;
        POSE_OUTLIER_THRESHOLD_2D = TrackerCurrent::POSE_OUTLIER_THRESHOLD_2D;
        POSE_ITERATIONS_2D = TrackerCurrent::POSE_ITERATIONS_2D;
        NUM_INIT_POINTS = TrackerCurrent::NUM_INIT_POINTS;
        INIT_POSE_ITERATIONS = TrackerCurrent::INIT_POSE_ITERATIONS;
        INIT_POSE_REPR_ERROR = TrackerCurrent::INIT_POSE_REPR_ERROR;
        INIT_POSE_REPR_ERROR_FACTOR = TrackerCurrent::INIT_POSE_REPR_ERROR_FACTOR;
        INIT_POSE_SIGMA = TrackerCurrent::INIT_POSE_SIGMA;
        NCC_THRESHOLD_COARSE = TrackerCurrent::NCC_THRESHOLD_COARSE;
        NCC_THRESHOLD_FINE = TrackerCurrent::NCC_THRESHOLD_FINE;
        WHITE_AS_TRANSPARENT = TrackerCurrent::WHITE_AS_TRANSPARENT;
        CALC_SECOND_POSE = TrackerCurrent::CALC_SECOND_POSE;
        TARGET_POS_OFFSET_CALC = TrackerCurrent::TARGET_POS_OFFSET_CALC;
        MATCHING_ALGO_COARSE = TrackerCurrent::MATCHING_ALGO_COARSE;
        MATCHING_ALGO_FINE = TrackerCurrent::MATCHING_ALGO_FINE;
        RESPONSE_FACTOR = TrackerCurrent::RESPONSE_FACTOR;
        TRACKING_COUNT_FACTOR = TrackerCurrent::TRACKING_COUNT_FACTOR;
        CLOSE_TO_BOUNDARY_FACTOR = TrackerCurrent::CLOSE_TO_BOUNDARY_FACTOR;
        LEVEL_FACTOR = TrackerCurrent::LEVEL_FACTOR;
        DISTRIBUTION_FACTOR = TrackerCurrent::DISTRIBUTION_FACTOR;
    }
    if (cylinder) {
        FINEPOINTS = Cylinder::FINEPOINTS;
        POSE_ESTIMATOR_2D = Cylinder::POSE_ESTIMATOR_2D;
        POSE_LOSS_SIGMA_2D = Cylinder::POSE_LOSS_SIGMA_2D;
        POSE_OUTLIER_THRESHOLD_2D = Cylinder::POSE_OUTLIER_THRESHOLD_2D;
        POSE_ITERATIONS_2D = Cylinder::POSE_ITERATIONS_2D;
        MATCHING_ALGO_COARSE = Cylinder::MATCHING_ALGO_COARSE;
        MATCHING_ALGO_FINE = Cylinder::MATCHING_ALGO_FINE;
    }
    if (lowPower) {
        COARSEPOINTS = LowPower::COARSEPOINTS;
        COARSERADIUS = LowPower::COARSERADIUS;
        FINEPOINTS = LowPower::FINEPOINTS;
        FINERADIUS = LowPower::FINERADIUS;
        NUM_INIT_POINTS = LowPower::NUM_INIT_POINTS;
    }
}

}  // namespace keldra
