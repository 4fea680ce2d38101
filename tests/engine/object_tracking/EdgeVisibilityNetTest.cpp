/*
 * Tests EdgeVisibilityNet, which turns a camera pose into six pose features (the SE3 logarithm
 * taken in the network's reference frame). It normalizes those features together with a seventh
 * field-of-view input, runs a small network and sets numOutputFlags flags, one for each output
 * above a threshold. A hand-built 7 -> 3 identity network gives each output a known value, so
 * every flag can be traced by hand. The tests also cover global scaling and transformation,
 * refusal of malformed data, the record round trip and allocation-free repeated prediction.
 */
#include "engine/object_tracking/EdgeVisibilityNet.h"

#include "engine/nn/FullyConnected.h"
#include "engine/nn/Network.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/support/AllocationCounter.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using SE3f = TooN::SE3<float>;

// Builds a pose from a rotation vector (wx, wy, wz), mapped through the SO3 exponential, and a
// translation (tx, ty, tz).
SE3f visibilityPose(float wx, float wy, float wz, float tx, float ty, float tz) {
    return SE3f(TooN::SO3<float>::exp(TooN::makeVector(wx, wy, wz)), TooN::makeVector(tx, ty, tz));
}

// Checks all six components; the index is streamed so that a failure names the component that
// differs.
void expectFeatures(const TooN::Vector<6, float>& actual, const std::vector<float>& expected, float tolerance) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(actual[i], expected[static_cast<std::size_t>(i)], tolerance) << i;
    }
}

// A dense 7 -> 3 identity network: output 0 is input 0, output 1 is input 6 (the field of
// view), output 2 is its bias alone.
std::shared_ptr<MiniDNN::Network> pickingNetwork(float thirdBias) {
    auto network = std::make_shared<MiniDNN::Network>();
    auto* layer = new MiniDNN::FullyConnected<MiniDNN::Identity>(7, 3);
    layer->init();
    // Seven weights per output, laid out output by output, then three biases: 7 * 3 + 3 = 24
    // values, all zero except the three set below.
    std::vector<float> parameters(7 * 3 + 3, 0.0f);
    parameters[0] = 1;      // weight of input 0 for output 0
    parameters[7 + 6] = 1;  // weight of input 6 for output 1
    // The biases follow the 21 weights, so index 21 + 2 = 23 is the bias of output 2.
    parameters[23] = thirdBias;
    layer->set_parameters(parameters);
    network->add_layer(layer);
    return network;
}

// Means (1, ..., 6, 40), deviations 2 (5 for the field of view): from the identity pose the
// outputs are -0.5, 2 and the third bias.
EdgeVisibilityNet pickingPredictor(float thirdBias, bool logits) {
    EdgeVisibilityNet net;
    // At the identity pose every feature is zero, so input 0 normalizes to (0 - 1) / 2 = -0.5 and
    // the field of view to (50 - 40) / 5 = 2, with the default 50 that the round-trip test reads
    // back.
    net.normalizationMean = {1, 2, 3, 4, 5, 6, 40};
    net.normalizationStddev = {2, 2, 2, 2, 2, 2, 5};
    net.neuralNetwork = pickingNetwork(thirdBias);
    net.numOutputFlags = 3;
    net.outputAreLogits = logits;
    return net;
}

TEST(EdgeVisibilityNet, PoseFeaturesAreTheLogarithmInTheNetworksFrame) {
    EdgeVisibilityNet net;
    // The identity pose gives exact zeros, hence tolerance 0.
    expectFeatures(net.invertTransform(SE3f()), {0, 0, 0, 0, 0, 0}, 0.0f);
    // The first three features are the translational part and the last three the rotation vector,
    // so a pure move along z appears in feature 2.
    expectFeatures(net.invertTransform(visibilityPose(0, 0, 0, 0, 0, 2)), {0, 0, 2, 0, 0, 0}, 1e-6f);
    const float quarter = static_cast<float>(M_PI / 2);
    // A quarter turn about z alone gives feature 5 = pi / 2.
    expectFeatures(net.invertTransform(visibilityPose(0, 0, quarter, 0, 0, 0)), {0, 0, 0, 0, 0, quarter}, 1e-6f);

    const SE3f camera = visibilityPose(0.3f, -0.2f, 0.5f, 0.4f, -0.1f, 2.5f);
    const TooN::Vector<6, float> before = net.invertTransform(camera);
    // The same camera in a scaled model, then in a moved one: the same features.
    net.applyGlobalScale(2.0);
    // After the model is scaled by 2, a camera with doubled translation sees it as before, so the
    // features must not change.
    const SE3f scaled(camera.get_rotation(), camera.get_translation() * 2.0f);
    expectFeatures(net.invertTransform(scaled), {before[0], before[1], before[2], before[3], before[4], before[5]},
                   1e-5f);
    const SE3f moved = visibilityPose(-0.4f, 0.1f, 0.9f, 1.0f, 2.0f, -0.5f);
    // Once the model is moved by `moved`, the camera pose composed with the inverse of `moved`
    // views it the same way.
    net.applyGlobalTransformation(moved);
    expectFeatures(net.invertTransform(scaled * moved.inverse()),
                   {before[0], before[1], before[2], before[3], before[4], before[5]}, 1e-5f);

    // A mirroring reference frame leaves no rotation: undefined features, no visible edge.
    EdgeVisibilityNet mirrored = pickingPredictor(1.0f, true);
    mirrored.transformationMatrix[0][0] = -1;
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(std::isnan(mirrored.invertTransform(camera)[i]));
    }
    std::vector<bool> visible;
    // Undefined features still give one entry per requested flag, all false, rather than an empty
    // vector.
    mirrored.predictVisibility(camera, visible);
    EXPECT_EQ(visible, (std::vector<bool>{false, false, false}));
}

