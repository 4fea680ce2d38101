/*
 * Checks integral images, the corner-less box blur, colour removal with its working-size
 * reduction, and image pyramids. Results are compared with brute-force loops, the subsample kernel
 * and hand-worked numbers. Strided regions are used throughout to show that rows are read with the
 * parent's stride, and in-place calls to show that an output may alias its input.
 */
#include "engine/foundation/Image.h"
#include "engine/imaging/ImagePyramid.h"
#include "engine/imaging/ImageRoutines.h"
#include "engine/imaging/IntegralImage.h"
#include "engine/foundation/SubImage.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldra::test {
namespace {

// Reads width x height values straight from data, so it assumes rows are packed with stride equal
// to width.
std::vector<unsigned int> valuesOf(const Layer<unsigned int>& layer) {
    return std::vector<unsigned int>(layer.data, layer.data + static_cast<std::size_t>(layer.width) * layer.height);
}

TEST(IntegralImage, SumsEverythingAboveAndLeft) {
    const unsigned char small[] = {1, 2, 3, 4};
    const IntegralImage<unsigned int> sums(Image8(2, 2, small, FrameColorSpace::Grey));
    // Each entry sums the block above and left of it: 1, 1 + 2 = 3, 1 + 3 = 4, and 1 + 2 + 3 + 4 =
    // 10.
    EXPECT_EQ(valuesOf(sums), (std::vector<unsigned int>{1, 3, 4, 10}));
    EXPECT_EQ(sums.stride, 2);
    EXPECT_EQ(sums.colorSpace, FrameColorSpace::Grey);

    // A region of a wider layer is read with that layer's stride.
    const unsigned char wide[] = {9, 9, 9, 9,  //
                                  9, 1, 1, 9,  //
                                  9, 1, 1, 9};
    Image8 frame(4, 3, wide, FrameColorSpace::Grey);
    const IntegralImage<unsigned int> region(SubImage<unsigned char>(frame, 1, 1, 2, 2));
    // Only the inner 2 x 2 ones are summed, giving 1, 2, 2, 4; picking up any 9 would mean the
    // wrong stride was used.
    EXPECT_EQ(valuesOf(region), (std::vector<unsigned int>{1, 2, 2, 4}));

    // An empty source gives an empty integral image rather than failing.
    const IntegralImage<unsigned int> empty(Image8{});
    EXPECT_EQ(empty.width, 0);
}

// The blur written out pixel by pixel: the k x k window without its corners, the inner block
// counted twice.
Image8 bruteForceBlur(const Image8& source, int k) {
    // The weights total 2(k - 2)^2 for the inner block plus 4(k - 2) for the edges, which is 2k(k
    // - 2), the divisor used; for k = 3 that is 6. Division truncates.
    const int r = (k - 1) / 2;
    // The output starts as a copy of the source, so pixels within r of the border keep their
    // values.
    Image8 out(source.width, source.height, source.data, FrameColorSpace::Grey);
    for (int y = r; y < source.height - r; ++y) {
        for (int x = r; x < source.width - r; ++x) {
            unsigned int sum = 0;
            for (int j = -r; j <= r; ++j) {
                for (int i = -r; i <= r; ++i) {
                    const bool cornerRow = j == -r || j == r;
                    const bool cornerColumn = i == -r || i == r;
                    // Corners weigh 0, the rest of the outer ring weighs 1 and the inner block
                    // weighs 2.
                    const unsigned int weight = cornerRow && cornerColumn ? 0 : (cornerRow || cornerColumn ? 1 : 2);
                    sum += weight * *source.ptr(x + i, y + j);
                }
            }
            *out.ptr(x, y) = static_cast<unsigned char>(sum / (2 * k * (k - 2)));
        }
    }
    return out;
}

TEST(ImageBlur, KeepsTheBorderAndAveragesTheWindow) {
    unsigned char centre[9] = {};
    centre[4] = 60;
    Image8 blurred;
    Image8::blur(Image8(3, 3, centre, FrameColorSpace::Grey), blurred, 3);
    // 60 x 2 / 6 = 20 at the centre, and the border stays 0.
    EXPECT_EQ(bytesOf(blurred), (std::vector<unsigned char>{0, 0, 0, 0, 20, 0, 0, 0, 0}));

    unsigned char ring[9] = {90, 10, 90, 10, 0, 10, 90, 10, 90};
    Image8::blur(Image8(3, 3, ring, FrameColorSpace::Grey), blurred, 3);
    // (2 * 0 + 4 * 10) / 6 = 6; the corners are not part of the window.
    EXPECT_EQ(*blurred.ptr(1, 1), 6);
    // (0, 0) lies on the border and keeps 90.
    EXPECT_EQ(*blurred.ptr(0, 0), 90);

    for (int k : {3, 5, 7}) {
        SCOPED_TRACE(k);
        const Image8 source = texturedGrey(23, 17, static_cast<std::uint32_t>(k));
        Image8 fast;
        Image8::blur(source, fast, k);
        // The fast blur must match the brute force exactly, including truncation, for k = 3, 5 and
        // 7.
        EXPECT_EQ(bytesOf(fast), bytesOf(bruteForceBlur(source, k)));
    }
}

TEST(ImageBlur, SmallSourcesOrKernelsGiveZeros) {
    struct SmallCase {
        int width;
        int height;
        int k;
    };
    // A side shorter than the kernel, or k = 1, gives all zeros at the source size in grey, even
    // though the output was 1 x 1 RGB before.
    for (const SmallCase& c : {SmallCase{2, 5, 3}, SmallCase{5, 2, 3}, SmallCase{5, 5, 1}}) {
        const std::vector<unsigned char> ones(static_cast<std::size_t>(c.width) * c.height, 1);
        Image8 out(1, 1, nullptr, FrameColorSpace::RGB);
        Image8::blur(Image8(c.width, c.height, ones.data(), FrameColorSpace::Grey), out, c.k);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.colorSpace, FrameColorSpace::Grey);
        EXPECT_EQ(bytesOf(out), std::vector<unsigned char>(ones.size(), 0));
    }
    // A kernel larger than the image leaves every pixel on the border.
    const Image8 source = texturedGrey(6, 6);
    Image8 out;
    // Kernel 15 is wider than the 6 x 6 image, yet the result is the source unchanged, unlike the
    // zeros above.
    Image8::blur(source, out, 15);
    EXPECT_EQ(bytesOf(out), bytesOf(source));
}

