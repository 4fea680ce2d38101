#include "engine/slam_init/LocalizerConfiguration.h"

#include <string>

namespace keldra {

namespace {

// Defined before the parameters and the hook below, which are set up in this order at load.
const std::string LOCALIZER_CFG_NAME = "LocalizerConfiguration";

using LocalizerDefaults = ConfigurationStore::Defaults<LocalizerConfiguration>;
using LocalizerCurrent = ConfigurationStore::Current<LocalizerConfiguration>;

}  // namespace

ConfigurationParameter<double> LocalizerDefaults::RATIO_MATCHING_FOREST(0.7, "RATIO_MATCHING_FOREST");
ConfigurationParameter<int> LocalizerDefaults::THRESHOLD_MATCHING_FOREST(60, "THRESHOLD_MATCHING_FOREST");
ConfigurationParameter<int> LocalizerDefaults::NUMBER_OF_COVISIBLE_KFS(5, "NUMBER_OF_COVISIBLE_KFS");
ConfigurationParameter<double> LocalizerDefaults::RATIO_MATCHING_HISTOGRAM(0.9, "RATIO_MATCHING_HISTOGRAM");
ConfigurationParameter<int> LocalizerDefaults::THRESHOLD_MATCHING_HISTOGRAM(80, "THRESHOLD_MATCHING_HISTOGRAM");
ConfigurationParameter<int> LocalizerDefaults::MIN_MATCHES_POSE(15, "MIN_MATCHES_POSE");
ConfigurationParameter<int> LocalizerDefaults::MIN_INLIERS_POSE_FIRST_PASS(15, "MIN_INLIERS_POSE_FIRST_PASS");
ConfigurationParameter<int> LocalizerDefaults::MIN_INLIERS_POSE_SECOND_PASS(10, "MIN_INLIERS_POSE_SECOND_PASS");
ConfigurationParameter<int> LocalizerDefaults::POSE_LOSS_FUNC(2, "POSE_LOSS_FUNC");
ConfigurationParameter<double> LocalizerDefaults::POSE_LOSS_SIGMA(1.0, "POSE_LOSS_SIGMA");
ConfigurationParameter<double> LocalizerDefaults::POSE_OUTLIER_THRESHOLD(4.0, "POSE_OUTLIER_THRESHOLD");
ConfigurationParameter<int> LocalizerDefaults::HALF_WINDOW_SIZE_CROP(20, "HALF_WINDOW_SIZE_CROP");

double LocalizerCurrent::RATIO_MATCHING_FOREST = 0.7;
int LocalizerCurrent::THRESHOLD_MATCHING_FOREST = 60;
int LocalizerCurrent::NUMBER_OF_COVISIBLE_KFS = 5;
double LocalizerCurrent::RATIO_MATCHING_HISTOGRAM = 0.9;
int LocalizerCurrent::THRESHOLD_MATCHING_HISTOGRAM = 80;
int LocalizerCurrent::MIN_MATCHES_POSE = 15;
int LocalizerCurrent::MIN_INLIERS_POSE_FIRST_PASS = 15;
int LocalizerCurrent::MIN_INLIERS_POSE_SECOND_PASS = 10;
int LocalizerCurrent::POSE_LOSS_FUNC = 2;
double LocalizerCurrent::POSE_LOSS_SIGMA = 1.0;
double LocalizerCurrent::POSE_OUTLIER_THRESHOLD = 4.0;
int LocalizerCurrent::HALF_WINDOW_SIZE_CROP = 20;

ConfigurationHook LocalizerDefaults::_hook(
    LOCALIZER_CFG_NAME,
    {{LocalizerDefaults::RATIO_MATCHING_FOREST, LocalizerCurrent::RATIO_MATCHING_FOREST},
     {LocalizerDefaults::THRESHOLD_MATCHING_FOREST, LocalizerCurrent::THRESHOLD_MATCHING_FOREST},
     {LocalizerDefaults::NUMBER_OF_COVISIBLE_KFS, LocalizerCurrent::NUMBER_OF_COVISIBLE_KFS},
     {LocalizerDefaults::RATIO_MATCHING_HISTOGRAM, LocalizerCurrent::RATIO_MATCHING_HISTOGRAM},
     {LocalizerDefaults::THRESHOLD_MATCHING_HISTOGRAM, LocalizerCurrent::THRESHOLD_MATCHING_HISTOGRAM},
     {LocalizerDefaults::MIN_MATCHES_POSE, LocalizerCurrent::MIN_MATCHES_POSE},
     {LocalizerDefaults::MIN_INLIERS_POSE_FIRST_PASS, LocalizerCurrent::MIN_INLIERS_POSE_FIRST_PASS},
     {LocalizerDefaults::MIN_INLIERS_POSE_SECOND_PASS, LocalizerCurrent::MIN_INLIERS_POSE_SECOND_PASS},
     {LocalizerDefaults::POSE_LOSS_FUNC, LocalizerCurrent::POSE_LOSS_FUNC},
     {LocalizerDefaults::POSE_LOSS_SIGMA, LocalizerCurrent::POSE_LOSS_SIGMA},
     {LocalizerDefaults::POSE_OUTLIER_THRESHOLD, LocalizerCurrent::POSE_OUTLIER_THRESHOLD},
     {LocalizerDefaults::HALF_WINDOW_SIZE_CROP, LocalizerCurrent::HALF_WINDOW_SIZE_CROP}});

LocalizerConfiguration::LocalizerConfiguration(bool lowPower) {
    {
        ConfigurationStore::Lock lock;
        RATIO_MATCHING_FOREST = LocalizerCurrent::RATIO_MATCHING_FOREST;
        THRESHOLD_MATCHING_FOREST = LocalizerCurrent::THRESHOLD_MATCHING_FOREST;
        NUMBER_OF_COVISIBLE_KFS = LocalizerCurrent::NUMBER_OF_COVISIBLE_KFS;
        RATIO_MATCHING_HISTOGRAM = LocalizerCurrent::RATIO_MATCHING_HISTOGRAM;
        THRESHOLD_MATCHING_HISTOGRAM = LocalizerCurrent::THRESHOLD_MATCHING_HISTOGRAM;
        MIN_MATCHES_POSE = LocalizerCurrent::MIN_MATCHES_POSE;
        MIN_INLIERS_POSE_FIRST_PASS = LocalizerCurrent::MIN_INLIERS_POSE_FIRST_PASS;
        MIN_INLIERS_POSE_SECOND_PASS = LocalizerCurrent::MIN_INLIERS_POSE_SECOND_PASS;
        POSE_LOSS_FUNC = LocalizerCurrent::POSE_LOSS_FUNC;
        POSE_LOSS_SIGMA = LocalizerCurrent::POSE_LOSS_SIGMA;
        POSE_OUTLIER_THRESHOLD = LocalizerCurrent::POSE_OUTLIER_THRESHOLD;
        HALF_WINDOW_SIZE_CROP = LocalizerCurrent::HALF_WINDOW_SIZE_CROP;
    }
    if (lowPower) {
        NUMBER_OF_COVISIBLE_KFS = LowPower::NUMBER_OF_COVISIBLE_KFS;
    }
}

}  // namespace keldra
