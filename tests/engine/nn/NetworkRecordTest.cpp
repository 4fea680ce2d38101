#include "engine/nn/Network.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/inference/support/HostileBytes.h"
#include "tests/engine/nn/support/NnTestSupport.h"
#include "tests/engine/nn/support/StoredNetworks.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace MiniDNN {
namespace {

// Two references to networks in one record, written and read through one cache.
struct NetworkPair : Serializable {
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        Variant::Convert<std::shared_ptr<Network>>::VfromT(first, composite["first"], cache);
        Variant::Convert<std::shared_ptr<Network>>::VfromT(second, composite["second"], cache);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        takeMember(composite, "first", first, cache);
        takeMember(composite, "second", second, cache);
    }
    std::shared_ptr<Network> first;
    std::shared_ptr<Network> second;
};

void expectSameNetwork(Network& read, Network& written, const Matrix& input) {
    EXPECT_EQ(read.get_meta_info(), written.get_meta_info());
    EXPECT_EQ(read.get_parameters(), written.get_parameters());
    if (written.num_layers() > 0) {
        EXPECT_EQ(read.predict<Identity>(input), written.predict<Identity>(input));
    }
}

TEST(NeuralNetworkRecord, RoundTripsThroughCompositesAndStreams) {
    struct Case {
        std::string what;
        std::function<void(Network&)> build;
        Eigen::Index inputRows;
    };
    const std::vector<Case> cases = {
        {"every layer kind, multi-class output", test::buildThreeKinds, 60},
        {"dense, no output", test::buildTwoDense, 3},
        {"dense, regression output", [](Network& n) { test::buildTwoDense(n); n.set_output(new RegressionMSE()); },
         3},
        {"dense, binary output",
         [](Network& n) { test::buildTwoDense(n); n.set_output(new BinaryClassEntropy()); }, 3},
        {"no layers", [](Network&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Network written;
        c.build(written);
        const Matrix input = test::seededMatrix(c.inputRows, 2, 7);

        SerializerCache writing;
        std::map<std::string, Variant> composite;
        composite["somethingElse"] = Variant(5);
        written.toCompositeData(composite, writing);
        ASSERT_EQ(composite.at("metaInfo").getType(), Variant::Array);
        ASSERT_EQ(composite.at("networkParams").asArray().size(), written.num_layers());
        Network read;
        SerializerCache reading;
        read.fromCompositeData(composite, reading);
        expectSameNetwork(read, written, input);
        EXPECT_EQ(composite.count("metaInfo"), 0u);
        EXPECT_EQ(composite.count("networkParams"), 0u);
        EXPECT_EQ(composite.at("somethingElse").as<int>(), 5);

        Network streamed;
        ASSERT_TRUE(keldra::test::throughBinaryStream(written, streamed));
        expectSameNetwork(streamed, written, input);
    }
}

TEST(NeuralNetworkRecord, TransientPassesLeaveTheParametersOut) {
    Network network;
    test::buildTwoDense(network);
    SerializerCache transient;
    transient.disable();
    std::map<std::string, Variant> composite;
    network.toCompositeData(composite, transient);
    EXPECT_TRUE(composite.at("networkParams").asArray().empty());
    ASSERT_NE(composite.at("networkParams").baseTemplate(), nullptr);
    EXPECT_EQ(composite.at("networkParams").baseTemplate()->getType(), Variant::Array);
    ASSERT_NE(composite.at("metaInfo").baseTemplate(), nullptr);
    EXPECT_EQ(composite.at("metaInfo").baseTemplate()->asArray().size(), 2u);
}

TEST(NeuralNetworkRecord, OneNetworkBehindTwoHandlesIsReadOnce) {
    NetworkPair written;
    written.first = std::make_shared<Network>();
    test::buildThreeKinds(*written.first);
    written.second = written.first;

    SerializerCache cache;
    std::map<std::string, Variant> composite;
    written.toCompositeData(composite, cache);
    ASSERT_EQ(composite.at("second").getType(), Variant::Handle);
    EXPECT_TRUE(composite.at("second").asHandle().second.at(0).asComposite().empty());
    EXPECT_FALSE(composite.at("first").asHandle().second.at(0).asComposite().empty());
    ASSERT_NE(composite.at("first").baseTemplate(), nullptr);

    NetworkPair read;
    ASSERT_TRUE(keldra::test::throughBinaryStream(written, read));
    ASSERT_TRUE(read.first);
    EXPECT_EQ(read.first, read.second);
    expectSameNetwork(*read.first, *written.first, test::seededMatrix(60, 1, 8));
}

// Records that cannot give a sound network are refused with the reason, and leave the network
// that read them empty.
TEST(NeuralNetworkRecord, RefusesUnsoundRecordsAndStaysEmpty) {
    Network source;
    test::buildTwoDense(source);
    const MetaInfo meta = source.get_meta_info();
    const std::vector<std::vector<Scalar>> parameters = source.get_parameters();
    const auto with = [&](const std::string& key, int value) {
        MetaInfo changed = meta;
        changed[key] = value;
        return changed;
    };
    const auto without = [&](const std::string& key) {
        MetaInfo changed = meta;
        changed.erase(key);
        return changed;
    };
    const MetaInfo pooling{{"Nlayers", 1},      {"OutputLayer", -1},     {"Layer0", 2},         {"Activation0", 0},
                           {"in_width0", 4},    {"in_height0", 4},       {"in_channels0", 1},   {"pooling_width0", 0},
                           {"pooling_height0", 2}};
    const MetaInfo convolution{{"Nlayers", 1},         {"OutputLayer", -1},    {"Layer0", 1},      {"Activation0", 0},
                               {"in_width0", 3},       {"in_height0", 3},      {"in_channels0", 1}, {"out_channels0", 1},
                               {"window_width0", 4},   {"window_height0", 1}};
    const MetaInfo huge{{"Nlayers", 1},      {"OutputLayer", -1},  {"Layer0", 0},
                        {"Activation0", 0},  {"in_size0", 46341},  {"out_size0", 46341}};
    const std::vector<std::vector<Scalar>> oneEmpty = {{}};
    struct Case {
        std::string what;
        MetaInfo meta;
        std::vector<std::vector<Scalar>> parameters;
        std::string message;
    };
    const std::string badActivation = "[function create_layer]: Activation is not of a known type";
    const std::string networkCount = "[class Network]: Parameter size does not match";
    const std::vector<Case> cases = {
        {"activation 6", with("Activation1", 6), parameters, badActivation},
        {"activation -1", with("Activation0", -1), parameters, badActivation},
        {"layer 3", with("Layer1", 3), parameters, "[function create_layer]: Layer is not of a known type"},
        {"output 7", with("OutputLayer", 7), parameters, "[function create_output]: Output is not of a known type"},
        {"missing output", without("OutputLayer"), parameters,
         "[function create_output]: Meta information is incomplete"},
        {"one vector short", meta, {parameters[0]}, networkCount},
        {"no parameters", meta, {}, networkCount},
        {"negative layer count", with("Nlayers", -1), {}, networkCount},
        {"2^31 - 1 layers, one vector", with("Nlayers", 2147483647), {parameters[0]}, networkCount},
        {"missing layer count", without("Nlayers"), parameters, "[class Network]: Meta information is incomplete"},
        {"missing in_size0", without("in_size0"), parameters,
         "[function create_layer]: Meta information is incomplete"},
        {"a vector one value short", meta, {parameters[0], {1, -1}},
         "[class FullyConnected]: Parameter size does not match"},
        {"pooling width 0", pooling, oneEmpty, "[class MaxPooling]: Invalid geometry"},
        {"window larger than the input", convolution, {std::vector<Scalar>(5, 1.0f)},
         "[class Convolutional]: Invalid geometry"},
        {"dense 46341 x 46341, 8 values", huge, {std::vector<Scalar>(8, 1.0f)},
         "[class FullyConnected]: Invalid geometry"},
        {"layers that do not chain", with("in_size1", 3), {parameters[0], std::vector<Scalar>(4, 1.0f)},
         "[class Network]: Layer sizes do not chain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Network network;
        test::buildThreeKinds(network);
        std::map<std::string, Variant> composite = test::storedNetwork(c.meta, c.parameters);
        SerializerCache cache;
        ovrix::test::AllocationCounter allocations;
        EXPECT_EQ(test::invalidArgumentOf([&] { network.fromCompositeData(composite, cache); }), c.message);
        EXPECT_LT(allocations.bytes(), 1 << 20);
        EXPECT_EQ(network.num_layers(), 0u);
        EXPECT_EQ(network.get_meta_info(), (MetaInfo{{"Nlayers", 0}, {"OutputLayer", -1}}));
    }
    // A repeated key keeps its first value.
    std::map<std::string, Variant> composite = test::storedNetwork(meta, parameters);
    std::vector<Variant>& pairs = composite.at("metaInfo").asArray();
    SerializerCache cache;
    Variant repeated;
    Variant::Convert<std::pair<std::string, int>>::VfromT({"Layer0", 2}, repeated, cache);
    pairs.push_back(repeated);
    Network network;
    network.fromCompositeData(composite, cache);
    EXPECT_EQ(network.get_meta_info(), meta);
}

// Records whose prediction would hold or do far more than a visibility network are refused when
// read, as unreadable ones are, before their layers' outputs take any memory; the networks of the
// tests, the visibility-sized one among them, are read and run as before.
TEST(NeuralNetworkRecord, RecordsOverTheBudgetAreRefusedWhenRead) {
    const std::string overBudget = "[class Network]: A prediction would exceed the budget";
    struct Case {
        std::string what;
        std::function<void(Network&)> build;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"7 inputs spread to 14.7 M values, then 8 poolings", [](Network& n) { test::buildSpreading(n, 21, 8); },
         overBudget},
        {"7 inputs spread to 115 K values, then 30 poolings of 1 x 1 blocks",
         [](Network& n) { test::buildSpreading(n, 14, 30); }, overBudget},
        {"270 M multiply-adds in one convolution", test::buildHeavyConvolution, overBudget},
        {"65 layers", test::buildTooDeep, "[class Network]: Too many layers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Network written;
        c.build(written);
        const std::vector<unsigned char> bytes = test::bytesOf(written);
        EXPECT_LT(bytes.size(), 16u << 10);
        std::map<std::string, Variant> composite =
            test::storedNetwork(written.get_meta_info(), written.get_parameters());
        Network read;
        SerializerCache cache;
        const ovrix::test::AllocationCounter allocations;
        EXPECT_EQ(test::invalidArgumentOf([&] { read.fromCompositeData(composite, cache); }), c.message);
        EXPECT_LT(allocations.peakBytes(), 1 << 20);
        EXPECT_EQ(read.num_layers(), 0u);
        // Read as a file is: the stream fails.
        Network fromFile;
        BinaryInputStream stream(bytes.data(), bytes.size());
        stream >> fromFile;
        EXPECT_FALSE(stream.good());
        EXPECT_EQ(fromFile.num_layers(), 0u);
    }
    // Just under the budget: thirteen spreading convolutions (57 K values) and their poolings.
    const std::vector<std::function<void(Network&)>> taken = {
        test::buildTwoDense, test::buildThreeKinds, test::buildVisibilitySized,
        [](Network& n) { test::buildSpreading(n, 13, 4); }};
    for (const auto& build : taken) {
        Network written;
        build(written);
        const MetaInfo meta = written.get_meta_info();
        std::map<std::string, Variant> composite = test::storedNetwork(meta, written.get_parameters());
        Network read;
        SerializerCache cache;
        read.fromCompositeData(composite, cache);
        ASSERT_EQ(read.num_layers(), written.num_layers());
        const int inputs = meta.count("in_size0") ? meta.at("in_size0")
                                                  : meta.at("in_width0") * meta.at("in_height0") * meta.at("in_channels0");
        const Matrix input = test::seededMatrix(inputs, 2, 11);
        EXPECT_EQ(read.predict<Identity>(input), written.predict<Identity>(input));
    }
}

// Damaged copies of a stored network, read as a file would be: each read ends with a network
// or a refusal (std::invalid_argument from the record, or a failed stream), never another
// exception, and within bounded memory; a network that is taken runs.
TEST(NeuralNetworkRecord, DamagedStreamsEndCleanly) {
    Network written;
    test::buildThreeKinds(written);
    const std::vector<unsigned char> bytes = test::bytesOf(written);
    const auto read = [](const std::vector<unsigned char>& data) {
        Network network;
        BinaryInputStream stream(data.data(), data.size());
        Variant root = Variant::makeComposite();
        {
            SerializerCache shape;
            shape.disable();
            network.toCompositeData(root.asComposite(), shape);
        }
        stream >> root;
        if (!stream.good()) {
            return false;
        }
        try {
            network.fromCompositeData(root.asComposite(), stream.getCache());
        } catch (const std::invalid_argument&) {
            EXPECT_EQ(network.num_layers(), 0u);
            return false;
        }
        if (network.num_layers() > 0) {
            const MetaInfo meta = network.get_meta_info();
            network.forward(Matrix::Ones(meta.count("in_size0") ? meta.at("in_size0")
                                                                : meta.at("in_width0") * meta.at("in_height0") *
                                                                      meta.at("in_channels0"),
                                         1));
        }
        return true;
    };
    ASSERT_TRUE(read(bytes));
    long long largest = 0;
    int taken = 0;
    const auto check = [&](const std::vector<unsigned char>& damaged) {
        ovrix::test::AllocationCounter allocations;
        EXPECT_NO_THROW(taken += read(damaged) ? 1 : 0);
        largest = std::max(largest, allocations.bytes());
    };
    keldra::test::forEachTruncation(bytes, check);
    keldra::test::forEachBitFlip(bytes, 20261214, 2000, check);
    EXPECT_LT(largest, 50ll << 20);
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace MiniDNN
