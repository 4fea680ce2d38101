#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, ()); no presets.
#define OVRIX_RECOGNITION_KEYS(KEY)                                                                                    \
    KEY(int, NUM_INLIERS, 6, kAnyValue, ())         /* minimum inliers of an accepted pose */                          \
    KEY(float, INLIER_FACTOR, 1.0f, kAnyValue, ())  /* scales NUM_INLIERS */                                           \
    KEY(int, OXC_RECO_THRES, 100, kAnyValue, ())    /* recognition threshold for collection-file descriptors */        \
    KEY(int, ZIP_RECO_THRES, 70, kAnyValue, ())     /* recognition threshold for on-device descriptors */              \
    KEY(float, MATCHING_RATIO, 1.0f, kAnyValue, ())                                                                    \
    KEY(float, POSE_ACCURACY, 2.5f, kAnyValue, ())                                                                     \
    KEY(int, NUM_POINTS, 384, kAnyValue, ())        /* frame features extracted for collection files */                \
    KEY(float, POINTS_FACTOR, 1.0f, kAnyValue, ())  /* scales NUM_POINTS */                                            \
    KEY(int, MAX_KPS, 1024, kAnyValue, ())          /* keypoints kept per planar target, times KPTS_FACTOR */          \
    KEY(int, MAX_KPS_CYLINDER, 1792, kAnyValue, ()) /* the same per cylindrical target */                              \
    KEY(int, NUM_LEVELS, 7, kAnyValue, ())          /* pyramid levels of a target model */                             \
    KEY(int, FIX_SIZE, 640, kAnyValue, ())          /* length the longer side of a target image is scaled to */        \
    KEY(int, MAX_TRK_POINTS, 304, kAnyValue, ())    /* tracking points per planar target, times KPTS_FACTOR */         \
    KEY(float, KPTS_FACTOR, 1.0f, kAnyValue, ())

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

    OVRIX_RECOGNITION_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(ImageRecognitionConfiguration, OVRIX_RECOGNITION_KEYS)

}  // namespace keldra
