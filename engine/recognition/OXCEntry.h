#pragma once

#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/recognition/Model2d.h"

#include <TooN/TooN.h>

#include <memory>
#include <vector>

namespace keldra {

class RandomForestOXMT_HE;

// One target of a dataset built on the device from a target image: the image's ORB keypoints
// with one descriptor row each (in keypoint order), the keypoints' points on the cylinder for
// cylindrical targets, the target's own forest and its model.
//
// Copies share the descriptor layer's pixels, the forest and the model payload; the keypoints
// and cylinder points are copied.
struct OXCEntry {
    std::vector<InterestPoint> keypoints;
    // Width = bytes per descriptor (32 for ORB), height = number of keypoints, grey.
    Layer<unsigned char> descriptorLayer;
    // One per keypoint, only for cylindrical targets.
    std::vector<TooN::Vector<3, float>> cylinderPoints;
    // Descriptor type 8, 4 trees, once the dataset has made it; null before.
    std::shared_ptr<RandomForestOXMT_HE> targetForest;
    Model2d model;
};

}  // namespace keldra
