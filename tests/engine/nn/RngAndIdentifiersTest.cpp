/*
 * Tests a random source and the name-to-id lookups of network parts. The RNG's state is checked
 * after each rand() against a plain modular product, seed() is checked for how it maps inputs to a
 * start state, and draws are checked to stay in (0, 1]. The layer, activation and output lookups
 * are checked for exact, case-sensitive matches and for the exact std::invalid_argument message
 * when a name is refused; to_string is checked on signed ints.
 */
#include "engine/nn/Identifiers.h"
#include "engine/nn/RNG.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace MiniDNN {
namespace {

// The states 16807^k mod (2^31 - 1), each draw their quotient by the modulus.
TEST(NetworkRandomSource, StepsThroughTheParkMillerSequence) {
    RNG rng;
    // A fresh RNG starts at state 1, so its first draw yields 16807.
    EXPECT_EQ(rng.state(), 1u);
    const std::vector<std::uint64_t> states = {16807, 282475249, 1622650073};
    for (std::uint64_t expected : states) {
        const Scalar draw = rng.rand();
        EXPECT_EQ(rng.state(), expected);
        // Compared exactly, so rand() must form the float quotient of state and modulus in just
        // this way.
        EXPECT_EQ(draw, static_cast<float>(expected) / 2147483647.0f);
    }
    // A long run against the plain modular product: the split product never wraps.
    std::uint64_t state = 1622650073;
    for (int i = 0; i < 100000; ++i) {
        // The state stays below 2^31 and 16807 is below 2^15, so this uint64 product stays below
        // 2^46 and never wraps, which makes it a sound reference.
        state = state * 16807 % 2147483647;
        rng.rand();
        // ASSERT stops at the first mismatch, and i names the failing step.
        ASSERT_EQ(rng.state(), state) << i;
    }
}

TEST(NetworkRandomSource, SeedsTakeTheLowBitsAndNeverAFixedPoint) {
    struct Case {
        unsigned long seed;
        std::uint64_t state;
    };
    const std::vector<Case> cases = {
        {0, 1},
        {1ul << 31, 1},                // low bits 0
        {2147483647ul, 1},             // the modulus itself would repeat forever
        {(1ul << 32) + 5, 5},          // bits above 31 are dropped
        {123456789, 123456789},
    };
    for (const Case& c : cases) {
        RNG rng;
        // One draw before seeding shows that seed() replaces a running state, not only the start
        // state.
        rng.rand();
        rng.seed(c.seed);
        EXPECT_EQ(rng.state(), c.state) << c.seed;
    }
    RNG rng;
    rng.seed((1ul << 32) + 5);
    rng.rand();
    // (2^32 + 5) seeds state 5, and one draw gives 5 * 16807 = 84035.
    EXPECT_EQ(rng.state(), 84035u);
    // Every draw lies in (0, 1].
    for (int i = 0; i < 10000; ++i) {
        const Scalar draw = rng.rand();
        ASSERT_GT(draw, 0.0f);
        // The bound is inclusive because the float quotient of a state just below the modulus can
        // round up to 1.
        ASSERT_LE(draw, 1.0f);
    }
}

TEST(NetworkIdentifiers, NamesMapToTheirIdsExactly) {
    struct Case {
        std::function<int(const std::string&)> lookUp;
        std::string name;
        int id;  // -1: refused with `message`
        std::string message;
    };
    const std::string layerMessage = "[function layer_id]: Layer is not of a known type";
    const std::string activationMessage = "[function activation_id]: Activation is not of a known type";
    const std::string outputMessage = "[function output_id]: Output is not of a known type";
    const std::vector<Case> cases = {
        {internal::layer_id, "FullyConnected", 0, ""},
        {internal::layer_id, "Convolutional", 1, ""},
        {internal::layer_id, "MaxPooling", 2, ""},
        {internal::layer_id, "fullyconnected", -1, layerMessage},
        {internal::layer_id, "", -1, layerMessage},
        {internal::activation_id, "Identity", 0, ""},
        {internal::activation_id, "ReLU", 1, ""},
        {internal::activation_id, "Sigmoid", 2, ""},
        {internal::activation_id, "Softmax", 3, ""},
        {internal::activation_id, "Tanh", 4, ""},
        {internal::activation_id, "Mish", 5, ""},
        {internal::activation_id, "relu", -1, activationMessage},
        {internal::output_id, "RegressionMSE", 0, ""},
        {internal::output_id, "MultiClassEntropy", 1, ""},
        {internal::output_id, "BinaryClassEntropy", 2, ""},
        {internal::output_id, "WeightedBinaryClassEntropy", 3, ""},
        {internal::output_id, "RegressionMSE ", -1, outputMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted names compare by id. Refused names must throw.
        if (c.id >= 0) {
            EXPECT_EQ(c.lookUp(c.name), c.id);
            continue;
        }
        try {
            c.lookUp(c.name);
            // Reached only when lookUp returns instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // The whole message must match, including the bracketed function prefix. Other
            // exception types escape the try and fail the test.
            EXPECT_EQ(error.what(), c.message);
        }
    }
    EXPECT_EQ(internal::to_string(12), "12");
    EXPECT_EQ(internal::to_string(0), "0");
    // Negative values keep their sign.
    EXPECT_EQ(internal::to_string(-3), "-3");
}

}  // namespace
}  // namespace MiniDNN
