#pragma once

#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

namespace keldra {

// The configuration section of image-target recognition, "ImageRecognitionConfiguration":
// fourteen values read by classification, candidate verification and the building of
// on-device datasets. It has no override sets.
//
// A record built now holds the values in force now (each key's value from the configuration
// when set, its default otherwise) and keeps them: an on-device dataset keeps the record it was
// built with, so later configuration changes do not reach it. Classification reads the value
// in force each time it runs, from the key's parameter (Defaults<...>::KEY.effective(), under a
// ConfigurationStore::Lock, since a configuration load may run on another thread).
class ImageRecognitionConfiguration {
public:
    ImageRecognitionConfiguration();

    int NUM_INLIERS;       // minimum inliers of an accepted pose (default 6)
    float INLIER_FACTOR;   // scales NUM_INLIERS (1.0)
    int OXC_RECO_THRES;    // recognition threshold for collection-file descriptors (100)
    int ZIP_RECO_THRES;    // recognition threshold for on-device descriptors (70)
    float MATCHING_RATIO;  // (1.0)
    float POSE_ACCURACY;   // (2.5)
    int NUM_POINTS;        // frame features extracted for collection files (384)
    float POINTS_FACTOR;   // scales NUM_POINTS (1.0)
    int MAX_KPS;           // keypoints kept per planar target, times KPTS_FACTOR (1024)
    int MAX_KPS_CYLINDER;  // keypoints kept per cylindrical target, times KPTS_FACTOR (1792)
    int NUM_LEVELS;        // pyramid levels of a target model (7)
    int FIX_SIZE;          // length the longer side of a target image is scaled to (640)
    int MAX_TRK_POINTS;    // tracking points per planar target, times KPTS_FACTOR (304)
    float KPTS_FACTOR;     // (1.0)
};

template <>
struct ConfigurationStore::Defaults<ImageRecognitionConfiguration> {
    static ConfigurationParameter<int> NUM_INLIERS;
    static ConfigurationParameter<float> INLIER_FACTOR;
    static ConfigurationParameter<int> OXC_RECO_THRES;
    static ConfigurationParameter<int> ZIP_RECO_THRES;
    static ConfigurationParameter<float> MATCHING_RATIO;
    static ConfigurationParameter<float> POSE_ACCURACY;
    static ConfigurationParameter<int> NUM_POINTS;
    static ConfigurationParameter<float> POINTS_FACTOR;
    static ConfigurationParameter<int> MAX_KPS;
    static ConfigurationParameter<int> MAX_KPS_CYLINDER;
    static ConfigurationParameter<int> NUM_LEVELS;
    static ConfigurationParameter<int> FIX_SIZE;
    static ConfigurationParameter<int> MAX_TRK_POINTS;
    static ConfigurationParameter<float> KPTS_FACTOR;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<ImageRecognitionConfiguration> {
    static int NUM_INLIERS;
    static float INLIER_FACTOR;
    static int OXC_RECO_THRES;
    static int ZIP_RECO_THRES;
    static float MATCHING_RATIO;
    static float POSE_ACCURACY;
    static int NUM_POINTS;
    static float POINTS_FACTOR;
    static int MAX_KPS;
    static int MAX_KPS_CYLINDER;
    static int NUM_LEVELS;
    static int FIX_SIZE;
    static int MAX_TRK_POINTS;
    static float KPTS_FACTOR;
};

}  // namespace keldra
