#include "engine/slam_tracking/SlamDescriptorTrackerConfiguration.h"

#include <string>

namespace keldra {

namespace {

// Defined before the parameters and the hook below, which are set up in this order at load.
const std::string kSlamTrackerSection = "SlamDescriptorTrackerConfiguration";

using SlamDefaults = ConfigurationStore::Defaults<SlamDescriptorTrackerConfiguration>;
using SlamCurrent = ConfigurationStore::Current<SlamDescriptorTrackerConfiguration>;

}  // namespace

ConfigurationParameter<int> SlamDefaults::FIXED_MAP_POSE_LOSS_FUNC(3, "FIXED_MAP_POSE_LOSS_FUNC");
ConfigurationParameter<double> SlamDefaults::FIXED_MAP_POSE_LOSS_SIGMA(4.4478, "FIXED_MAP_POSE_LOSS_SIGMA");
ConfigurationParameter<double> SlamDefaults::FIXED_MAP_POSE_OUTLIER_THRESHOLD(5.991, "FIXED_MAP_POSE_OUTLIER_THRESHOLD");
ConfigurationParameter<bool> SlamDefaults::FIXED_MAP_VERIFY_KLT_POINTS(true, "FIXED_MAP_VERIFY_KLT_POINTS");
ConfigurationParameter<int> SlamDefaults::FIXED_MAP_MATCHING_THRESHOLD(80, "FIXED_MAP_MATCHING_THRESHOLD");
ConfigurationParameter<float> SlamDefaults::FIXED_MAP_MATCHING_RATIO(0.82f, "FIXED_MAP_MATCHING_RATIO");
ConfigurationParameter<int> SlamDefaults::FIXED_MAP_MATCHING_RADIUS(8, "FIXED_MAP_MATCHING_RADIUS");
ConfigurationParameter<bool> SlamDefaults::FIXED_MAP_MATCHING_FIXED_RANGE(true, "FIXED_MAP_MATCHING_FIXED_RANGE");
ConfigurationParameter<int> SlamDefaults::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD(75, "FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD");
ConfigurationParameter<float> SlamDefaults::FIXED_MAP_MATCHING_SNAP_BACK_RATIO(0.8f, "FIXED_MAP_MATCHING_SNAP_BACK_RATIO");
ConfigurationParameter<int> SlamDefaults::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS(15, "FIXED_MAP_MATCHING_SNAP_BACK_RADIUS");
ConfigurationParameter<bool> SlamDefaults::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL(true, "FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL");
ConfigurationParameter<int> SlamDefaults::EXTEND_MAP_POSE_LOSS_FUNC(3, "EXTEND_MAP_POSE_LOSS_FUNC");
ConfigurationParameter<double> SlamDefaults::EXTEND_MAP_POSE_LOSS_SIGMA(9.0, "EXTEND_MAP_POSE_LOSS_SIGMA");
ConfigurationParameter<double> SlamDefaults::EXTEND_MAP_POSE_OUTLIER_THRESHOLD(5.991, "EXTEND_MAP_POSE_OUTLIER_THRESHOLD");
ConfigurationParameter<bool> SlamDefaults::EXTEND_MAP_POSE_LOSS_SCALE_DESC(false, "EXTEND_MAP_POSE_LOSS_SCALE_DESC");
ConfigurationParameter<bool> SlamDefaults::EXTEND_MAP_POSE_ADAPTIVE_SIGMA(false, "EXTEND_MAP_POSE_ADAPTIVE_SIGMA");
ConfigurationParameter<bool> SlamDefaults::EXTEND_MAP_VERIFY_KLT_POINTS(false, "EXTEND_MAP_VERIFY_KLT_POINTS");
ConfigurationParameter<int> SlamDefaults::EXTEND_MAP_MATCHING_THRESHOLD(60, "EXTEND_MAP_MATCHING_THRESHOLD");
ConfigurationParameter<float> SlamDefaults::EXTEND_MAP_MATCHING_RATIO(0.82f, "EXTEND_MAP_MATCHING_RATIO");
ConfigurationParameter<int> SlamDefaults::EXTEND_MAP_MATCHING_RADIUS(20, "EXTEND_MAP_MATCHING_RADIUS");
ConfigurationParameter<bool> SlamDefaults::EXTEND_MAP_MATCHING_FIXED_RANGE(true, "EXTEND_MAP_MATCHING_FIXED_RANGE");
ConfigurationParameter<int> SlamDefaults::INSTANT_MATCHING_THRESHOLD(60, "INSTANT_MATCHING_THRESHOLD");
ConfigurationParameter<float> SlamDefaults::INSTANT_MATCHING_RATIO(0.82f, "INSTANT_MATCHING_RATIO");
ConfigurationParameter<int> SlamDefaults::INSTANT_MATCHING_RADIUS(16, "INSTANT_MATCHING_RADIUS");
ConfigurationParameter<bool> SlamDefaults::INSTANT_MATCHING_FIXED_RANGE(false, "INSTANT_MATCHING_FIXED_RANGE");
ConfigurationParameter<bool> SlamDefaults::INSTANT_SELECT_VIEW_ANGLE_FILTER(false, "INSTANT_SELECT_VIEW_ANGLE_FILTER");
ConfigurationParameter<bool> SlamDefaults::OBJECT_POSE_FILTER(true, "OBJECT_POSE_FILTER");
ConfigurationParameter<bool> SlamDefaults::CALC_TARGET_OFFSET(false, "CALC_TARGET_OFFSET");
ConfigurationParameter<int> SlamDefaults::KLT_MAX_ITERATIONS(17, "KLT_MAX_ITERATIONS");
ConfigurationParameter<float> SlamDefaults::KLT_EPSILON(0.0463576f, "KLT_EPSILON");
ConfigurationParameter<float> SlamDefaults::KLT_STEP_SIZE(1.32305f, "KLT_STEP_SIZE");
ConfigurationParameter<float> SlamDefaults::KLT_MIN_EIG_EXP(-8.29387f, "KLT_MIN_EIG_EXP");
ConfigurationParameter<int> SlamDefaults::KLT_RADIUS(20, "KLT_RADIUS");
ConfigurationParameter<float> SlamDefaults::KLT_MIN_DET_EXP(-7.71895f, "KLT_MIN_DET_EXP");

int SlamCurrent::FIXED_MAP_POSE_LOSS_FUNC = 3;
double SlamCurrent::FIXED_MAP_POSE_LOSS_SIGMA = 4.4478;
double SlamCurrent::FIXED_MAP_POSE_OUTLIER_THRESHOLD = 5.991;
bool SlamCurrent::FIXED_MAP_VERIFY_KLT_POINTS = true;
int SlamCurrent::FIXED_MAP_MATCHING_THRESHOLD = 80;
float SlamCurrent::FIXED_MAP_MATCHING_RATIO = 0.82f;
int SlamCurrent::FIXED_MAP_MATCHING_RADIUS = 8;
bool SlamCurrent::FIXED_MAP_MATCHING_FIXED_RANGE = true;
int SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD = 75;
float SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_RATIO = 0.8f;
int SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS = 15;
bool SlamCurrent::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL = true;
int SlamCurrent::EXTEND_MAP_POSE_LOSS_FUNC = 3;
double SlamCurrent::EXTEND_MAP_POSE_LOSS_SIGMA = 9.0;
double SlamCurrent::EXTEND_MAP_POSE_OUTLIER_THRESHOLD = 5.991;
bool SlamCurrent::EXTEND_MAP_POSE_LOSS_SCALE_DESC = false;
bool SlamCurrent::EXTEND_MAP_POSE_ADAPTIVE_SIGMA = false;
bool SlamCurrent::EXTEND_MAP_VERIFY_KLT_POINTS = false;
int SlamCurrent::EXTEND_MAP_MATCHING_THRESHOLD = 60;
float SlamCurrent::EXTEND_MAP_MATCHING_RATIO = 0.82f;
int SlamCurrent::EXTEND_MAP_MATCHING_RADIUS = 20;
bool SlamCurrent::EXTEND_MAP_MATCHING_FIXED_RANGE = true;
int SlamCurrent::INSTANT_MATCHING_THRESHOLD = 60;
float SlamCurrent::INSTANT_MATCHING_RATIO = 0.82f;
int SlamCurrent::INSTANT_MATCHING_RADIUS = 16;
bool SlamCurrent::INSTANT_MATCHING_FIXED_RANGE = false;
bool SlamCurrent::INSTANT_SELECT_VIEW_ANGLE_FILTER = false;
bool SlamCurrent::OBJECT_POSE_FILTER = true;
bool SlamCurrent::CALC_TARGET_OFFSET = false;
int SlamCurrent::KLT_MAX_ITERATIONS = 17;
float SlamCurrent::KLT_EPSILON = 0.0463576f;
float SlamCurrent::KLT_STEP_SIZE = 1.32305f;
float SlamCurrent::KLT_MIN_EIG_EXP = -8.29387f;
int SlamCurrent::KLT_RADIUS = 20;
float SlamCurrent::KLT_MIN_DET_EXP = -7.71895f;

ConfigurationHook SlamDefaults::_hook(
    kSlamTrackerSection, {{SlamDefaults::FIXED_MAP_POSE_LOSS_FUNC, SlamCurrent::FIXED_MAP_POSE_LOSS_FUNC},
                          {SlamDefaults::FIXED_MAP_POSE_LOSS_SIGMA, SlamCurrent::FIXED_MAP_POSE_LOSS_SIGMA},
                          {SlamDefaults::FIXED_MAP_POSE_OUTLIER_THRESHOLD, SlamCurrent::FIXED_MAP_POSE_OUTLIER_THRESHOLD},
                          {SlamDefaults::FIXED_MAP_VERIFY_KLT_POINTS, SlamCurrent::FIXED_MAP_VERIFY_KLT_POINTS},
                          {SlamDefaults::FIXED_MAP_MATCHING_THRESHOLD, SlamCurrent::FIXED_MAP_MATCHING_THRESHOLD},
                          {SlamDefaults::FIXED_MAP_MATCHING_RATIO, SlamCurrent::FIXED_MAP_MATCHING_RATIO},
                          {SlamDefaults::FIXED_MAP_MATCHING_RADIUS, SlamCurrent::FIXED_MAP_MATCHING_RADIUS},
                          {SlamDefaults::FIXED_MAP_MATCHING_FIXED_RANGE, SlamCurrent::FIXED_MAP_MATCHING_FIXED_RANGE},
                          {SlamDefaults::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD, SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD},
                          {SlamDefaults::FIXED_MAP_MATCHING_SNAP_BACK_RATIO, SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_RATIO},
                          {SlamDefaults::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS, SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS},
                          {SlamDefaults::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL, SlamCurrent::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL},
                          {SlamDefaults::EXTEND_MAP_POSE_LOSS_FUNC, SlamCurrent::EXTEND_MAP_POSE_LOSS_FUNC},
                          {SlamDefaults::EXTEND_MAP_POSE_LOSS_SIGMA, SlamCurrent::EXTEND_MAP_POSE_LOSS_SIGMA},
                          {SlamDefaults::EXTEND_MAP_POSE_OUTLIER_THRESHOLD, SlamCurrent::EXTEND_MAP_POSE_OUTLIER_THRESHOLD},
                          {SlamDefaults::EXTEND_MAP_POSE_LOSS_SCALE_DESC, SlamCurrent::EXTEND_MAP_POSE_LOSS_SCALE_DESC},
                          {SlamDefaults::EXTEND_MAP_POSE_ADAPTIVE_SIGMA, SlamCurrent::EXTEND_MAP_POSE_ADAPTIVE_SIGMA},
                          {SlamDefaults::EXTEND_MAP_VERIFY_KLT_POINTS, SlamCurrent::EXTEND_MAP_VERIFY_KLT_POINTS},
                          {SlamDefaults::EXTEND_MAP_MATCHING_THRESHOLD, SlamCurrent::EXTEND_MAP_MATCHING_THRESHOLD},
                          {SlamDefaults::EXTEND_MAP_MATCHING_RATIO, SlamCurrent::EXTEND_MAP_MATCHING_RATIO},
                          {SlamDefaults::EXTEND_MAP_MATCHING_RADIUS, SlamCurrent::EXTEND_MAP_MATCHING_RADIUS},
                          {SlamDefaults::EXTEND_MAP_MATCHING_FIXED_RANGE, SlamCurrent::EXTEND_MAP_MATCHING_FIXED_RANGE},
                          {SlamDefaults::INSTANT_MATCHING_THRESHOLD, SlamCurrent::INSTANT_MATCHING_THRESHOLD},
                          {SlamDefaults::INSTANT_MATCHING_RATIO, SlamCurrent::INSTANT_MATCHING_RATIO},
                          {SlamDefaults::INSTANT_MATCHING_RADIUS, SlamCurrent::INSTANT_MATCHING_RADIUS},
                          {SlamDefaults::INSTANT_MATCHING_FIXED_RANGE, SlamCurrent::INSTANT_MATCHING_FIXED_RANGE},
                          {SlamDefaults::INSTANT_SELECT_VIEW_ANGLE_FILTER, SlamCurrent::INSTANT_SELECT_VIEW_ANGLE_FILTER},
                          {SlamDefaults::OBJECT_POSE_FILTER, SlamCurrent::OBJECT_POSE_FILTER},
                          {SlamDefaults::CALC_TARGET_OFFSET, SlamCurrent::CALC_TARGET_OFFSET},
                          {SlamDefaults::KLT_MAX_ITERATIONS, SlamCurrent::KLT_MAX_ITERATIONS},
                          {SlamDefaults::KLT_EPSILON, SlamCurrent::KLT_EPSILON},
                          {SlamDefaults::KLT_STEP_SIZE, SlamCurrent::KLT_STEP_SIZE},
                          {SlamDefaults::KLT_MIN_EIG_EXP, SlamCurrent::KLT_MIN_EIG_EXP},
                          {SlamDefaults::KLT_RADIUS, SlamCurrent::KLT_RADIUS},
                          {SlamDefaults::KLT_MIN_DET_EXP, SlamCurrent::KLT_MIN_DET_EXP}});

SlamDescriptorTrackerConfiguration::SlamDescriptorTrackerConfiguration(bool hdTracking) {
    {
        ConfigurationStore::Lock lock;
        FIXED_MAP_POSE_LOSS_FUNC = SlamCurrent::FIXED_MAP_POSE_LOSS_FUNC;
        FIXED_MAP_POSE_LOSS_SIGMA = SlamCurrent::FIXED_MAP_POSE_LOSS_SIGMA;
        FIXED_MAP_POSE_OUTLIER_THRESHOLD = SlamCurrent::FIXED_MAP_POSE_OUTLIER_THRESHOLD;
        FIXED_MAP_VERIFY_KLT_POINTS = SlamCurrent::FIXED_MAP_VERIFY_KLT_POINTS;
        FIXED_MAP_MATCHING_THRESHOLD = SlamCurrent::FIXED_MAP_MATCHING_THRESHOLD;
        FIXED_MAP_MATCHING_RATIO = SlamCurrent::FIXED_MAP_MATCHING_RATIO;
        FIXED_MAP_MATCHING_RADIUS = SlamCurrent::FIXED_MAP_MATCHING_RADIUS;
        FIXED_MAP_MATCHING_FIXED_RANGE = SlamCurrent::FIXED_MAP_MATCHING_FIXED_RANGE;
        FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD = SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD;
        FIXED_MAP_MATCHING_SNAP_BACK_RATIO = SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_RATIO;
        FIXED_MAP_MATCHING_SNAP_BACK_RADIUS = SlamCurrent::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS;
        FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL = SlamCurrent::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL;
        EXTEND_MAP_POSE_LOSS_FUNC = SlamCurrent::EXTEND_MAP_POSE_LOSS_FUNC;
        EXTEND_MAP_POSE_LOSS_SIGMA = SlamCurrent::EXTEND_MAP_POSE_LOSS_SIGMA;
        EXTEND_MAP_POSE_OUTLIER_THRESHOLD = SlamCurrent::EXTEND_MAP_POSE_OUTLIER_THRESHOLD;
        EXTEND_MAP_POSE_LOSS_SCALE_DESC = SlamCurrent::EXTEND_MAP_POSE_LOSS_SCALE_DESC;
        EXTEND_MAP_POSE_ADAPTIVE_SIGMA = SlamCurrent::EXTEND_MAP_POSE_ADAPTIVE_SIGMA;
        EXTEND_MAP_VERIFY_KLT_POINTS = SlamCurrent::EXTEND_MAP_VERIFY_KLT_POINTS;
        EXTEND_MAP_MATCHING_THRESHOLD = SlamCurrent::EXTEND_MAP_MATCHING_THRESHOLD;
        EXTEND_MAP_MATCHING_RATIO = SlamCurrent::EXTEND_MAP_MATCHING_RATIO;
        EXTEND_MAP_MATCHING_RADIUS = SlamCurrent::EXTEND_MAP_MATCHING_RADIUS;
        EXTEND_MAP_MATCHING_FIXED_RANGE = SlamCurrent::EXTEND_MAP_MATCHING_FIXED_RANGE;
        INSTANT_MATCHING_THRESHOLD = SlamCurrent::INSTANT_MATCHING_THRESHOLD;
        INSTANT_MATCHING_RATIO = SlamCurrent::INSTANT_MATCHING_RATIO;
        INSTANT_MATCHING_RADIUS = SlamCurrent::INSTANT_MATCHING_RADIUS;
        INSTANT_MATCHING_FIXED_RANGE = SlamCurrent::INSTANT_MATCHING_FIXED_RANGE;
        INSTANT_SELECT_VIEW_ANGLE_FILTER = SlamCurrent::INSTANT_SELECT_VIEW_ANGLE_FILTER;
        OBJECT_POSE_FILTER = SlamCurrent::OBJECT_POSE_FILTER;
        CALC_TARGET_OFFSET = SlamCurrent::CALC_TARGET_OFFSET;
        KLT_MAX_ITERATIONS = SlamCurrent::KLT_MAX_ITERATIONS;
        KLT_EPSILON = SlamCurrent::KLT_EPSILON;
        KLT_STEP_SIZE = SlamCurrent::KLT_STEP_SIZE;
        KLT_MIN_EIG_EXP = SlamCurrent::KLT_MIN_EIG_EXP;
        KLT_RADIUS = SlamCurrent::KLT_RADIUS;
        KLT_MIN_DET_EXP = SlamCurrent::KLT_MIN_DET_EXP;
    }
    if (hdTracking) {
        FIXED_MAP_POSE_LOSS_FUNC = HDTracking::FIXED_MAP_POSE_LOSS_FUNC;
        OBJECT_POSE_FILTER = HDTracking::OBJECT_POSE_FILTER;
        CALC_TARGET_OFFSET = HDTracking::CALC_TARGET_OFFSET;
    }
}

}  // namespace keldra
