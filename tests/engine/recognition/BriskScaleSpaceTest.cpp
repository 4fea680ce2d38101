#include "engine/foundation/Image.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/recognition/BriskLayer.h"
#include "engine/recognition/BriskScaleSpace.h"
#include "tests/engine/recognition/CornerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rororiRodorazi {
namespace {

using keldra::FrameColorSpace;
using keldra::Image;

std::vector<unsigned char> pixelsOf(const Image<unsigned char>& image) {
    return std::vector<unsigned char>(image.data, image.data + static_cast<std::size_t>(image.width) * image.height);
}

TEST(BriskScaleSpace, Subpixel2D) {
    struct Case {
        std::string name;
        int rows[3][3];  // rows[dy + 1][dx + 1]: the patch as it lies in the image
        float dx, dy, value;
    };
    const Case cases[] = {
        {"symmetric peak", {{50, 50, 50}, {50, 100, 50}, {50, 50, 50}}, 0.0f, 0.0f, 700.0f / 9.0f},
        {"flat patch gives c6 / 18", {{60, 60, 60}, {60, 60, 60}, {60, 60, 60}}, 0.0f, 0.0f, 60.0f},
        {"interior maximum", {{40, 60, 50}, {70, 100, 90}, {45, 65, 55}}, 0.2f, 3.0f / 82.0f, 290743.0f / 2952.0f},
        // The fitted maximum lies at dx 4.48: the edge dx = 1 is the better boundary candidate.
        {"beyond the right edge", {{10, 50, 90}, {30, 70, 100}, {15, 55, 80}}, 1.0f, -0.1f, 1823.0f / 18.0f},
        {"beyond the left edge", {{90, 60, 10}, {100, 70, 30}, {85, 55, 15}}, -1.0f, -11.0f / 102.0f,
         371885.0f / 3672.0f},
        {"beyond the bottom edge", {{10, 30, 15}, {50, 70, 55}, {80, 100, 85}}, 1.0f / 14.0f, 1.0f, 5605.0f / 56.0f},
        {"beyond the top edge", {{80, 100, 85}, {50, 70, 50}, {10, 30, 25}}, 1.0f / 30.0f, -1.0f, 5371.0f / 54.0f},
        // Both candidates clamp to the same corner: the second one is reported.
        {"beyond a corner", {{10, 35, 50}, {35, 60, 75}, {50, 75, 90}}, 1.0f, 1.0f, 90.0f},
        {"convex patch keeps corner (1, 1) on ties", {{100, 50, 100}, {50, 0, 50}, {100, 50, 100}}, 1.0f, 1.0f,
         100.0f},
        {"saddle takes the strictly best corner", {{90, 50, 20}, {50, 40, 50}, {20, 50, 60}}, -1.0f, -1.0f,
         250.0f / 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = [&c](int i, int j) { return c.rows[j][i]; };  // s_i_j at (x + i - 1, y + j - 1)
        float dx = 7.0f;
        float dy = 7.0f;
        const float value =
            BriskScaleSpace::subpixel2D(s(0, 0), s(0, 1), s(0, 2), s(1, 0), s(1, 1), s(1, 2), s(2, 0), s(2, 1), s(2, 2), dx, dy);
        EXPECT_NEAR(dx, c.dx, 1e-5);
        EXPECT_NEAR(dy, c.dy, 1e-5);
        EXPECT_NEAR(value, c.value, 1e-4);
    }
}

TEST(BriskLayer, TwoThirdSampleByHand) {
    const std::vector<unsigned char> rows = {1,  200, 3,  250, 0,   7,    // r0
                                             9,  100, 11, 60,  255, 13,   // r1
                                             17, 19,  90, 21,  23,  240};  // r2
    const std::vector<unsigned char> expected = {65, 66, 140, 37, 25, 53, 60, 130};
    Image<unsigned char> destination;
    BriskLayer::twothirdsample(Image<unsigned char>(6, 3, rows.data(), FrameColorSpace::Grey), destination);
    EXPECT_EQ(destination.width, 4);
    EXPECT_EQ(destination.height, 2);
    EXPECT_EQ(pixelsOf(destination), expected);

    // A seventh column and a fourth row are not read.
    std::vector<unsigned char> larger;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 7; ++x) {
            larger.push_back(y < 3 && x < 6 ? rows[static_cast<std::size_t>(y) * 6 + x] : 255);
        }
    }
    Image<unsigned char> fromLarger;
    BriskLayer::twothirdsample(Image<unsigned char>(7, 4, larger.data(), FrameColorSpace::Grey), fromLarger);
    EXPECT_EQ(pixelsOf(fromLarger), expected);

    // Too small to hold a block: the destination stays as it was.
    for (const auto& [width, height] : {std::pair{2, 6}, std::pair{4, 2}}) {
        Image<unsigned char> untouched(1, 1, nullptr, FrameColorSpace::Grey);
        untouched.data[0] = 42;
        const std::vector<unsigned char> source(static_cast<std::size_t>(width) * height, 9);
        BriskLayer::twothirdsample(Image<unsigned char>(width, height, source.data(), FrameColorSpace::Grey),
                                   untouched);
        EXPECT_EQ(untouched.width, 1);
        EXPECT_EQ(untouched.data[0], 42);
    }
}