// TooN's logarithm against Eigen's matrix logarithm of the same 4 x 4 pose: its upper-right
// column is the translational part, its rotation block the cross-product matrix of the
// rotation vector.
TEST(EdgeVisibilityNet, PoseFeaturesEqualTheMatrixLogarithm) {
    // A fixed seed keeps the 20 draws reproducible.
    std::mt19937 random(5);
    // Each rotation component stays within 1.4, so the angle is at most sqrt(3) * 1.4 ≈ 2.42 < pi
    // and both logarithms take the same principal branch.
    std::uniform_real_distribution<float> angle(-1.4f, 1.4f);
    std::uniform_real_distribution<float> offset(-3.0f, 3.0f);
    const EdgeVisibilityNet net;
    for (int i = 0; i < 20; ++i) {
        const float d[6] = {angle(random), angle(random), angle(random), offset(random), offset(random), offset(random)};
        const SE3f pose = visibilityPose(d[0], d[1], d[2], d[3], d[4], d[5]);
        // The homogeneous 4 x 4 pose is built in double precision for Eigen's matrix logarithm.
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m(r, c) = pose.get_rotation().get_matrix()[r][c];
            }
            m(r, 3) = pose.get_translation()[r];
        }
        const Eigen::Matrix4d log = m.log();
        // Feature order: the translational column (0,3), (1,3), (2,3), then the rotation vector
        // read off the skew block at (2,1), (0,2), (1,0).
        expectFeatures(net.invertTransform(pose),
                       {static_cast<float>(log(0, 3)), static_cast<float>(log(1, 3)), static_cast<float>(log(2, 3)),
                        static_cast<float>(log(2, 1)), static_cast<float>(log(0, 2)), static_cast<float>(log(1, 0))},
                       1e-5f);
    }
}

TEST(EdgeVisibilityNet, FlagsAreOutputsAboveTheThreshold) {
    std::vector<bool> visible;
    // The outputs are -0.5, 2 and 0, and only 2 sets a flag, so the logit threshold 0 is strict.
    EdgeVisibilityNet logits = pickingPredictor(0.0f, true);
    logits.predictVisibility(SE3f(), visible);
    EXPECT_EQ(visible, (std::vector<bool>{false, true, false}));

    // The outputs are -0.5, 2 and 0.5; the third equals 0.5 and stays unset, so a probability must
    // lie strictly above 0.5.
    EdgeVisibilityNet probabilities = pickingPredictor(0.5f, false);
    probabilities.predictVisibility(SE3f(), visible);
    EXPECT_EQ(visible, (std::vector<bool>{false, true, false}));
    probabilities.cameraFieldOfView = 42;  // (42 - 40) / 5 = 0.4
    probabilities.predictVisibility(SE3f(), visible);
    // Output 1 falls to 0.4, below the 0.5 cut, so no flag is left.
    EXPECT_EQ(visible, (std::vector<bool>{false, false, false}));

    EdgeVisibilityNet none = pickingPredictor(1.0f, true);
    // Zero requested flags leave the vector empty, though the network still has three outputs.
    none.numOutputFlags = 0;
    none.predictVisibility(SE3f(), visible);
    EXPECT_TRUE(visible.empty());

    // Mean 0 and deviation 0 make the first feature 0 / 0: every output is undefined, no flag set.
    EdgeVisibilityNet undefined = pickingPredictor(1.0f, true);
    undefined.normalizationMean[0] = 0;
    undefined.normalizationStddev[0] = 0;
    undefined.predictVisibility(SE3f(), visible);
    EXPECT_EQ(visible, (std::vector<bool>{false, false, false}));
}

