/*
 * Predicts per-edge visibility flags with a small neural network fed with the camera pose and the
 * field of view. A query pose is multiplied by the accumulated model transformation, freed of
 * scale and turned into a six-entry logarithm; each entry and the field of view are standardised,
 * and each output is compared with a threshold. Model moves and scalings only update the
 * transformation matrix.
 */
#include "engine/object_tracking/EdgeVisibilityNet.h"

#include "engine/nn/Network.h"
#include "engine/rotation/OrthonormalRows.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/Variant.h"

#include <TooN/so3.h>

#include <cmath>
#include <limits>

namespace keldra {

namespace {

// Six logarithm entries plus the field of view: the network's input length and the fewest
// normalisation values a prediction needs.
constexpr int kFeatures = 7;

// [R t; 0 0 0 1] in double precision.
TooN::Matrix<4, 4, double> homogeneous(const TooN::SE3<float>& pose) {
    TooN::Matrix<4, 4, double> m = TooN::Identity;
    const TooN::Matrix<3, 3, float>& rotation = pose.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r][c] = rotation[r][c];
        }
        m[r][3] = pose.get_translation()[r];
    }
    return m;
}

}  // namespace

EdgeVisibilityNet::EdgeVisibilityNet() : transformationMatrix(TooN::Identity), _input(kFeatures, 1) {}

EdgeVisibilityNet::~EdgeVisibilityNet() = default;

TooN::Vector<6, float> EdgeVisibilityNet::invertTransform(const TooN::SE3<float>& pose) const {
    const TooN::Matrix<4, 4, double> p = homogeneous(pose) * transformationMatrix;
    // Each of the first three columns carries the scale of the matrix: divide it out.
    TooN::Vector<3, double> norms;
    TooN::Matrix<3, 3, double> rotation;
    for (int j = 0; j < 3; ++j) {
        // Example: after applyGlobalScale(2) each column of the rotation part has norm 2 (the
        // bottom row adds 0), and dividing by it gives the rotation back.
        norms[j] = std::sqrt(p[0][j] * p[0][j] + p[1][j] * p[1][j] + p[2][j] * p[2][j] + p[3][j] * p[3][j]);
        for (int i = 0; i < 3; ++i) {
            rotation[i][j] = p[i][j] / norms[j];
        }
    }
    // A stored matrix that mirrors (or holds no numbers) leaves no rotation to take the
    // logarithm of; the features are then undefined and every flag false.
    TooN::Vector<6, float> features;
    if (!orthonormaliseRows(rotation)) {
        for (int i = 0; i < 6; ++i) {
            features[i] = std::numeric_limits<float>::quiet_NaN();
        }
        return features;
    }
    TooN::Vector<3, double> translation;
    for (int i = 0; i < 3; ++i) {
        // With that scale, a pose translation (0, 0, 4) and an identity matrix scaled by 2 give
        // (0, 0, 2): the pose in the model's unscaled units.
        translation[i] = p[i][3] / (p[3][3] * norms[i]);
    }
    const TooN::Vector<6, double> twist = TooN::SE3<double>(TooN::SO3<double>(rotation), translation).ln();
    for (int i = 0; i < 6; ++i) {
        features[i] = static_cast<float>(twist[i]);
    }
    return features;
}

// Writes the member input matrix, so calls on one object must not overlap.
void EdgeVisibilityNet::predictVisibility(const TooN::SE3<float>& pose, std::vector<bool>& visible) {
    if (!neuralNetwork || normalizationMean.size() < kFeatures || normalizationStddev.size() < kFeatures ||
        numOutputFlags < 0) {
        visible.clear();
        return;
    }
    const TooN::Vector<6, float> features = invertTransform(pose);
    for (int i = 0; i < 6; ++i) {
        _input(i, 0) = (features[i] - normalizationMean[static_cast<std::size_t>(i)]) /
                       normalizationStddev[static_cast<std::size_t>(i)];
    }
    _input(6, 0) = (cameraFieldOfView - normalizationMean[6]) / normalizationStddev[6];

    // Only column 0 is read below; outputs past numOutputFlags are ignored.
    const MiniDNN::Matrix& output = neuralNetwork->forward(_input);
    if (output.rows() < numOutputFlags) {
        visible.clear();
        return;
    }
    // Logit outputs are compared with 0, the logit of probability 0.5.
    const float threshold = outputAreLogits ? 0.0f : 0.5f;
    visible.assign(static_cast<std::size_t>(numOutputFlags), false);
    for (int i = 0; i < numOutputFlags; ++i) {
        visible[static_cast<std::size_t>(i)] = output(i, 0) > threshold;
    }
}

void EdgeVisibilityNet::applyGlobalTransformation(const TooN::SE3<float>& transform) {
    // Applied on the left, after every earlier transform, so the pose times this matrix maps
    // points of the frame before all the transforms to the camera.
    transformationMatrix = homogeneous(transform) * transformationMatrix;
}

void EdgeVisibilityNet::applyGlobalScale(double scale) {
    // Scales rotation and translation rows alike; invertTransform divides the scale back out of
    // both.
    for (int r = 0; r < 3; ++r) {
        transformationMatrix[r] *= scale;
    }
}

void EdgeVisibilityNet::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "transformationMatrix", transformationMatrix, cache);
    putMember(composite, "normalizationMean", normalizationMean, cache);
    putMember(composite, "normalizationStddev", normalizationStddev, cache);
    putMember(composite, "neuralNetwork", neuralNetwork, cache);
    putMember(composite, "numOutputFlags", numOutputFlags, cache);
    putMember(composite, "outputAreLogits", outputAreLogits, cache);
}

void EdgeVisibilityNet::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "transformationMatrix", transformationMatrix, cache);
    takeMember(composite, "normalizationMean", normalizationMean, cache);
    takeMember(composite, "normalizationStddev", normalizationStddev, cache);
    takeMember(composite, "neuralNetwork", neuralNetwork, cache);
    takeMember(composite, "numOutputFlags", numOutputFlags, cache);
    takeMember(composite, "outputAreLogits", outputAreLogits, cache);
}

}  // namespace keldra
