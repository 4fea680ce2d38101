#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

namespace keldra {

// The configuration section of the relocaliser, "LocalizerConfiguration": one field per key. A
// record is a snapshot of the values in force when it is built (each key's value from the
// configuration when set, its compiled-in default otherwise), followed, in low-power mode, by
// the LowPower override set; later configuration changes reach only records built afterwards.
// The override set is a constant: configuration files do not change it, and it wins over a
// file's value.
class LocalizerConfiguration : public Configurable<LocalizerConfiguration, false> {
public:
    struct LowPower {
        static constexpr int NUMBER_OF_COVISIBLE_KFS = 5;
    };

    explicit LocalizerConfiguration(bool lowPower);

    double RATIO_MATCHING_FOREST;         // ratio test of the forest matching
    int THRESHOLD_MATCHING_FOREST;        // largest Hamming distance of a forest match
    int NUMBER_OF_COVISIBLE_KFS;          // covisible keyframes taken around the vote winner
    double RATIO_MATCHING_HISTOGRAM;      // ratio test of the matching against keyframe observations
    int THRESHOLD_MATCHING_HISTOGRAM;     // largest Hamming distance of such a match
    int MIN_MATCHES_POSE;                 // fewest forest, and fewest histogram, matches to go on
    int MIN_INLIERS_POSE_FIRST_PASS;      // a refinement is accepted with more inliers than this
    int MIN_INLIERS_POSE_SECOND_PASS;     // the fallback pose is valid with more inliers than this
    int POSE_LOSS_FUNC;                   // robust loss of the pose refinement, an EstimatorType (2 Cauchy)
    double POSE_LOSS_SIGMA;               // scale of that loss, pixels
    double POSE_OUTLIER_THRESHOLD;        // inlier bound, pixels of the point's level; squared before use
    int HALF_WINDOW_SIZE_CROP;            // half side of the windows kept around forest-matched features
};

template <>
struct ConfigurationStore::Defaults<LocalizerConfiguration> {
    static ConfigurationParameter<double> RATIO_MATCHING_FOREST;
    static ConfigurationParameter<int> THRESHOLD_MATCHING_FOREST;
    static ConfigurationParameter<int> NUMBER_OF_COVISIBLE_KFS;
    static ConfigurationParameter<double> RATIO_MATCHING_HISTOGRAM;
    static ConfigurationParameter<int> THRESHOLD_MATCHING_HISTOGRAM;
    static ConfigurationParameter<int> MIN_MATCHES_POSE;
    static ConfigurationParameter<int> MIN_INLIERS_POSE_FIRST_PASS;
    static ConfigurationParameter<int> MIN_INLIERS_POSE_SECOND_PASS;
    static ConfigurationParameter<int> POSE_LOSS_FUNC;
    static ConfigurationParameter<double> POSE_LOSS_SIGMA;
    static ConfigurationParameter<double> POSE_OUTLIER_THRESHOLD;
    static ConfigurationParameter<int> HALF_WINDOW_SIZE_CROP;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<LocalizerConfiguration> {
    static double RATIO_MATCHING_FOREST;
    static int THRESHOLD_MATCHING_FOREST;
    static int NUMBER_OF_COVISIBLE_KFS;
    static double RATIO_MATCHING_HISTOGRAM;
    static int THRESHOLD_MATCHING_HISTOGRAM;
    static int MIN_MATCHES_POSE;
    static int MIN_INLIERS_POSE_FIRST_PASS;
    static int MIN_INLIERS_POSE_SECOND_PASS;
    static int POSE_LOSS_FUNC;
    static double POSE_LOSS_SIGMA;
    static double POSE_OUTLIER_THRESHOLD;
    static int HALF_WINDOW_SIZE_CROP;
};

}  // namespace keldra
