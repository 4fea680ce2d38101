#include "engine/object_tracking/EdgeExtractor.h"

#include "engine/map/KeyFrame.h"
#include "engine/map/KeyFrameData.h"
#include "tests/engine/compute/support/VectorTestSupport.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/object_tracking/support/EdgeExtractorReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using LevelData = GradientMatchImage::LevelData;
using Gradients = std::pair<Layer<short>, Layer<short>>;

constexpr float kThreshold = 100.0f;

// Gradient layers of `width` x `height`, (gx, gy) = gradient(x, y).
Gradients gradientsOf(int width, int height, const std::function<std::pair<int, int>(int, int)>& gradient) {
    Gradients layers(Layer<short>(width, height, nullptr, FrameColorSpace::Grey),
                     Layer<short>(width, height, nullptr, FrameColorSpace::Grey));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::pair<int, int> g = gradient(x, y);
            *layers.first.ptr(x, y) = static_cast<short>(g.first);
            *layers.second.ptr(x, y) = static_cast<short>(g.second);
        }
    }
    return layers;
}

// Gradients of magnitude 200 in direction `degrees` at the listed pixels, zero elsewhere.
struct EdgePixel {
    int x;
    int y;
    float degrees;
};

Gradients edgeGradients(int width, int height, const std::vector<EdgePixel>& pixels) {
    return gradientsOf(width, height, [&](int x, int y) {
        for (const EdgePixel& p : pixels) {
            if (p.x == x && p.y == y) {
                const double radians = p.degrees * M_PI / 180.0;
                return std::make_pair(static_cast<int>(std::lround(200.0 * std::cos(radians))),
                                      static_cast<int>(std::lround(200.0 * std::sin(radians))));
            }
        }
        return std::make_pair(0, 0);
    });
}

LevelData levelOf(int width, int height) {
    return GradientMatchImage({{width, height}}).levels[0];
}

// Prepared and thinned.
LevelData thinned(const Gradients& gradients) {
    const EdgeExtractor extractor(kThreshold);
    LevelData level = levelOf(gradients.first.width, gradients.first.height);
    extractor.prepareFromLevel(gradients.first, gradients.second, level);
    extractor.nonMaxSuppressGradients(level);
    return level;
}

std::vector<std::pair<int, int>> edgesOf(const LevelData& level) {
    std::vector<std::pair<int, int>> edges;
    for (int y = 0; y < level.height(); ++y) {
        for (int x = 0; x < level.width(); ++x) {
            if (*level.strength.ptr(x, y) != 0.0f) {
                edges.emplace_back(x, y);
            }
        }
    }
    return edges;
}

template <typename T>
bool sameBits(const Layer<T>& a, const Layer<T>& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.data, b.data, sizeof(T) * static_cast<std::size_t>(a.width) * a.height) == 0;
}

void expectSameLevels(const LevelData& actual, const LevelData& expected, bool withSquared) {
    EXPECT_TRUE(sameBits(actual.strength, expected.strength)) << "magnitude";
    EXPECT_TRUE(sameBits(actual.gradientX, expected.gradientX)) << "direction x";
    EXPECT_TRUE(sameBits(actual.gradientY, expected.gradientY)) << "direction y";
    if (withSquared) {
        EXPECT_TRUE(sameBits(actual.squaredMagnitude, expected.squaredMagnitude)) << "squared magnitude";
    }
}

// Squared magnitude s = 10000 is not above the threshold squared; 10161 is.
TEST(EdgeExtractor, APixelIsAnEdgeAboveTheThresholdOnly) {
    const Gradients gradients = gradientsOf(16, 12, [](int x, int y) {
        if (y != 5) {
            return std::make_pair(0, 0);
        }
        if (x == 7) {
            return std::make_pair(-32768, -32768);
        }
        return x == 5 ? std::make_pair(60, 80) : (x == 6 ? std::make_pair(60, 81) : std::make_pair(0, 0));
    });
    LevelData level = levelOf(16, 12);
    EdgeExtractor(kThreshold).prepareFromLevel(gradients.first, gradients.second, level);
    EXPECT_EQ(*level.squaredMagnitude.ptr(5, 5), 10000);
    EXPECT_EQ(*level.strength.ptr(5, 5), 0.0f);
    EXPECT_EQ(*level.gradientX.ptr(5, 5), 0.0f);
    EXPECT_EQ(*level.gradientY.ptr(5, 5), 0.0f);
    EXPECT_EQ(*level.squaredMagnitude.ptr(6, 5), 10161);
    EXPECT_FLOAT_EQ(*level.strength.ptr(6, 5), 100.80179f);
    // (60, 81) / sqrt(10161)
    EXPECT_NEAR(*level.gradientX.ptr(6, 5), 0.5952275f, 1e-6f);
    EXPECT_NEAR(*level.gradientY.ptr(6, 5), 0.8035571f, 1e-6f);
    // 2^31 does not fit: the squared magnitude is held at the largest int.
    EXPECT_EQ(*level.squaredMagnitude.ptr(7, 5), 2147483647);
    EXPECT_FLOAT_EQ(*level.strength.ptr(7, 5), 46340.95f);
}

