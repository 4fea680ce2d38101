#pragma once

#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/map/TargetProperties.h"

#include <TooN/TooN.h>

#include <vector>

namespace keldra {

// The payload of an image-target model (Model2d): the target's keypoints with one 3-D model
// point each, what the dataset tells about the target, and the target image.
//
// The target's properties (size, flags, physical height, name, type, circumferences) are its
// TargetProperties, so a dataset hands them over as one block; `imageBytes` stays empty for a
// model, since the trackers get the image decoded, as `targetImage`.
struct Model2dData : TargetProperties {
    std::vector<InterestPoint> keypoints;
    // Parallel to `keypoints`; for a target from a collection file the keypoint's normalised
    // x and y and 1.
    std::vector<TooN::Vector<3, float>> modelPoints;
    Image<unsigned char> targetImage;  // one grey channel; 0 x 0 until set
    // Transparency of the target image, only when the source image had four channels.
    Image<unsigned char> alphaMask;
};

}  // namespace keldra
