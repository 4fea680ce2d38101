#pragma once

#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"

#include <vector>

// One target's keypoint record of a target collection file: the target image's size, the
// keypoints the collection's forest was trained on with one descriptor row each (in keypoint
// order), and a second list of interest points. Copies share the descriptor layer's pixels.
struct KPD {
    int width = 0;
    int height = 0;
    std::vector<keldra::InterestPoint> keypoints;
    std::vector<keldra::InterestPoint> interestPoints;
    // Not filled by the collection reader.
    std::vector<keldra::FeaturePoint> featurePoints;
    // One row of descriptor bytes per keypoint: width = bytes per descriptor (64 in a
    // collection), height = number of keypoints, grey.
    keldra::Layer<unsigned char> descriptorLayer;
};