// Only rows 4 to height - 5 and the blocks of four columns from column 4 that start before
// width - 4 are written: with width 32 the last block is 24 to 27, so column 28 is never an edge.
TEST(EdgeExtractor, TheBorderIsNeverWritten) {
    const Gradients gradients = gradientsOf(32, 20, [](int, int) { return std::make_pair(200, 0); });
    LevelData level = levelOf(32, 20);
    std::fill(level.strength.data, level.strength.data + 32 * 20, 7.0f);
    std::fill(level.squaredMagnitude.data, level.squaredMagnitude.data + 32 * 20, 7);
    EdgeExtractor(kThreshold).prepareFromLevel(gradients.first, gradients.second, level);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool worked = y >= 4 && y < 16 && x >= 4 && x < 28;
            EXPECT_EQ(*level.strength.ptr(x, y), worked ? 200.0f : 7.0f) << x << ", " << y;
            EXPECT_EQ(*level.squaredMagnitude.ptr(x, y), worked ? 40000 : 7) << x << ", " << y;
        }
    }
}

// Thinning keeps strict maxima across the edge whose edge goes on at both sides in a direction
// within 20 degrees.
TEST(EdgeExtractor, ThinningKeepsContinuedStrictMaxima) {
    struct Case {
        const char* name;
        std::vector<EdgePixel> pixels;
        std::vector<std::pair<int, int>> kept;
    };
    std::vector<Case> cases;
    {
        // A vertical line of 12 pixels with horizontal gradients: the two end pixels have a
        // neighbour below the threshold along the line.
        Case line{"vertical line", {}, {}};
        for (int y = 6; y < 18; ++y) {
            line.pixels.push_back({8, y, 0.0f});
            if (y > 6 && y < 17) {
                line.kept.emplace_back(8, y);
            }
        }
        cases.push_back(line);
        // Two pixels side by side across the edge, equally strong: neither is a strict maximum.
        Case ridge{"two-pixel ridge", {}, {}};
        for (int y = 6; y < 18; ++y) {
            ridge.pixels.push_back({8, y, 0.0f});
            ridge.pixels.push_back({9, y, 0.0f});
        }
        cases.push_back(ridge);
    }
    // A falling diagonal (gradient towards lower right, edge from upper right to lower left)
    // whose direction turns after its sixth pixel: by 15 degrees it goes on, by 25 it is cut
    // at the turn.
    for (const float turn : {15.0f, 25.0f}) {
        Case diagonal{turn == 15.0f ? "diagonal turning by 15 degrees" : "diagonal turning by 25 degrees", {}, {}};
        for (int k = 0; k < 12; ++k) {
            diagonal.pixels.push_back({17 - k, 5 + k, k < 6 ? 30.0f : 30.0f + turn});
        }
        for (int k = 0; k < 12; ++k) {
            const bool end = k == 0 || k == 11;
            const bool atTurn = turn > 20.0f && (k == 5 || k == 6);
            if (!end && !atTurn) {
                diagonal.kept.emplace_back(17 - k, 5 + k);
            }
        }
        cases.push_back(diagonal);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LevelData level = thinned(edgeGradients(24, 24, c.pixels));
        EXPECT_EQ(edgesOf(level), c.kept);
    }
}

