#include "engine/inference/TfliteModel.h"
#include "engine/inference/XnnpackRunner.h"

#include "tests/engine/inference/support/HostileBytes.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldra {
namespace {

// The whole set-up path over outside bytes: read, map, run once. Whatever the bytes, it ends
// without a crash, a hang or an exception; a model that is accepted runs.
bool setUpAndRun(const std::vector<unsigned char>& bytes) {
    const auto model = TfliteModel::fromBuffer(test::shareBytes(bytes));
    if (!model) {
        return false;
    }
    const auto runner = XnnpackRunner::create(model, 1);
    if (!runner) {
        return false;
    }
    for (std::size_t i = 0; i < runner->inputs().size(); ++i) {
        std::fill_n(runner->inputData(i), runner->inputs()[i].elementCount(), 0.5f);
    }
    EXPECT_TRUE(runner->invoke());
    return true;
}

// A few hundred bytes stating four graph inputs of 2^26 floats: refused from the graph, before
// the gigabyte it states is allocated.
TEST(HostileModel, FourGraphInputsAtTheTensorLimitAreRefusedBeforeAnyIsAllocated) {
    const std::vector<unsigned char> bytes = test::fourHugeInputsModel();
    ASSERT_LT(bytes.size(), 1024u);
    const auto model = TfliteModel::fromBuffer(test::shareBytes(bytes));
    ASSERT_TRUE(model) << "the file itself is sound";
    const ovrix::test::AllocationCounter heap;
    EXPECT_FALSE(XnnpackRunner::create(model, 4));
    EXPECT_LT(heap.peakBytes(), 16ll << 20);
}

TEST(HostileModel, EveryTruncationEndsCleanly) {
    const std::vector<unsigned char> bytes = test::everyOperatorModel(7);
    ASSERT_TRUE(setUpAndRun(bytes));
    std::size_t accepted = 0;
    test::forEachTruncation(bytes, [&](const std::vector<unsigned char>& cut) {
        EXPECT_NO_THROW(accepted += setUpAndRun(cut) ? 1 : 0) << cut.size();
    });
    // Only the alignment padding after the last vector may go without harm.
    EXPECT_LE(accepted, 16u);
}

TEST(HostileModel, SeededBitFlipsEndCleanly) {
    const std::vector<unsigned char> bytes = test::everyOperatorModel(7);
    std::size_t accepted = 0;
    test::forEachBitFlip(bytes, 20240613, 2000, [&](const std::vector<unsigned char>& flipped) {
        EXPECT_NO_THROW(accepted += setUpAndRun(flipped) ? 1 : 0);
    });
    // Flips in weights leave a model that runs; flips in the structure mostly do not.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, 2000u);
}

}  // namespace
}  // namespace keldra
