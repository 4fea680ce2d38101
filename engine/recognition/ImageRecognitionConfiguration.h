#pragma once

#include "engine/config/ConfigurationSection.h"

// The section's keys: KEY(type, name, compiled-in default, accepted range, ()); no presets.
#define OVRIX_RECOGNITION_KEYS(KEY)                                                                                    \
    KEY(int, NUM_INLIERS, 6, clampedTo(0, 1e5), ())             /* minimum inliers of an accepted pose */              \
    KEY(float, INLIER_FACTOR, 1.0f, refusedOutside(0, 1e3), ()) /* scales NUM_INLIERS */                               \
    /* recognition threshold for collection-file descriptors */                                                        \
    KEY(int, OXC_RECO_THRES, 100, clampedTo(0, 512), ())                                                               \
    KEY(int, ZIP_RECO_THRES, 70, clampedTo(0, 512), ())         /* recognition threshold for on-device descriptors */  \
    KEY(float, MATCHING_RATIO, 1.0f, kRatios, ())                                                                      \
    KEY(float, POSE_ACCURACY, 2.5f, refusedOutside(0, 1e3), ())                                                        \
    KEY(int, NUM_POINTS, 384, clampedTo(0, 1e5), ())            /* frame features extracted for collection files */    \
    KEY(float, POINTS_FACTOR, 1.0f, refusedOutside(0, 1e3), ()) /* scales NUM_POINTS */                                \
    /* keypoints kept per planar target, times KPTS_FACTOR */                                                          \
    KEY(int, MAX_KPS, 1024, clampedTo(0, 1e5), ())                                                                     \
    KEY(int, MAX_KPS_CYLINDER, 1792, clampedTo(0, 1e5), ())     /* the same per cylindrical target */                  \
    KEY(int, NUM_LEVELS, 7, clampedTo(0, 16), ())               /* pyramid levels of a target model */                 \
    /* length the longer side of a target image is scaled to */                                                        \
    KEY(int, FIX_SIZE, 640, clampedTo(1, 8192), ())                                                                    \
    /* tracking points per planar target, times KPTS_FACTOR */                                                         \
    KEY(int, MAX_TRK_POINTS, 304, clampedTo(0, 1e5), ())                                                               \
    KEY(float, KPTS_FACTOR, 1.0f, refusedOutside(0, 1e3), ())

namespace keldra {

// The configuration section of image-target recognition, "ImageRecognitionConfiguration":
// fourteen values read by classification, candidate verification and the building of
// on-device datasets. It has no override sets.
//
// A record built now holds the values in force now (each key's value from the configuration
// when set, its default otherwise) and keeps them: an on-device dataset keeps the record it was
// built with, so later configuration changes do not reach it. Classification builds a record
// each time it runs, so it reads the values in force, range-checked like every record's.
class ImageRecognitionConfiguration {
public:
    ImageRecognitionConfiguration();

    OVRIX_RECOGNITION_KEYS(OVRIX_CONFIG_FIELD)
};

OVRIX_CONFIG_STORES(ImageRecognitionConfiguration, OVRIX_RECOGNITION_KEYS)

}  // namespace keldra
