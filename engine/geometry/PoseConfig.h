#pragma once

#include "common/camera/ColorCameraFrameMetadata.h"

#include <cstdint>

namespace keldra {

// The settings of one two-view estimation, copied whole into the estimator at the start of a
// run. Its constructor gives the defaults below.
class PoseConfig {
public:
    PoseConfig();

    // Hypotheses the random-sampling loops may draw.
    std::int32_t iterations = 20;
    // Pixel size of the image of the first point set.
    std::int32_t referenceWidth = 320;
    std::int32_t referenceHeight = 320;
    // Pixel size of the camera image of the second point set.
    std::int32_t cameraImageWidth = 640;
    std::int32_t cameraImageHeight = 480;
    // Inlier tolerance; the estimator squares it (each estimator compares its own error measure
    // with either the tolerance or its square).
    double threshold = 5.0;
    // Carried for the callers; the estimator does not read it.
    double secondThreshold = 50.0;
    // Lets the homography search sample by the correspondences' scores when they are given.
    bool useProsac = false;
    // Carried for the callers; the estimator does not read it.
    bool spareFlag = false;
    // The camera that took the second image; the relative pose sets its camera model up from it.
    // By default intrinsics are unknown and the field of view is -1 degrees.
    ovrix::sdk::ColorCameraFrameMetadata metadata;
};

}  // namespace keldra
