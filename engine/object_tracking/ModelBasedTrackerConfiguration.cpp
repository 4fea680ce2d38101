#include "engine/object_tracking/ModelBasedTrackerConfiguration.h"

#include <string>

namespace keldra {

namespace {

// Defined before the parameters and the hook below, which are set up in this order at load.
const std::string kModelBasedTrackerSection = "ModelBasedTrackerConfiguration";

using ModelDefaults = ConfigurationStore::Defaults<ModelBasedTrackerConfiguration>;
using ModelCurrent = ConfigurationStore::Current<ModelBasedTrackerConfiguration>;

}  // namespace

ConfigurationParameter<float> ModelDefaults::EDGE_TERM_WEIGHT(40.0f, "EDGE_TERM_WEIGHT");
ConfigurationParameter<float> ModelDefaults::EDGE_LAMBDA(480.0f, "EDGE_LAMBDA");
ConfigurationParameter<float> ModelDefaults::CHI_ADAPTIVE(5.991f, "CHI_ADAPTIVE");
ConfigurationParameter<float> ModelDefaults::FEATURE_SIGMA_FIXED(5.991f, "FEATURE_SIGMA_FIXED");
ConfigurationParameter<float> ModelDefaults::EDGE_SIGMA_FIXED(6.1f, "EDGE_SIGMA_FIXED");
ConfigurationParameter<float> ModelDefaults::REFINE_SIGMA(2.0f, "REFINE_SIGMA");
ConfigurationParameter<float> ModelDefaults::SLIDING_EDGE_DIST(4.4477997f, "SLIDING_EDGE_DIST");
ConfigurationParameter<int> ModelDefaults::KLT_MAX_ITERATIONS(18, "KLT_MAX_ITERATIONS");
ConfigurationParameter<float> ModelDefaults::KLT_EPSILON(0.03445189f, "KLT_EPSILON");
ConfigurationParameter<float> ModelDefaults::KLT_STEP_SIZE(0.73061f, "KLT_STEP_SIZE");
ConfigurationParameter<float> ModelDefaults::KLT_MIN_EIG_EXP(-8.519534f, "KLT_MIN_EIG_EXP");
ConfigurationParameter<float> ModelDefaults::KLT_MIN_DET_EXP(-9.98927f, "KLT_MIN_DET_EXP");
ConfigurationParameter<float> ModelDefaults::KLT_VERI_THRES(0.8f, "KLT_VERI_THRES");
ConfigurationParameter<int> ModelDefaults::MATCHING_THRESHOLD(80, "MATCHING_THRESHOLD");
ConfigurationParameter<float> ModelDefaults::MATCHING_RATIO(0.82f, "MATCHING_RATIO");
ConfigurationParameter<int> ModelDefaults::MATCHING_RADIUS(8, "MATCHING_RADIUS");
ConfigurationParameter<bool> ModelDefaults::MATCHING_FIXED_RANGE(true, "MATCHING_FIXED_RANGE");
ConfigurationParameter<int> ModelDefaults::FEATURE_ONLY_POSE(0, "FEATURE_ONLY_POSE");
ConfigurationParameter<float> ModelDefaults::MODEL_BASED_ABORT_STRICTNESS(1.0f, "MODEL_BASED_ABORT_STRICTNESS");
ConfigurationParameter<float> ModelDefaults::MODEL_BASED_MAX_TRACKING_DISTANCE(-1.0f, "MODEL_BASED_MAX_TRACKING_DISTANCE");

float ModelCurrent::EDGE_TERM_WEIGHT = 40.0f;
float ModelCurrent::EDGE_LAMBDA = 480.0f;
float ModelCurrent::CHI_ADAPTIVE = 5.991f;
float ModelCurrent::FEATURE_SIGMA_FIXED = 5.991f;
float ModelCurrent::EDGE_SIGMA_FIXED = 6.1f;
float ModelCurrent::REFINE_SIGMA = 2.0f;
float ModelCurrent::SLIDING_EDGE_DIST = 4.4477997f;
int ModelCurrent::KLT_MAX_ITERATIONS = 18;
float ModelCurrent::KLT_EPSILON = 0.03445189f;
float ModelCurrent::KLT_STEP_SIZE = 0.73061f;
float ModelCurrent::KLT_MIN_EIG_EXP = -8.519534f;
float ModelCurrent::KLT_MIN_DET_EXP = -9.98927f;
float ModelCurrent::KLT_VERI_THRES = 0.8f;
int ModelCurrent::MATCHING_THRESHOLD = 80;
float ModelCurrent::MATCHING_RATIO = 0.82f;
int ModelCurrent::MATCHING_RADIUS = 8;
bool ModelCurrent::MATCHING_FIXED_RANGE = true;
int ModelCurrent::FEATURE_ONLY_POSE = 0;
float ModelCurrent::MODEL_BASED_ABORT_STRICTNESS = 1.0f;
float ModelCurrent::MODEL_BASED_MAX_TRACKING_DISTANCE = -1.0f;

ConfigurationHook ModelDefaults::_hook(
    kModelBasedTrackerSection, {{ModelDefaults::EDGE_TERM_WEIGHT, ModelCurrent::EDGE_TERM_WEIGHT},
                                {ModelDefaults::EDGE_LAMBDA, ModelCurrent::EDGE_LAMBDA},
                                {ModelDefaults::CHI_ADAPTIVE, ModelCurrent::CHI_ADAPTIVE},
                                {ModelDefaults::FEATURE_SIGMA_FIXED, ModelCurrent::FEATURE_SIGMA_FIXED},
                                {ModelDefaults::EDGE_SIGMA_FIXED, ModelCurrent::EDGE_SIGMA_FIXED},
                                {ModelDefaults::REFINE_SIGMA, ModelCurrent::REFINE_SIGMA},
                                {ModelDefaults::SLIDING_EDGE_DIST, ModelCurrent::SLIDING_EDGE_DIST},
                                {ModelDefaults::KLT_MAX_ITERATIONS, ModelCurrent::KLT_MAX_ITERATIONS},
                                {ModelDefaults::KLT_EPSILON, ModelCurrent::KLT_EPSILON},
                                {ModelDefaults::KLT_STEP_SIZE, ModelCurrent::KLT_STEP_SIZE},
                                {ModelDefaults::KLT_MIN_EIG_EXP, ModelCurrent::KLT_MIN_EIG_EXP},
                                {ModelDefaults::KLT_MIN_DET_EXP, ModelCurrent::KLT_MIN_DET_EXP},
                                {ModelDefaults::KLT_VERI_THRES, ModelCurrent::KLT_VERI_THRES},
                                {ModelDefaults::MATCHING_THRESHOLD, ModelCurrent::MATCHING_THRESHOLD},
                                {ModelDefaults::MATCHING_RATIO, ModelCurrent::MATCHING_RATIO},
                                {ModelDefaults::MATCHING_RADIUS, ModelCurrent::MATCHING_RADIUS},
                                {ModelDefaults::MATCHING_FIXED_RANGE, ModelCurrent::MATCHING_FIXED_RANGE},
                                {ModelDefaults::FEATURE_ONLY_POSE, ModelCurrent::FEATURE_ONLY_POSE},
                                {ModelDefaults::MODEL_BASED_ABORT_STRICTNESS, ModelCurrent::MODEL_BASED_ABORT_STRICTNESS},
                                {ModelDefaults::MODEL_BASED_MAX_TRACKING_DISTANCE, ModelCurrent::MODEL_BASED_MAX_TRACKING_DISTANCE}});

ModelBasedTrackerConfiguration::ModelBasedTrackerConfiguration() {
    // The base refreshed the current values already; refreshing again under the lock that the
    // copy holds keeps another thread's section, built from a newer file in between, from
    // handing this one a mix of two files.
    ConfigurationStore::Lock lock;
    ModelDefaults::_hook.refresh();
    EDGE_TERM_WEIGHT = ModelCurrent::EDGE_TERM_WEIGHT;
    EDGE_LAMBDA = ModelCurrent::EDGE_LAMBDA;
    CHI_ADAPTIVE = ModelCurrent::CHI_ADAPTIVE;
    FEATURE_SIGMA_FIXED = ModelCurrent::FEATURE_SIGMA_FIXED;
    EDGE_SIGMA_FIXED = ModelCurrent::EDGE_SIGMA_FIXED;
    REFINE_SIGMA = ModelCurrent::REFINE_SIGMA;
    SLIDING_EDGE_DIST = ModelCurrent::SLIDING_EDGE_DIST;
    KLT_MAX_ITERATIONS = ModelCurrent::KLT_MAX_ITERATIONS;
    KLT_EPSILON = ModelCurrent::KLT_EPSILON;
    KLT_STEP_SIZE = ModelCurrent::KLT_STEP_SIZE;
    KLT_MIN_EIG_EXP = ModelCurrent::KLT_MIN_EIG_EXP;
    KLT_MIN_DET_EXP = ModelCurrent::KLT_MIN_DET_EXP;
    KLT_VERI_THRES = ModelCurrent::KLT_VERI_THRES;
    MATCHING_THRESHOLD = ModelCurrent::MATCHING_THRESHOLD;
    MATCHING_RATIO = ModelCurrent::MATCHING_RATIO;
    MATCHING_RADIUS = ModelCurrent::MATCHING_RADIUS;
    MATCHING_FIXED_RANGE = ModelCurrent::MATCHING_FIXED_RANGE;
    FEATURE_ONLY_POSE = ModelCurrent::FEATURE_ONLY_POSE;
    MODEL_BASED_ABORT_STRICTNESS = ModelCurrent::MODEL_BASED_ABORT_STRICTNESS;
    MODEL_BASED_MAX_TRACKING_DISTANCE = ModelCurrent::MODEL_BASED_MAX_TRACKING_DISTANCE;
}

}  // namespace keldra
