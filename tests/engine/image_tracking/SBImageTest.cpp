#include "engine/image_tracking/SBImage.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace keldra::test {
namespace {

class SBImageTest : public FreeImageTest {};

struct SizeCase {
    int width;
    int height;
    // Level sizes 0, 1 and 2.
    std::vector<std::pair<int, int>> levels;
};

// Big sources shrink four times, sources of exactly 320 pixels twice; every level halves.
TEST_F(SBImageTest, ReducesLargeSourcesAndHalvesEachLevel) {
    const std::vector<SizeCase> cases = {
        {640, 480, {{160, 120}, {80, 60}, {40, 30}}},  //
        {320, 240, {{160, 120}, {80, 60}, {40, 30}}},  //
        {240, 320, {{120, 160}, {60, 80}, {30, 40}}},  //
        {100, 700, {{25, 175}, {12, 87}, {6, 43}}},    //
        {400, 300, {{400, 300}, {200, 150}, {100, 75}}},
        {639, 639, {{639, 639}, {319, 319}, {159, 159}}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const SBImage templ(texturedGrey(c.width, c.height), Image8(), 3);
        EXPECT_EQ(templ.sourceWidth, c.width);
        EXPECT_EQ(templ.sourceHeight, c.height);
        ASSERT_EQ(templ.imagePyramid.levels.size(), 3u);
        ASSERT_EQ(templ.maskPyramid.levels.size(), 3u);
        ASSERT_EQ(templ.gradients.size(), 3u);
        ASSERT_EQ(templ.inverseVariances.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const auto [width, height] = c.levels[k];
            EXPECT_EQ(templ.imagePyramid.levels[k].width, width) << "level " << k;
            EXPECT_EQ(templ.imagePyramid.levels[k].height, height) << "level " << k;
            EXPECT_EQ(templ.maskPyramid.levels[k].width, width) << "level " << k;
            EXPECT_EQ(templ.maskPyramid.levels[k].height, height) << "level " << k;
            EXPECT_EQ(templ.gradients[k].width, width) << "level " << k;
            EXPECT_EQ(templ.gradients[k].height, height) << "level " << k;
            EXPECT_EQ(templ.inverseVariances[k].size(), static_cast<std::size_t>(width) * height) << "level " << k;
        }
    }
}

TEST_F(SBImageTest, DefaultIsEmpty) {
    const SBImage templ;
    EXPECT_TRUE(templ.imagePyramid.levels.empty());
    EXPECT_TRUE(templ.gradients.empty());
    EXPECT_TRUE(templ.inverseVariances.empty());
    EXPECT_EQ(templ.sourceWidth, 0);
}

// Without a usable mask every pixel is usable except each level's 2-pixel border; a mask of
// another size than the image cannot say which pixels it means and is not used.
TEST_F(SBImageTest, MaskLosesATwoPixelBorderOnEveryLevel) {
    Image8 holes(40, 36, nullptr, FrameColorSpace::Grey);
    std::fill_n(holes.data, 40 * 36, 255);
    *holes.ptr(10, 12) = 0;
    const std::vector<std::pair<const char*, Image8>> masks = {
        {"none", Image8()},
        {"other size", Image8(20, 18, nullptr, FrameColorSpace::Grey)},
        {"given", holes},
    };
    for (const auto& [name, mask] : masks) {
        SCOPED_TRACE(name);
        const SBImage templ(texturedGrey(40, 36), mask, 3);
        for (std::size_t k = 0; k < 3; ++k) {
            const Image8& level = templ.maskPyramid.levels[k];
            for (int y = 0; y < level.height; ++y) {
                for (int x = 0; x < level.width; ++x) {
                    const bool border = x < 2 || y < 2 || x >= level.width - 2 || y >= level.height - 2;
                    const bool hole = mask.data == holes.data && k == 0 && x == 10 && y == 12;
                    EXPECT_EQ(*level.ptr(x, y) > 0, !border && !hole) << "level " << k << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Plain central differences of the 8-bit values, not halved, two pixels inside the level.
TEST_F(SBImageTest, GradientsAreCentralDifferencesInsideTheBorder) {
    const Image8 image = texturedGrey(7, 6, 9);
    const SBImage templ(image, Image8(), 1);
    const Layer<std::array<float, 2>>& gradient = templ.gradients[0];
    EXPECT_EQ(gradient.ptr(2, 2)->at(0), float(*image.ptr(3, 2)) - float(*image.ptr(1, 2)));
    EXPECT_EQ(gradient.ptr(2, 2)->at(1), float(*image.ptr(2, 3)) - float(*image.ptr(2, 1)));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 4;
            const std::array<float, 2> expected =
                inside ? std::array<float, 2>{float(*image.ptr(x + 1, y)) - float(*image.ptr(x - 1, y)),
                                              float(*image.ptr(x, y + 1)) - float(*image.ptr(x, y - 1))}
                       : std::array<float, 2>{0.0f, 0.0f};
            EXPECT_EQ(*gradient.ptr(x, y), expected) << x << ", " << y;
        }
    }
}

// The template's levels are its own: neither the reduction nor the mask border reaches the
// caller's pixels.
TEST_F(SBImageTest, LeavesTheCallersImagesAsTheyWere) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{64, 48}, {640, 480}}) {
        SCOPED_TRACE(width);
        const Image8 image = texturedGrey(width, height);
        Image8 mask(width, height, nullptr, FrameColorSpace::Grey);
        std::fill_n(mask.data, static_cast<std::size_t>(width) * height, 200);
        const std::vector<unsigned char> imageBefore = bytesOf(image);
        const std::vector<unsigned char> maskBefore = bytesOf(mask);
        const SBImage templ(image, mask, 3);
        EXPECT_EQ(bytesOf(image), imageBefore);
        EXPECT_EQ(bytesOf(mask), maskBefore);
        EXPECT_EQ(*templ.maskPyramid.levels[0].ptr(0, 0), 0);
    }
}

TEST_F(SBImageTest, InverseVarianceOfTheClippedWindow) {
    // A 12 x 1 ramp 0 ... 11: windows of 6, 9 and 11 pixels at x = 0, 3 and 6.
    std::vector<unsigned char> ramp(12);
    for (int x = 0; x < 12; ++x) {
        ramp[static_cast<std::size_t>(x)] = static_cast<unsigned char>(x);
    }
    const SBImage line(Image8(12, 1, ramp.data(), FrameColorSpace::Grey), Image8(), 1);
    EXPECT_FLOAT_EQ(line.inverseVariances[0][0], 1.0f / 3.5f);
    EXPECT_FLOAT_EQ(line.inverseVariances[0][3], 1.0f / 7.5f);
    EXPECT_FLOAT_EQ(line.inverseVariances[0][6], 1.0f / 11.0f);
    EXPECT_FLOAT_EQ(line.inverseVariances[0][11], 1.0f / 3.5f);

    // No variance, or a single pixel: 1.
    Image8 flat(30, 20, nullptr, FrameColorSpace::Grey);
    std::fill_n(flat.data, 600, 77);
    const SBImage constant(flat, Image8(), 2);
    for (const std::vector<float>& level : constant.inverseVariances) {
        EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](float v) { return v == 1.0f; }));
    }
    const unsigned char single[] = {200};
    const SBImage pixel(Image8(1, 1, single, FrameColorSpace::Grey), Image8(), 1);
    EXPECT_EQ(pixel.inverseVariances[0], std::vector<float>{1.0f});

    // Every pixel of a textured level, borders and corners included, against the window
    // written out.
    const Image8 image = texturedGrey(23, 17, 5);
    const SBImage textured(image, Image8(), 1);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 23; ++x) {
            double sum = 0.0;
            int count = 0;
            for (int j = std::max(y - 5, 0); j <= std::min(y + 5, 16); ++j) {
                for (int i = std::max(x - 5, 0); i <= std::min(x + 5, 22); ++i) {
                    sum += *image.ptr(i, j);
                    ++count;
                }
            }
            const double mean = sum / count;
            double squares = 0.0;
            for (int j = std::max(y - 5, 0); j <= std::min(y + 5, 16); ++j) {
                for (int i = std::max(x - 5, 0); i <= std::min(x + 5, 22); ++i) {
                    squares += (*image.ptr(i, j) - mean) * (*image.ptr(i, j) - mean);
                }
            }
            const float expected = static_cast<float>((count - 1) / squares);
            EXPECT_NEAR(textured.inverseVariances[0][static_cast<std::size_t>(y) * 23 + x], expected, expected * 1e-5f)
                << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace keldra::test