// Data outside the network's limits give no flags and read nothing beyond what is stored; a
// network that does not take seven features is refused by its forward pass.
TEST(EdgeVisibilityNet, DataOutsideTheLimitsGiveNoFlags) {
    // Each case breaks one part of an otherwise valid predictor.
    struct Case {
        std::string what;
        std::function<void(EdgeVisibilityNet&)> change;
    };
    const std::vector<Case> cases = {
        {"no network", [](EdgeVisibilityNet& n) { n.neuralNetwork.reset(); }},
        {"six means", [](EdgeVisibilityNet& n) { n.normalizationMean.resize(6); }},
        {"six deviations", [](EdgeVisibilityNet& n) { n.normalizationStddev.resize(6); }},
        {"count -1", [](EdgeVisibilityNet& n) { n.numOutputFlags = -1; }},
        {"count 4 of 3 outputs", [](EdgeVisibilityNet& n) { n.numOutputFlags = 4; }},
        {"network without layers", [](EdgeVisibilityNet& n) { n.neuralNetwork = std::make_shared<MiniDNN::Network>(); }},
    };
    for (const Case& c : cases) {
        EdgeVisibilityNet net = pickingPredictor(1.0f, true);
        c.change(net);
        // The vector is prefilled with two true entries, so the test sees refused data clear it
        // rather than leave it.
        std::vector<bool> visible{true, true};
        net.predictVisibility(SE3f(), visible);
        EXPECT_TRUE(visible.empty()) << c.what;
    }
    EdgeVisibilityNet sixInputs = pickingPredictor(1.0f, true);
    // The new 6 -> 3 layer receives the predictor's seven features, one more than it takes.
    sixInputs.neuralNetwork = std::make_shared<MiniDNN::Network>();
    auto* layer = new MiniDNN::FullyConnected<MiniDNN::Identity>(6, 3);
    layer->init();
    // 6 * 3 weights + 3 biases = 21 parameters.
    layer->set_parameters(std::vector<float>(21, 0.5f));
    sixInputs.neuralNetwork->add_layer(layer);
    std::vector<bool> visible{true};
    try {
        sixInputs.predictVisibility(SE3f(), visible);
        ADD_FAILURE() << "a network of six inputs was run";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "[class Network]: Input data have incorrect dimension");
    }
    // The exception leaves the output vector exactly as it was.
    EXPECT_EQ(visible, std::vector<bool>{true});
}

TEST(EdgeVisibilityNet, RecordRoundTrip) {
    EdgeVisibilityNet written = pickingPredictor(0.25f, false);
    // Values such as 0.123456789 and 1/3 are not exact in float, which exercises the precision
    // check below.
    written.applyGlobalTransformation(visibilityPose(0.1f, 0.2f, 0.3f, 0.123456789f, -2, 1.0f / 3));
    written.applyGlobalScale(1.7);
    written.cameraFieldOfView = 63;

    SerializerCache cache;
    std::map<std::string, Variant> composite;
    // std::map iterates in key order, so the list below is alphabetical and shows that
    // cameraFieldOfView is not written.
    written.toCompositeData(composite, cache);
    std::vector<std::string> keys;
    for (const auto& member : composite) {
        keys.push_back(member.first);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"neuralNetwork", "normalizationMean", "normalizationStddev",
                                              "numOutputFlags", "outputAreLogits", "transformationMatrix"}));

    EdgeVisibilityNet read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The matrix is stored in single precision: each read entry equals the written double
            // rounded to float and widened back.
            EXPECT_EQ(read.transformationMatrix[r][c], static_cast<double>(static_cast<float>(
                                                           written.transformationMatrix[r][c])))
                << r << ", " << c;
        }
    }
    EXPECT_EQ(read.normalizationMean, written.normalizationMean);
    EXPECT_EQ(read.normalizationStddev, written.normalizationStddev);
    EXPECT_EQ(read.numOutputFlags, 3);
    EXPECT_FALSE(read.outputAreLogits);
    // Since the record lacks it, the field of view keeps the default 50 rather than the written
    // 63.
    EXPECT_EQ(read.cameraFieldOfView, 50.0f);
    ASSERT_TRUE(read.neuralNetwork);
    EXPECT_EQ(read.neuralNetwork->get_parameters(), written.neuralNetwork->get_parameters());

    // Absent members keep what the object holds: a fresh one reads as logits, without flags.
    std::map<std::string, Variant> partial;
    partial["normalizationMean"] = composite.at("normalizationMean");
    EdgeVisibilityNet fresh;
    fresh.fromCompositeData(partial, cache);
    EXPECT_TRUE(fresh.outputAreLogits);
    EXPECT_EQ(fresh.numOutputFlags, 0);
    EXPECT_EQ(fresh.normalizationMean, written.normalizationMean);
    // Reading consumes the entries it uses and leaves the map empty.
    EXPECT_TRUE(partial.empty());
}

TEST(EdgeVisibilityNet, WarmPredictionsAllocateNothing) {
    EdgeVisibilityNet net = pickingPredictor(0.0f, true);
    std::vector<bool> visible;
    const SE3f pose = visibilityPose(0.2f, 0.1f, -0.3f, 0.5f, 0.2f, 3.0f);
    // The first call may size buffers; only the second, warm call is counted.
    net.predictVisibility(pose, visible);
    ovrix::test::AllocationCounter allocations;
    net.predictVisibility(pose, visible);
    EXPECT_EQ(allocations.count(), 0);
    // The reused vector still holds three flags.
    EXPECT_EQ(visible.size(), 3u);
}

}  // namespace
}  // namespace keldra
