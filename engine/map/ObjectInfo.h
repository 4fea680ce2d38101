#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

namespace keldra {

// The description that travels with an object keypoint network: where its keypoints sit on the
// object, the object's bounding box, and the shapes of the network's input and output.
//
// Composite members: "keyPoints3d", "boundingBox3d" (arrays of 3-vectors), "inputBatchSize",
// "inputWidth", "inputHeight", "inputChannels", "numClasses", "numKeypoints",
// "quantizationType" (32-bit ints). Reading takes each member that is present and removes it;
// an absent member keeps its value, and a point list that is read is emptied before its
// elements are appended.
class ObjectInfo : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Object coordinates, in the order of the network's keypoints.
    std::vector<TooN::Vector<3, float>> keyPoints3d;
    // Kept and stored; recognition does not use it.
    std::vector<TooN::Vector<3, float>> boundingBox3d;
    std::int32_t inputBatchSize = 0;  // must be 1
    std::int32_t inputWidth = 0;      // pixels
    std::int32_t inputHeight = 0;
    std::int32_t inputChannels = 0;  // must be 3
    std::int32_t numClasses = 0;     // object classes the network gives keypoints for
    std::int32_t numKeypoints = 0;   // per class
    // The input tensor's quantization (TensorDesc codes); 0 for a float input.
    std::int32_t quantizationType = 0;
};

}  // namespace keldra