// Each coarse pixel takes the strongest of its 2 x 2 block, the first row by row among equals,
// with that pixel's direction; a block without a magnitude above 0 gives zeros.
TEST(EdgeExtractor, PoolingTakesTheFirstStrongestPixelOfEachBlock) {
    LevelData fine = levelOf(8, 4);
    LevelData coarse = levelOf(4, 2);
    const float magnitudes[4][8] = {{5, 5, 1, 3, 0, 0, -2, 0},  //
                                    {5, 5, 3, 2, 0, 0, 0, 0},   //
                                    {0, 0, 0, 0, 0, 0, 0, 0},   //
                                    {0, 9, 0, 0, 0, 0, 0, 0}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            *fine.strength.ptr(x, y) = magnitudes[y][x];
            *fine.gradientX.ptr(x, y) = static_cast<float>(x);
            *fine.gradientY.ptr(x, y) = static_cast<float>(y);
        }
    }
    EdgeExtractor(kThreshold).makeMaxpoolLevel(fine, coarse);
    struct Expected {
        int i, j;
        float magnitude, x, y;
    };
    for (const Expected& e : {Expected{0, 0, 5, 0, 0}, Expected{1, 0, 3, 3, 0}, Expected{2, 0, 0, 0, 0},
                              Expected{3, 0, 0, 0, 0}, Expected{0, 1, 9, 1, 3}, Expected{1, 1, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "coarse pixel " << e.i << ", " << e.j);
        EXPECT_EQ(*coarse.strength.ptr(e.i, e.j), e.magnitude);
        EXPECT_EQ(*coarse.gradientX.ptr(e.i, e.j), e.x);
        EXPECT_EQ(*coarse.gradientY.ptr(e.i, e.j), e.y);
    }
}

KeyFrame keyFrameWith(std::vector<Gradients> levels) {
    KeyFrame keyFrame;
    keyFrame->gradientLevels = std::move(levels);
    return keyFrame;
}

// A keyframe that lacks a level to pool from or into, or whose level-0 gradients differ in
// size, gives two levels without edges, also where the previous frame of that size had some.
TEST(EdgeExtractor, KeyFramesWithoutBothLevelsGiveNoEdges) {
    const auto line = [](int x, int) { return x == 20 ? std::make_pair(300, 0) : std::make_pair(0, 0); };
    const Gradients fine = gradientsOf(40, 32, line);
    const Gradients coarse = gradientsOf(10, 8, line);
    const Gradients empty;
    struct Case {
        const char* name;
        std::vector<Gradients> levels;
    };
    const std::vector<Case> cases = {
        {"no level 2", {fine, coarse}},
        {"empty level 2", {fine, coarse, empty}},
        {"no y gradients", {{fine.first, Layer<short>()}, coarse, coarse}},
        {"y gradients of another size", {{fine.first, coarse.second}, coarse, coarse}},
        {"no levels", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeExtractor extractor(kThreshold);
        const GradientMatchImage before = extractor.prepareFromKeyFrame(keyFrameWith({fine, coarse, coarse}));
        ASSERT_EQ(before.levels.size(), 2u);
        ASSERT_FALSE(edgesOf(before.levels[0]).empty());
        ASSERT_FALSE(edgesOf(before.levels[1]).empty());

        const GradientMatchImage after = extractor.prepareFromKeyFrame(keyFrameWith(c.levels));
        ASSERT_EQ(after.levels.size(), 2u);
        EXPECT_TRUE(edgesOf(after.levels[0]).empty());
        EXPECT_TRUE(edgesOf(after.levels[1]).empty());
    }
}

// The returned image is two levels, level 1 of the level-2 gradients' size, sharing the
// extractor's layers: the next extraction of the same size is seen through it.
TEST(EdgeExtractor, TheReturnedImageSharesTheExtractorsLayers) {
    EdgeExtractor extractor(kThreshold);
    const auto columnAt = [](int column) {
        return [column](int x, int) { return x == column ? std::make_pair(300, 0) : std::make_pair(0, 0); };
    };
    const Gradients first = gradientsOf(40, 32, columnAt(12));
    const Gradients coarse = gradientsOf(10, 8, columnAt(3));
    const GradientMatchImage image = extractor.prepareFromKeyFrame(keyFrameWith({first, coarse, coarse}));
    ASSERT_EQ(image.levels.size(), 2u);
    EXPECT_EQ(image.levels[0].width(), 40);
    EXPECT_EQ(image.levels[1].width(), 10);
    EXPECT_EQ(image.levels[1].height(), 8);
    EXPECT_NE(*image.levels[0].strength.ptr(12, 10), 0.0f);
    EXPECT_EQ(*image.levels[1].strength.ptr(3, 2), 300.0f) << "pooled by 4";

    const Gradients second = gradientsOf(40, 32, columnAt(20));
    extractor.prepareFromKeyFrame(keyFrameWith({second, coarse, coarse}));
    EXPECT_EQ(*image.levels[0].strength.ptr(12, 10), 0.0f);
    EXPECT_NE(*image.levels[0].strength.ptr(20, 10), 0.0f);
}

class EdgeExtractorVector : public cmp::test::PerVectorTarget {};

// Odd seeds: independent values, mostly weak, so that the threshold and every direction class
// meet. Even seeds: ridges of a slowly turning direction with noise, so that edges go on and
// thinning keeps some.
Gradients randomGradients(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-260, 260);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    if (seed % 2 == 1) {
        return gradientsOf(width, height, [&](int, int) {
            const auto x = value(random);
            return std::make_pair(x, value(random));
        });
    }
    return gradientsOf(width, height, [&](int x, int y) {
        const double angle = 0.6 * std::sin(0.15 * x) + 0.05 * y + 0.1 * noise(random);
        const double magnitude = 80.0 + 150.0 * std::abs(std::sin(0.8 * x + 0.3 * y)) + 20.0 * noise(random);
        return std::make_pair(static_cast<int>(magnitude * std::cos(angle)), static_cast<int>(magnitude * std::sin(angle)));
    });
}

