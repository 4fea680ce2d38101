// The runner against an independent implementation of the same model format (Arm NN's
// reference back end), on a network with every operator the runner maps. Arm NN is optional:
// without it the comparison is skipped. The packaged version predates half-pixel centres in
// bilinear resizing (it samples as if the flag were off), so the network resizes the original
// way; the runner's own test works half-pixel centres out by hand.
#include "engine/inference/TfliteModel.h"
#include "engine/inference/XnnpackRunner.h"

#include "tests/engine/inference/support/TfliteModelWriter.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_ARMNN
#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>
#endif

#include <vector>

namespace keldra {
namespace {

#ifdef OVRIX_HAVE_ARMNN
// Every output of the model for one input, as Arm NN's reference back end computes it.
std::vector<std::vector<float>> referenceOutputs(const std::vector<unsigned char>& bytes, std::vector<float> input) {
    const auto parser = armnnTfLiteParser::ITfLiteParser::Create();
    armnn::INetworkPtr network = parser->CreateNetworkFromBinary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    armnn::IRuntime::CreationOptions options;
    options.m_DynamicBackendsPath = OVRIX_ARMNN_BACKENDS_DIR;
    armnn::IRuntimePtr runtime = armnn::IRuntime::Create(options);
    armnn::IOptimizedNetworkPtr optimized =
        armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime->GetDeviceSpec());
    armnn::NetworkId id;
    if (runtime->LoadNetwork(id, std::move(optimized)) != armnn::Status::Success) {
        ADD_FAILURE() << "Arm NN did not load the network";
        return {};
    }
    const armnn::BindingPointInfo in = parser->GetNetworkInputBindingInfo(0, parser->GetSubgraphInputTensorNames(0)[0]);
    const armnn::InputTensors inputs{{in.first, armnn::ConstTensor(in.second, input.data())}};
    const std::vector<std::string> names = parser->GetSubgraphOutputTensorNames(0);
    std::vector<std::vector<float>> results(names.size());
    armnn::OutputTensors outputs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const armnn::BindingPointInfo out = parser->GetNetworkOutputBindingInfo(0, names[i]);
        results[i].resize(out.second.GetNumElements());
        outputs.emplace_back(out.first, armnn::Tensor(out.second, results[i].data()));
    }
    if (runtime->EnqueueWorkload(id, inputs, outputs) != armnn::Status::Success) {
        ADD_FAILURE() << "Arm NN did not run the network";
        return {};
    }
    return results;
}
#endif

TEST(ArmNnReference, EveryOperatorAgreesWithTheReferenceImplementation) {
#ifndef OVRIX_HAVE_ARMNN
    GTEST_SKIP() << "Arm NN comparison skipped: libarmnntfliteparser-dev is not installed";
#else
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<unsigned char> bytes = test::everyOperatorModel(seed);
        const auto runner = XnnpackRunner::create(TfliteModel::fromBuffer(test::shareBytes(bytes)), 4);
        ASSERT_TRUE(runner);
        const std::vector<float> image = test::seededValues(runner->inputs()[0].elementCount(), seed + 100, 1.0f);
        std::copy(image.begin(), image.end(), runner->inputData(0));
        ASSERT_TRUE(runner->invoke());

        const std::vector<std::vector<float>> expected = referenceOutputs(bytes, image);
        ASSERT_EQ(expected.size(), runner->outputs().size());
        for (std::size_t o = 0; o < expected.size(); ++o) {
            ASSERT_EQ(expected[o].size(), runner->outputs()[o].elementCount());
            for (std::size_t i = 0; i < expected[o].size(); ++i) {
                EXPECT_NEAR(runner->outputData(o)[i], expected[o][i], 1e-4f)
                    << "seed " << seed << " output " << o << " element " << i;
            }
        }
    }
#endif
}

}  // namespace
}  // namespace keldra
