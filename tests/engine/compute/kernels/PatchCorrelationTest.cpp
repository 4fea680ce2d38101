// The 8 x 8 patch correlation against its scalar definition, for each instruction set this
// machine runs: random and extreme patches, every kind of mask byte, strides wider than a row.
#include "engine/compute/kernels/PatchCorrelation.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace cmp {
namespace {

using test::randomBytes;

constexpr int kSize = 8;
constexpr int kCells = kSize * kSize;

struct Patch {
    std::string name;
    std::vector<unsigned char> templ;
    std::vector<unsigned char> image;  // kSize rows `stride` bytes apart
    int stride;
};

std::vector<unsigned char> filled(std::size_t count, const std::function<unsigned char(std::size_t)>& value) {
    std::vector<unsigned char> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = value(i);
    }
    return bytes;
}

// Extremes reach the largest centred values (+-255) and sums; random ones leave patch means with
// remainders.
std::vector<Patch> patches() {
    std::vector<Patch> list;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const int stride = kSize + static_cast<int>(seed % 5) * 7;
        list.push_back({"random " + std::to_string(seed), randomBytes(kCells, seed),
                        randomBytes(static_cast<std::size_t>(stride) * kSize, 100 + seed), stride});
    }
    const auto checker = [](std::size_t i) { return static_cast<unsigned char>((i + i / kSize) % 2 ? 255 : 0); };
    const auto inverse = [&](std::size_t i) { return static_cast<unsigned char>(255 - checker(i)); };
    list.push_back({"checker against its inverse", filled(kCells, checker), filled(kCells, inverse), kSize});
    list.push_back({"checker against itself", filled(kCells, checker), filled(kCells, checker), kSize});
    list.push_back({"white template, black patch", filled(kCells, [](std::size_t) { return 255; }),
                    filled(kCells, [](std::size_t) { return 0; }), kSize});
    list.push_back({"flat patch", randomBytes(kCells, 77), filled(kCells, [](std::size_t) { return 200; }), kSize});
    return list;
}

// Masks of valid (1) and invalid bytes, invalid ones of every kind: 0, 2 and 255.
std::vector<std::vector<unsigned char>> masks() {
    std::vector<std::vector<unsigned char>> list;
    list.push_back(std::vector<unsigned char>(kCells, 1));
    list.push_back(std::vector<unsigned char>(kCells, 0));
    std::vector<unsigned char> single(kCells, 0);
    single[37] = 1;
    list.push_back(single);
    std::mt19937 random(9);
    const unsigned char kinds[] = {0, 1, 1, 1, 2, 255};
    for (int m = 0; m < 6; ++m) {
        std::vector<unsigned char> mask(kCells);
        for (unsigned char& byte : mask) {
            byte = kinds[random() % 6];
        }
        list.push_back(mask);
    }
    return list;
}

class PatchCorrelationKernel : public test::PerVectorTarget {};

TEST_P(PatchCorrelationKernel, Size8MatchesTheReference) {
    const std::vector<std::vector<unsigned char>> maskList = masks();
    for (const Patch& patch : patches()) {
        SCOPED_TRACE(patch.name);
        for (const int templateMean : {0, 37, 128, 255}) {
            for (std::size_t m = 0; m <= maskList.size(); ++m) {
                SCOPED_TRACE(testing::Message() << "template mean " << templateMean << ", mask " << m);
                const unsigned char* mask = m < maskList.size() ? maskList[m].data() : nullptr;
                const PatchCorrelationSums vector = patch_correlation(patch.templ.data(), templateMean,
                                                                      patch.image.data(), patch.stride, kSize, mask);
                const PatchCorrelationSums scalar = reference::patch_correlation(
                    patch.templ.data(), templateMean, patch.image.data(), patch.stride, kSize, mask);
                EXPECT_EQ(vector.products, scalar.products);
                EXPECT_EQ(vector.patchSquares, scalar.patchSquares);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTarget, PatchCorrelationKernel, testing::ValuesIn(VectorTargets::available()),
                         test::targetName);

}  // namespace
}  // namespace cmp
