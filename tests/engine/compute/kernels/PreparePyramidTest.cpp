#include "engine/compute/kernels/PreparePyramid.h"

#include "engine/compute/kernels/Subsample.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Level.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace cmp {
namespace {

using keldra::FrameColorSpace;
using keldra::Layer;
using keldra::Level;
using keldra::SubSampling;

Layer<unsigned char> randomImage(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pixel(0, 255);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels) {
        p = static_cast<unsigned char>(pixel(random));
    }
    return Layer<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
}

std::vector<Level> levelsWithCodes(const std::vector<int>& codes) {
    std::vector<Level> levels(codes.size());
    for (std::size_t k = 0; k < codes.size(); ++k) {
        levels[k].subSampling = static_cast<SubSampling>(codes[k]);
    }
    return levels;
}

std::vector<unsigned char> pixelsOf(const keldra::BaseLayer<unsigned char>& layer) {
    return std::vector<unsigned char>(layer.data, layer.data + static_cast<std::size_t>(layer.width) * layer.height);
}

TEST(PreparePyramid, SizesAndScaleFactorsOfA640x480Base) {
    struct Expected {
        int width;
        int height;
        float scaleX;
        float scaleY;
    };
    struct Case {
        std::string name;
        std::vector<int> codes;
        std::vector<Expected> levels;
    };
    const Case cases[] = {
        {"octaves", {0, 1, 1, 1}, {{640, 480, 1, 1}, {320, 240, 2, 2}, {160, 120, 4, 4}, {80, 60, 8, 8}}},
        {"half octaves",
         {0, 2, 1, 2},
         {{640, 480, 1, 1}, {426, 320, 1.5023475f, 1.5f}, {320, 240, 2, 2}, {212, 160, 3.018868f, 3.0f}}},
        {"two thirds", {0, 2, 2}, {{640, 480, 1, 1}, {426, 320, 1.5023475f, 1.5f}, {284, 212, 2.2535212f, 2.2641509f}}},
        {"any other code is two thirds", {0, 7}, {{640, 480, 1, 1}, {426, 320, 1.5023475f, 1.5f}}},
    };
    Layer<unsigned char> base = randomImage(640, 480, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Level> levels = levelsWithCodes(c.codes);
        auto buffers = preparePyramid(base, levels);
        ASSERT_EQ(buffers.size(), c.levels.size());
        for (std::size_t k = 0; k < levels.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(levels[k].image.width, c.levels[k].width);
            EXPECT_EQ(levels[k].image.height, c.levels[k].height);
            EXPECT_EQ(levels[k].image.colorSpace, FrameColorSpace::Grey);
            EXPECT_FLOAT_EQ(levels[k].getScaleFactors()[0], c.levels[k].scaleX);
            EXPECT_FLOAT_EQ(levels[k].getScaleFactors()[1], c.levels[k].scaleY);
        }
    }
}

// Each level is made from the right earlier level: with codes 0, 2, 1, 2 level 2 halves level
// 0, not level 1, and level 3 takes two thirds of level 2.
TEST(PreparePyramid, LevelsComeFromTheRightSources) {
    Layer<unsigned char> base = randomImage(96, 72, 9);
    std::vector<Level> levels = levelsWithCodes({0, 2, 1, 2});
    auto buffers = preparePyramid(base, levels);

    std::vector<unsigned char> twoThirds(64 * 48), half(48 * 36), thirdLevel(32 * 24);
    subsample_2_3(base.data, twoThirds.data(), 96, 72);
    subsample_1_2(base.data, half.data(), 96, 72);
    subsample_2_3(half.data(), thirdLevel.data(), 48, 36);
    EXPECT_EQ(pixelsOf(levels[0].image), pixelsOf(base));
    EXPECT_EQ(pixelsOf(levels[1].image), twoThirds);
    EXPECT_EQ(pixelsOf(levels[2].image), half);
    EXPECT_EQ(pixelsOf(levels[3].image), thirdLevel);

    // Entry 0 wraps the base pixels; entry k holds a copy of level k's pixels.
    EXPECT_EQ(buffers[0]->data, base.data);
    EXPECT_EQ(buffers[0]->size, 0u);
    for (std::size_t k = 1; k < levels.size(); ++k) {
        const auto& image = levels[k].image;
        EXPECT_NE(buffers[k]->size, 0u);
        EXPECT_NE(buffers[k]->data, image.data);
        EXPECT_EQ(std::memcmp(buffers[k]->data, image.data, static_cast<std::size_t>(image.width) * image.height), 0);
    }
}

TEST(PreparePyramid, NoLevelsNoBuffers) {
    Layer<unsigned char> base = randomImage(40, 30, 2);
    std::vector<Level> none;
    EXPECT_TRUE(preparePyramid(base, none).empty());
}

TEST(PreparePyramid, ACallerFilledLevelZeroIsKept) {
    Layer<unsigned char> base = randomImage(40, 30, 3);
    std::vector<Level> levels = levelsWithCodes({0, 1});
    std::vector<unsigned char> own(40 * 30, 9);
    levels[0].image.resize(40, 30, own.data(), 0, FrameColorSpace::Grey);
    unsigned char* const ownBlock = levels[0].image.data;

    preparePyramid(base, levels);
    EXPECT_EQ(levels[0].image.data, ownBlock);
    EXPECT_EQ(pixelsOf(levels[0].image), own);
    EXPECT_FLOAT_EQ(levels[0].getScaleFactors()[0], 1.0f);
    std::vector<unsigned char> half(20 * 15);
    subsample_1_2(base.data, half.data(), 40, 30);
    EXPECT_EQ(pixelsOf(levels[1].image), half);
}

// Half on level 1 after a two-thirds code on level 0 would halve a level before level 0; it
// halves level 0 instead.
TEST(PreparePyramid, HalfOnLevelOneAlwaysHalvesLevelZero) {
    Layer<unsigned char> base = randomImage(40, 30, 4);
    std::vector<Level> levels = levelsWithCodes({2, 1});
    preparePyramid(base, levels);
    EXPECT_EQ(levels[1].image.width, 20);
    EXPECT_EQ(levels[1].image.height, 15);
    std::vector<unsigned char> half(20 * 15);
    subsample_1_2(base.data, half.data(), 40, 30);
    EXPECT_EQ(pixelsOf(levels[1].image), half);
}

TEST(PreparePyramid, WarmPoolGivesTheSameBlocksAgain) {
    releaseBufferPool();
    Layer<unsigned char> base = randomImage(160, 120, 6);
    std::vector<Level> levels = levelsWithCodes({0, 1, 1, 1});
    std::vector<void*> firstBlocks;
    {
        auto buffers = preparePyramid(base, levels);
        for (std::size_t k = 1; k < buffers.size(); ++k) {
            firstBlocks.push_back(buffers[k]->data);
        }
    }
    auto buffers = preparePyramid(base, levels);
    for (std::size_t k = 1; k < buffers.size(); ++k) {
        EXPECT_EQ(buffers[k]->data, firstBlocks[k - 1]) << k;
    }
}

}  // namespace
}  // namespace cmp