// Each step against the reference on random gradients of sizes around the blocks of four and
// the minimum of 9 rows, and pooling by factors 1 to 5 with blocks clipped at the bottom.
TEST_P(EdgeExtractorVector, StepsMatchTheReferenceToTheBit) {
    const EdgeExtractor extractor(kThreshold);
    std::uint32_t seed = 1;
    std::size_t kept = 0;
    for (const cmp::test::ImageSize size : std::vector<cmp::test::ImageSize>{
             {9, 9}, {8, 12}, {12, 10}, {13, 9}, {17, 11}, {31, 8}, {32, 20}, {37, 23}, {64, 48}, {101, 37}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const Gradients gradients = randomGradients(size.width, size.height, seed++);
        LevelData vector = levelOf(size.width, size.height);
        LevelData scalar = levelOf(size.width, size.height);
        extractor.prepareFromLevel(gradients.first, gradients.second, vector);
        test::referencePrepare(gradients.first, gradients.second, scalar, kThreshold);
        expectSameLevels(vector, scalar, true);
        extractor.nonMaxSuppressGradients(vector);
        test::referenceThin(scalar, kThreshold);
        expectSameLevels(vector, scalar, true);
        kept += edgesOf(vector).size();

        for (const cmp::test::ImageSize target : std::vector<cmp::test::ImageSize>{
                 {size.width, size.height}, {size.width / 2, size.height / 2}, {size.width / 3, size.height / 2},
                 {size.width / 4, size.height / 4}, {size.width / 5, size.height / 3}}) {
            if (target.width == 0 || target.height == 0) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "pooled to " << target.width << " x " << target.height);
            LevelData vectorTarget = levelOf(target.width, target.height);
            LevelData scalarTarget = levelOf(target.width, target.height);
            extractor.makeMaxpoolLevel(vector, vectorTarget);
            test::referencePool(scalar, scalarTarget);
            expectSameLevels(vectorTarget, scalarTarget, false);
        }
    }
    EXPECT_GT(kept, 500u) << "thinning kept edges, not only suppressed them";
}

// A photograph's level-0 and level-2 gradients, as a keyframe holds them, through the whole
// extraction and through the reference.
TEST_P(EdgeExtractorVector, APhotographsEdgesMatchTheReference) {
    const Image<unsigned char> photograph = test::photographCrop("box.png", 0, 0, 324, 223);
    if (photograph.data == nullptr) {
        GTEST_SKIP() << "box.png is missing";
    }
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = photograph;
    keyFrame.preparePyramid(SubSampling::Half);
    keyFrame.computeGradientImage();
    ASSERT_GE(keyFrame->gradientLevels.size(), 3u);

    EdgeExtractor extractor(kThreshold);
    const GradientMatchImage image = extractor.prepareFromKeyFrame(keyFrame);
    const Gradients& level0 = keyFrame.getGradientLevel(0);
    const Gradients& level2 = keyFrame.getGradientLevel(2);
    LevelData fine = levelOf(level0.first.width, level0.first.height);
    LevelData coarse = levelOf(level2.first.width, level2.first.height);
    test::referencePrepare(level0.first, level0.second, fine, kThreshold);
    test::referenceThin(fine, kThreshold);
    test::referencePool(fine, coarse);
    ASSERT_EQ(image.levels.size(), 2u);
    expectSameLevels(image.levels[0], fine, true);
    expectSameLevels(image.levels[1], coarse, false);
    // The box's outline and print give thin edges: a small share of the pixels.
    const std::size_t edges = edgesOf(image.levels[0]).size();
    EXPECT_GT(edges, 500u);
    EXPECT_LT(edges, static_cast<std::size_t>(324 * 223 / 5));
}

INSTANTIATE_TEST_SUITE_P(Targets, EdgeExtractorVector, testing::ValuesIn(cmp::VectorTargets::available()),
                         cmp::test::targetName);

}  // namespace
}  // namespace keldra