TEST(BriskLayer, ScoresAreCachedOnceKnown) {
    // A black dot on grey: its OAST score is 199 and every other pixel scores 0.
    test::GreyImage image(21, 21, 200);
    image.at(10, 10) = 0;
    const keldra::WrappedLayer<unsigned char> view(21, 21, image.pixels.data(), FrameColorSpace::Grey);
    BriskLayer layer(view, 1.0f, 0.0f);

    EXPECT_EQ(layer.getScore(10, 10, 250), 0);  // below the asked threshold: 0, remembered as unknown
    EXPECT_EQ(layer.scores().data[10 * 21 + 10], 0);
    EXPECT_EQ(layer.getScore(10, 10, 1), 199);
    EXPECT_EQ(layer.scores().data[10 * 21 + 10], 199);
    EXPECT_EQ(layer.getScore(10, 10, 250), 199);  // known now, whatever the threshold
    EXPECT_EQ(layer.getScore(11, 10, 1), 0);
    EXPECT_EQ(layer.getScore(2, 10, 1), 0);  // within the border
    EXPECT_EQ(layer.getScore(18, 10, 1), 0);

    EXPECT_EQ(layer.getAgastScore(10.0f, 10.0f, 1), 199);
    EXPECT_EQ(layer.getAgastScore(10.5f, 10.0f, 1), 99);   // trunc(0.5 * 199)
    EXPECT_EQ(layer.getAgastScore(9.75f, 9.5f, 1), 74);    // trunc(0.75 * 0.5 * 199)
    EXPECT_EQ(layer.getAgastScore5_8(10, 10), 199);
    EXPECT_EQ(layer.getAgastScore5_8(1, 10), 0);

    BriskLayer fresh(view, 1.0f, 0.0f);
    const std::vector<CvPoint>& corners = fresh.detectCorners(40);
    EXPECT_EQ(corners, (std::vector<CvPoint>{{10, 10}}));
    EXPECT_EQ(fresh.scores().data[10 * 21 + 10], 199);
}

// A pixel's score, once searched, is kept for later questions at other thresholds; rebuilding
// the layer from another image of the same size forgets it, as it forgets the cached scores.
TEST(BriskLayer, ARebuiltLayerForgetsTheScoresItKept) {
    test::GreyImage dot(21, 21, 200);
    dot.at(10, 10) = 0;
    const test::GreyImage grey(21, 21, 200);
    const keldra::WrappedLayer<unsigned char> dotView(21, 21, dot.pixels.data(), FrameColorSpace::Grey);
    const keldra::WrappedLayer<unsigned char> greyView(21, 21, const_cast<unsigned char*>(grey.pixels.data()),
                                                       FrameColorSpace::Grey);
    BriskLayer layer(dotView, 1.0f, 0.0f);
    EXPECT_EQ(layer.getScore(10, 10, 250), 0);  // searched, and not cached at this threshold
    layer.rebuild(greyView, 1.0f, 0.0f);
    EXPECT_EQ(layer.getScore(10, 10, 1), 0);
    layer.rebuild(dotView, 1.0f, 0.0f);
    EXPECT_EQ(layer.getScore(10, 10, 250), 0);
    EXPECT_EQ(layer.getScore(10, 10, 199), 199);
}

TEST(BriskScaleSpace, PyramidGeometry) {
    const test::GreyImage image = test::texturedImage(640, 480, 3);
    const keldra::WrappedLayer<unsigned char> view(640, 480, const_cast<unsigned char*>(image.pixels.data()),
                                                   FrameColorSpace::Grey);
    BriskScaleSpace space(3);
    space.constructPyramid(view, 40);
    struct Expected {
        int width, height;
        float scale, offset;
    };
    const Expected expected[] = {{640, 480, 1.0f, 0.0f},  {426, 320, 1.5f, 0.25f}, {320, 240, 2.0f, 0.5f},
                                 {213, 160, 3.0f, 1.0f},  {160, 120, 4.0f, 1.5f},  {106, 80, 6.0f, 2.5f}};
    ASSERT_EQ(space.layerCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const BriskLayer& layer = space.layer(i);
        EXPECT_EQ(layer.image().width, expected[i].width);
        EXPECT_EQ(layer.image().height, expected[i].height);
        EXPECT_EQ(layer.scale(), expected[i].scale);
        EXPECT_EQ(layer.offset(), expected[i].offset);
    }
    EXPECT_EQ(pixelsOf(space.layer(0).image()), image.pixels);

    for (const auto& [octaves, layers] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{128, 1}, std::pair{129, 2}}) {
        space.reset(static_cast<std::uint8_t>(octaves));
        space.constructPyramid(view, 40);
        EXPECT_EQ(space.layerCount(), layers) << "octaves " << octaves;
    }
}

TEST(BriskScaleSpace, PlateauMaximaAreToldApartBySmoothing) {
    // Two equal corners side by side; the one whose neighbourhood is stronger is the maximum.
    test::GreyImage image(40, 40, 0);
    const keldra::WrappedLayer<unsigned char> view(40, 40, image.pixels.data(), FrameColorSpace::Grey);
    BriskScaleSpace space(0);
    space.constructPyramid(view, 40);
    // The cache is written directly to lay out equal scores, which detection hardly produces.
    unsigned char* scores = space.layer(0).scores().data;
    const auto set = [scores](int x, int y, unsigned char v) { scores[y * 40 + x] = v; };
    set(10, 10, 90);
    set(11, 10, 90);
    set(12, 10, 30);  // strengthens the right one
    EXPECT_FALSE(space.isMax2D(0, 10, 10));
    EXPECT_TRUE(space.isMax2D(0, 11, 10));
    set(20, 20, 90);
    set(20, 21, 91);
    EXPECT_FALSE(space.isMax2D(0, 20, 20));
    EXPECT_TRUE(space.isMax2D(0, 20, 21));
    set(30, 30, 50);
    EXPECT_TRUE(space.isMax2D(0, 30, 30));
    EXPECT_FALSE(space.isMax2D(0, 1, 30));  // too close to the border to judge
}

}  // namespace
}  // namespace rororiRodorazi