TEST(ImageBlur, InPlaceGivesTheSameAsIntoAnotherImage) {
    const Image8 source = texturedGrey(16, 12);
    Image8 apart;
    Image8::blur(source, apart, 5);
    Image8 inPlace = source;
    // Blurring into its own input must read the original pixels, not ones already blurred.
    Image8::blur(inPlace, inPlace, 5);
    EXPECT_EQ(bytesOf(inPlace), bytesOf(apart));
}

struct WorkingSizeCase {
    int width;
    int height;
    int workingWidth;
    int workingHeight;
};

class ImageRemoveColor : public FreeImageTest {};

TEST_F(ImageRemoveColor, LargeSourcesAreWorkedOnReduced) {
    // The cases show the factor rising with height: 481 and 720 are halved, 961 and 1080 divided
    // by three (1281 / 3 = 427, 961 / 3 = 320), and 1081 by four. 480 stays whole even at width
    // 2000, so width alone does not reduce.
    const WorkingSizeCase cases[] = {{1920, 1080, 640, 360}, {1921, 1081, 480, 270}, {1280, 720, 640, 360},
                                     {1281, 961, 427, 320},  {640, 480, 640, 480},   {641, 481, 320, 240},
                                     {2000, 480, 2000, 480}};
    for (const WorkingSizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Image8 output;
        Image8::removeColor(Image8(c.width, c.height, nullptr, FrameColorSpace::Grey), output);
        EXPECT_EQ(output.width, c.workingWidth);
        EXPECT_EQ(output.height, c.workingHeight);
        EXPECT_EQ(output.colorSpace, FrameColorSpace::Grey);
    }
}

