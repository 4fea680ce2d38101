#include "engine/recognition/ImageRecognitionConfiguration.h"

#include <string>

namespace keldra {

namespace {

// The section's name; each section's unit has its own (keldra::CFG_NAME is the
// computer-vision section's). Defined first: the parameters and the hook below are set up in
// this order at load.
const std::string CFG_NAME = "ImageRecognitionConfiguration";

using RecognitionDefaults = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;
using RecognitionCurrent = ConfigurationStore::Current<ImageRecognitionConfiguration>;

}  // namespace

ConfigurationParameter<int> RecognitionDefaults::NUM_INLIERS(6, "NUM_INLIERS");
ConfigurationParameter<float> RecognitionDefaults::INLIER_FACTOR(1.0f, "INLIER_FACTOR");
ConfigurationParameter<int> RecognitionDefaults::OXC_RECO_THRES(100, "OXC_RECO_THRES");
ConfigurationParameter<int> RecognitionDefaults::ZIP_RECO_THRES(70, "ZIP_RECO_THRES");
ConfigurationParameter<float> RecognitionDefaults::MATCHING_RATIO(1.0f, "MATCHING_RATIO");
ConfigurationParameter<float> RecognitionDefaults::POSE_ACCURACY(2.5f, "POSE_ACCURACY");
ConfigurationParameter<int> RecognitionDefaults::NUM_POINTS(384, "NUM_POINTS");
ConfigurationParameter<float> RecognitionDefaults::POINTS_FACTOR(1.0f, "POINTS_FACTOR");
ConfigurationParameter<int> RecognitionDefaults::MAX_KPS(1024, "MAX_KPS");
ConfigurationParameter<int> RecognitionDefaults::MAX_KPS_CYLINDER(1792, "MAX_KPS_CYLINDER");
ConfigurationParameter<int> RecognitionDefaults::NUM_LEVELS(7, "NUM_LEVELS");
ConfigurationParameter<int> RecognitionDefaults::FIX_SIZE(640, "FIX_SIZE");
ConfigurationParameter<int> RecognitionDefaults::MAX_TRK_POINTS(304, "MAX_TRK_POINTS");
ConfigurationParameter<float> RecognitionDefaults::KPTS_FACTOR(1.0f, "KPTS_FACTOR");

int RecognitionCurrent::NUM_INLIERS = 6;
float RecognitionCurrent::INLIER_FACTOR = 1.0f;
int RecognitionCurrent::OXC_RECO_THRES = 100;
int RecognitionCurrent::ZIP_RECO_THRES = 70;
float RecognitionCurrent::MATCHING_RATIO = 1.0f;
float RecognitionCurrent::POSE_ACCURACY = 2.5f;
int RecognitionCurrent::NUM_POINTS = 384;
float RecognitionCurrent::POINTS_FACTOR = 1.0f;
int RecognitionCurrent::MAX_KPS = 1024;
int RecognitionCurrent::MAX_KPS_CYLINDER = 1792;
int RecognitionCurrent::NUM_LEVELS = 7;
int RecognitionCurrent::FIX_SIZE = 640;
int RecognitionCurrent::MAX_TRK_POINTS = 304;
float RecognitionCurrent::KPTS_FACTOR = 1.0f;

ConfigurationHook RecognitionDefaults::_hook(CFG_NAME,
                                             {{RecognitionDefaults::NUM_INLIERS, RecognitionCurrent::NUM_INLIERS},
                                              {RecognitionDefaults::INLIER_FACTOR, RecognitionCurrent::INLIER_FACTOR},
                                              {RecognitionDefaults::OXC_RECO_THRES, RecognitionCurrent::OXC_RECO_THRES},
                                              {RecognitionDefaults::ZIP_RECO_THRES, RecognitionCurrent::ZIP_RECO_THRES},
                                              {RecognitionDefaults::MATCHING_RATIO, RecognitionCurrent::MATCHING_RATIO},
                                              {RecognitionDefaults::POSE_ACCURACY, RecognitionCurrent::POSE_ACCURACY},
                                              {RecognitionDefaults::NUM_POINTS, RecognitionCurrent::NUM_POINTS},
                                              {RecognitionDefaults::POINTS_FACTOR, RecognitionCurrent::POINTS_FACTOR},
                                              {RecognitionDefaults::MAX_KPS, RecognitionCurrent::MAX_KPS},
                                              {RecognitionDefaults::MAX_KPS_CYLINDER,
                                               RecognitionCurrent::MAX_KPS_CYLINDER},
                                              {RecognitionDefaults::NUM_LEVELS, RecognitionCurrent::NUM_LEVELS},
                                              {RecognitionDefaults::FIX_SIZE, RecognitionCurrent::FIX_SIZE},
                                              {RecognitionDefaults::MAX_TRK_POINTS, RecognitionCurrent::MAX_TRK_POINTS},
                                              {RecognitionDefaults::KPTS_FACTOR, RecognitionCurrent::KPTS_FACTOR}});

ImageRecognitionConfiguration::ImageRecognitionConfiguration() {
    ConfigurationStore::Lock lock;
    RecognitionDefaults::_hook.refresh();
    NUM_INLIERS = RecognitionCurrent::NUM_INLIERS;
    INLIER_FACTOR = RecognitionCurrent::INLIER_FACTOR;
    OXC_RECO_THRES = RecognitionCurrent::OXC_RECO_THRES;
    ZIP_RECO_THRES = RecognitionCurrent::ZIP_RECO_THRES;
    MATCHING_RATIO = RecognitionCurrent::MATCHING_RATIO;
    POSE_ACCURACY = RecognitionCurrent::POSE_ACCURACY;
    NUM_POINTS = RecognitionCurrent::NUM_POINTS;
    POINTS_FACTOR = RecognitionCurrent::POINTS_FACTOR;
    MAX_KPS = RecognitionCurrent::MAX_KPS;
    MAX_KPS_CYLINDER = RecognitionCurrent::MAX_KPS_CYLINDER;
    NUM_LEVELS = RecognitionCurrent::NUM_LEVELS;
    FIX_SIZE = RecognitionCurrent::FIX_SIZE;
    MAX_TRK_POINTS = RecognitionCurrent::MAX_TRK_POINTS;
    KPTS_FACTOR = RecognitionCurrent::KPTS_FACTOR;
}

}  // namespace keldra
