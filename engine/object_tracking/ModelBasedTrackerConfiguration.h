#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

namespace keldra {

// The configuration section of the object tracker, "ModelBasedTrackerConfiguration": the
// settings of its joint feature-edge optimisation, of the KLT tracking and descriptor matching
// of its feature points, and its abort rules, one field per key.
//
// A record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise); a file loaded later reaches only
// records built afterwards. The section has no presets and limits no value: the tracker clamps
// what it derives from MODEL_BASED_ABORT_STRICTNESS and reads a negative
// MODEL_BASED_MAX_TRACKING_DISTANCE as no limit.
class ModelBasedTrackerConfiguration : public Configurable<ModelBasedTrackerConfiguration, false> {
public:
    ModelBasedTrackerConfiguration();

    float EDGE_TERM_WEIGHT;             // total weight of the edge term in every optimisation
    float EDGE_LAMBDA;                  // weight of the orientation mismatch in edge matching and inlier cost
    float CHI_ADAPTIVE;                 // factor of the feature and edge scale estimates, coarse and fine passes
    float FEATURE_SIGMA_FIXED;          // feature scale schedule of the coarse and fine passes (2x down to 1x)
    float EDGE_SIGMA_FIXED;             // edge scale schedule of the coarse and fine passes (2x down to 1x)
    float REFINE_SIGMA;                 // scale bound of the refinement
    float SLIDING_EDGE_DIST;            // sliding edge distance of every optimisation, pixels
    int KLT_MAX_ITERATIONS;             // KLT iteration limit
    float KLT_EPSILON;                  // KLT convergence threshold
    float KLT_STEP_SIZE;                // factor of every KLT step
    float KLT_MIN_EIG_EXP;              // KLT: power of ten of the least smaller eigenvalue
    float KLT_MIN_DET_EXP;              // KLT: power of ten of the least determinant
    float KLT_VERI_THRES;               // threshold of the KLT patch verification
    int MATCHING_THRESHOLD;             // largest descriptor distance of the spatial matching
    float MATCHING_RATIO;               // ratio test of the spatial matching
    int MATCHING_RADIUS;                // search radius of the spatial matching, pixels
    bool MATCHING_FIXED_RANGE;          // fixed-range flag of the spatial matching
    int FEATURE_ONLY_POSE;              // kept for configuration files; no tracking step reads it
    float MODEL_BASED_ABORT_STRICTNESS; // base of the strictness scaling the inlier-ratio and inlier-cost limits
    float MODEL_BASED_MAX_TRACKING_DISTANCE;  // largest object distance in bounding-sphere radii; negative: none
};

template <>
struct ConfigurationStore::Defaults<ModelBasedTrackerConfiguration> {
    static ConfigurationParameter<float> EDGE_TERM_WEIGHT;
    static ConfigurationParameter<float> EDGE_LAMBDA;
    static ConfigurationParameter<float> CHI_ADAPTIVE;
    static ConfigurationParameter<float> FEATURE_SIGMA_FIXED;
    static ConfigurationParameter<float> EDGE_SIGMA_FIXED;
    static ConfigurationParameter<float> REFINE_SIGMA;
    static ConfigurationParameter<float> SLIDING_EDGE_DIST;
    static ConfigurationParameter<int> KLT_MAX_ITERATIONS;
    static ConfigurationParameter<float> KLT_EPSILON;
    static ConfigurationParameter<float> KLT_STEP_SIZE;
    static ConfigurationParameter<float> KLT_MIN_EIG_EXP;
    static ConfigurationParameter<float> KLT_MIN_DET_EXP;
    static ConfigurationParameter<float> KLT_VERI_THRES;
    static ConfigurationParameter<int> MATCHING_THRESHOLD;
    static ConfigurationParameter<float> MATCHING_RATIO;
    static ConfigurationParameter<int> MATCHING_RADIUS;
    static ConfigurationParameter<bool> MATCHING_FIXED_RANGE;
    static ConfigurationParameter<int> FEATURE_ONLY_POSE;
    static ConfigurationParameter<float> MODEL_BASED_ABORT_STRICTNESS;
    static ConfigurationParameter<float> MODEL_BASED_MAX_TRACKING_DISTANCE;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<ModelBasedTrackerConfiguration> {
    static float EDGE_TERM_WEIGHT;
    static float EDGE_LAMBDA;
    static float CHI_ADAPTIVE;
    static float FEATURE_SIGMA_FIXED;
    static float EDGE_SIGMA_FIXED;
    static float REFINE_SIGMA;
    static float SLIDING_EDGE_DIST;
    static int KLT_MAX_ITERATIONS;
    static float KLT_EPSILON;
    static float KLT_STEP_SIZE;
    static float KLT_MIN_EIG_EXP;
    static float KLT_MIN_DET_EXP;
    static float KLT_VERI_THRES;
    static int MATCHING_THRESHOLD;
    static float MATCHING_RATIO;
    static int MATCHING_RADIUS;
    static bool MATCHING_FIXED_RANGE;
    static int FEATURE_ONLY_POSE;
    static float MODEL_BASED_ABORT_STRICTNESS;
    static float MODEL_BASED_MAX_TRACKING_DISTANCE;
};

}  // namespace keldra