TEST_F(ImageRemoveColor, FlatImagesMarkEveryInteriorPixelUnlessTooBright) {
    struct FlatCase {
        unsigned char value;
        unsigned char interior;
    };
    // Flat images up to 251 mark the interior at 255, while 252 marks nothing.
    for (const FlatCase& c : {FlatCase{100, 255}, FlatCase{251, 255}, FlatCase{252, 0}}) {
        SCOPED_TRACE(int(c.value));
        const std::vector<unsigned char> flat(20 * 16, c.value);
        Image8 output;
        Image8::removeColor(Image8(20, 16, flat.data(), FrameColorSpace::Grey), output);
        ASSERT_EQ(output.width, 20);
        // Smoothing writes the pixels two away from the border; the mask's ring is 0, so the
        // pixels three away see only marked pixels.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 20; ++x) {
                // Pixels at distance 2 are written but see the unmarked ring, so only the deep and
                // the unwritten areas have fixed values.
                const bool deep = x >= 3 && x < 17 && y >= 3 && y < 13;
                const bool unwritten = x < 2 || x >= 18 || y < 2 || y >= 14;
                if (deep) {
                    EXPECT_EQ(*output.ptr(x, y), c.interior) << x << "," << y;
                } else if (unwritten) {
                    EXPECT_EQ(*output.ptr(x, y), 0) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(ImageRemoveColor, AnIsolatedBrightPixelStandsOutOfItsNeighbours) {
    std::vector<unsigned char> pixels(12 * 12, 40);
    pixels[6 * 12 + 6] = 200;
    Image8 source(12, 12, pixels.data(), FrameColorSpace::Grey);
    Image8 output;
    Image8::removeColor(source, output);
    // The bright pixel is marked; its eight neighbours have a brighter neighbour and are not;
    // the flat rest is. Smoothed: 255 x (marked weight of the 5 x 5 binomial window) >> 8.
    EXPECT_EQ(*output.ptr(3, 3), 254);  // one unmarked pixel in a corner of the window, weight 1
    EXPECT_EQ(*output.ptr(6, 6), 95);   // marked weight 256 - 160
    EXPECT_EQ(*output.ptr(5, 6), 125);  // marked weight 256 - 130

    // The output may be the source itself.
    Image8::removeColor(source, source);
    // Aliased output must equal the result computed into a separate image.
    EXPECT_EQ(bytesOf(source), bytesOf(output));
}

TEST(ImagePyramid, HalvesEachLevelFromTheOneBefore) {
    Image8 source = texturedGrey(640, 480);
    ImagePyramid pyramid;
    // Scale 0.5 with 4 levels gives inverseScale 2 and sizes that halve each time from 640 x 480.
    pyramid.buildPyramid(source, 0.5f, 4, false);
    EXPECT_EQ(pyramid.baseWidth, 640);
    EXPECT_EQ(pyramid.baseHeight, 480);
    EXPECT_EQ(pyramid.inverseScale, 2);
    EXPECT_EQ(pyramid.levelCount, 4);
    ASSERT_EQ(pyramid.levels.size(), 4u);
    const int sizes[][2] = {{640, 480}, {320, 240}, {160, 120}, {80, 60}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pyramid.levels[i].width, sizes[i][0]);
        EXPECT_EQ(pyramid.levels[i].height, sizes[i][1]);
        EXPECT_EQ(pyramid.levels[i].colorSpace, FrameColorSpace::Grey);
    }
    EXPECT_EQ(bytesOf(pyramid.levels[0]), bytesOf(source));
    // Level 0 is a copy with its own pixels, not a view of the source.
    EXPECT_FALSE(pyramid.levels[0].sharesPixelsWith(source));
    for (int i = 1; i < 4; ++i) {
        Image8& previous = pyramid.levels[i - 1];
        std::vector<unsigned char> expected(static_cast<std::size_t>(previous.width / 2) * (previous.height / 2));
        // Each level must equal the 2x subsample of the level before it, not of the source.
        ir_subsample2x(expected.data(), previous.data, previous.width, previous.width * previous.height);
        EXPECT_EQ(bytesOf(pyramid.levels[i]), expected) << "level " << i;
    }
}

TEST(ImagePyramid, LevelZeroIsAlwaysMadeAndEachBuildStartsAfresh) {
    Image8 source = texturedGrey(33, 17);
    ImagePyramid pyramid;
    pyramid.buildPyramid(source, 0.5f, 7, false);
    ASSERT_EQ(pyramid.levels.size(), 7u);
    // 33 x 17 halves with truncation: widths 33, 16, 8, 4, 2, 1, 0, so level 6 is empty while
    // heights reach 0 already at level 5.
    EXPECT_EQ(pyramid.levels[1].width, 16);
    EXPECT_EQ(pyramid.levels[1].height, 8);
    EXPECT_EQ(pyramid.levels[6].width, 0);

    for (int count : {1, 0, -3}) {
        // Counts of 1, 0 or below still give one level, a copy of the source, while levelCount
        // keeps the number passed in; the rebuild also drops the seven levels from before.
        pyramid.buildPyramid(source, 0.5f, count, false);
        ASSERT_EQ(pyramid.levels.size(), 1u) << count;
        EXPECT_EQ(pyramid.levelCount, count);
        EXPECT_EQ(bytesOf(pyramid.levels[0]), bytesOf(source));
    }

    // Scales the builder never gets still give a defined inverse.
    pyramid.buildPyramid(source, 0.0f, 2, false);
    EXPECT_EQ(pyramid.inverseScale, 0);
    EXPECT_EQ(pyramid.levels[1].width, 16);
}

TEST(ImagePyramid, BlurredLevelsAreTheHalvedLevelsSmoothed) {
    Image8 source = texturedGrey(64, 48);
    ImagePyramid plain;
    plain.buildPyramid(source, 0.5f, 2, false);
    ImagePyramid smoothed;
    smoothed.buildPyramid(source, 0.5f, 2, true);
    Image8 expected;
    Image8::blur(plain.levels[1], expected, 3);
    // Only levels after the first are smoothed, each with the 3-wide blur of the halved level.
    EXPECT_EQ(bytesOf(smoothed.levels[1]), bytesOf(expected));
    EXPECT_EQ(bytesOf(smoothed.levels[0]), bytesOf(source));
}

TEST(ImagePyramid, AStridedSourceIsCopiedRowByRow) {
    Image8 frame = texturedGrey(40, 30);
    SubImage<unsigned char> region(frame, 8, 6, 16, 12);
    ImagePyramid pyramid;
    pyramid.buildPyramid(region, 0.5f, 2, false);
    // Level 0 holds the region's bytes packed, and level 1 is 16 / 2 = 8 wide.
    EXPECT_EQ(bytesOf(pyramid.levels[0]), bytesOf(region));
    EXPECT_EQ(pyramid.levels[1].width, 8);

    LayerPyramid<Image8> manual;
    // addLayer stores the given image as is, so its level shares the frame's pixels, unlike
    // buildPyramid's copy.
    manual.addLayer(frame);
    EXPECT_TRUE(manual.levels[0].sharesPixelsWith(frame));
}

}  // namespace
}  // namespace keldra::test
