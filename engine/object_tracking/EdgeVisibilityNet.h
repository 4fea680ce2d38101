#pragma once

#include "engine/nn/Types.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <vector>

namespace MiniDNN {
class Network;
}

namespace keldra {

// Which edges of an object's edge model are visible from a camera pose, decided by a small
// trained network on seven pose features: the logarithm of the camera pose in the network's
// reference frame (translation part first, then the rotation vector) and the camera's
// horizontal field of view, each normalised by a stored mean and standard deviation. The
// network gives one value per edge tracking point; a point is visible when its value is above 0
// (logits) or 0.5 (probabilities).
//
// Record members: "transformationMatrix" (the network's reference frame in model coordinates,
// possibly with a uniform scale; rounded to float when stored), "normalizationMean",
// "normalizationStddev", "neuralNetwork" (the network, by handle), "numOutputFlags",
// "outputAreLogits". Reading takes the members present and keeps the others; nothing is
// checked when reading, a prediction outside the limits gives no flags (predictVisibility).
//
// One thread at a time: a prediction runs the network, which keeps its working buffers.
class EdgeVisibilityNet : public Serializable {
public:
    EdgeVisibilityNet();
    ~EdgeVisibilityNet() override;

    // `pose` maps model coordinates into the camera's. `visible` gets numOutputFlags flags, in
    // the order of the edge model's edge tracking points. It is left empty when the data are
    // outside the network's limits: no network, fewer than seven means or deviations, a
    // negative flag count, or fewer network outputs than flags. A network whose first layer
    // does not take seven values throws std::invalid_argument before `visible` changes. Once
    // warm, a prediction allocates nothing.
    void predictVisibility(const TooN::SE3<float>& pose, std::vector<bool>& visible);
    // The six pose features: the logarithm of the pose composed with the transformation matrix,
    // with the matrix's scale divided out (all not-a-number when the composition holds no
    // rotation, as a mirroring matrix would make it).
    TooN::Vector<6, float> invertTransform(const TooN::SE3<float>& pose) const;

    // The model moved by `transform` (points p become transform p): the reference frame moves
    // with it.
    void applyGlobalTransformation(const TooN::SE3<float>& transform);
    // The model scaled about its origin.
    void applyGlobalScale(double scale);

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    TooN::Matrix<4, 4, double> transformationMatrix;
    std::vector<float> normalizationMean;
    std::vector<float> normalizationStddev;
    std::shared_ptr<MiniDNN::Network> neuralNetwork;
    int numOutputFlags = 0;
    bool outputAreLogits = true;
    // The seventh feature, in degrees; its owner sets it before every prediction. Not stored.
    float cameraFieldOfView = 50.0f;

private:
    // The seven normalised features, kept so that a prediction allocates nothing.
    MiniDNN::Matrix _input;
};

}  // namespace keldra
