/*
 * Checks how Image8 scales, converts to grey, pulls out transparency and cuts zoomed sub-images.
 * Exact grey ratios are compared with the engine's subsample kernels, and other sizes with the
 * codec library's own rescale. Colour, strided and aliased inputs are checked against hand-built
 * pixels. Each fixture derives from FreeImageTest, and the cases build their sources with
 * texturedGrey and compare plain bytes through bytesOf.
 */
#include "engine/compute/kernels/Subsample.h"
#include "engine/foundation/Image.h"
#include "engine/imaging/ImageRoutines.h"
#include "engine/foundation/SubImage.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace keldra::test {
namespace {

// What the codec library's resampling gives for a grey image, for comparison.
std::vector<unsigned char> rescaledByFreeImage(const Image8& source, int width, int height, FREE_IMAGE_FILTER filter) {
    // The raw rows are handed over with a pitch equal to the width, so the source must be packed.
    // Using topdown FALSE when wrapping and reading scanline y in order keeps the rows in the
    // source's memory order on both sides of the comparison.
    Bitmap bitmap(FreeImage_ConvertFromRawBits(const_cast<BYTE*>(source.data), source.width, source.height,
                                               source.width, 8, 0xff0000, 0xff00, 0xff, FALSE));
    Bitmap scaled(FreeImage_Rescale(bitmap.get(), width, height, filter));
    std::vector<unsigned char> bytes;
    for (int y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(scaled.get(), y);
        bytes.insert(bytes.end(), row, row + width);
    }
    return bytes;
}

// One exact-ratio case: the source size divides evenly by the ratio, and reference writes width x
// height expected bytes into a buffer the caller has already sized.
struct KernelCase {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    int width;
    int height;
    std::function<void(Image8&, unsigned char*)> reference;
};

class ImageScaling : public FreeImageTest {};

TEST_F(ImageScaling, ExactGreyRatiosRunOnTheEngineKernels) {
    // The sizes make each ratio exact: 640 / 2 = 320, 639 / 3 = 213 and 480 / 3 = 160, 640 / 4 =
    // 160, and 639 x 2 / 3 = 426 with 480 x 2 / 3 = 320.
    const KernelCase cases[] = {
        {"half", 640, 480, 320, 240,
         [](Image8& s, unsigned char* out) { ir_subsample2x(out, s.data, s.width, s.width * s.height); }},
        {"third", 639, 480, 213, 160,
         [](Image8& s, unsigned char* out) { ir_subsample3x(out, s.data, s.width, s.width * s.height); }},
        {"quarter", 640, 480, 160, 120,
         [](Image8& s, unsigned char* out) { cmp::subsample_1_4(s.data, out, s.width, s.height); }},
        {"two thirds", 639, 480, 426, 320,
         [](Image8& s, unsigned char* out) { cmp::subsample_2_3(s.data, out, s.width, s.height); }},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 source = texturedGrey(c.sourceWidth, c.sourceHeight);
        // The reference kernels only write through the pointer, so the buffer must hold width x
        // height bytes before they run.
        std::vector<unsigned char> expected(static_cast<std::size_t>(c.width) * c.height);
        c.reference(source, expected.data());
        Image8 scaled;
        // The result must match the kernel byte for byte, so scaleImage has to choose that kernel
        // for these exact sizes and not a general resampler.
        Image8::scaleImage(source, scaled, c.width, c.height);
        ASSERT_EQ(scaled.width, c.width);
        ASSERT_EQ(scaled.height, c.height);
        EXPECT_EQ(scaled.colorSpace, FrameColorSpace::Grey);
        EXPECT_EQ(bytesOf(scaled), expected);
    }
}

TEST_F(ImageScaling, OtherSizesAreResampledBilinearWhenNarrowerAndBicubicOtherwise) {
    const Image8 source = texturedGrey(640, 480);
    struct FilterCase {
        int width;
        int height;
        FREE_IMAGE_FILTER filter;
    };
    // 427 is not an exact 2/3 of 640, so no kernel applies; it is narrower than the source and
    // must match bilinear, while 960 x 720 is larger and must match bicubic.
    for (const FilterCase& c : {FilterCase{427, 320, FILTER_BILINEAR}, FilterCase{960, 720, FILTER_BICUBIC}}) {
        SCOPED_TRACE(c.width);
        Image8 scaled;
        Image8::scaleImage(source, scaled, c.width, c.height);
        ASSERT_EQ(scaled.width, c.width);
        ASSERT_EQ(scaled.height, c.height);
        EXPECT_EQ(scaled.colorSpace, FrameColorSpace::Grey);
        EXPECT_EQ(bytesOf(scaled), rescaledByFreeImage(source, c.width, c.height, c.filter));
    }
}

TEST_F(ImageScaling, ColourImagesKeepTheirChannelOrderAndSameSizeIsACopy) {
    // 8 x 6 = 48 pixels of three bytes each; red is 240 everywhere, blue carries the pixel index
    // and green is never written.
    Image8 source(8, 6, nullptr, FrameColorSpace::RGB);
    for (int i = 0; i < 48; ++i) {
        source.data[3 * i] = 240;  // red
        source.data[3 * i + 2] = static_cast<unsigned char>(i);
    }
    Image8 half;
    // An exact half of a colour image: channel 0 must stay at 240 and channel 1 at 0, so the
    // channels are not swapped on the way through.
    Image8::scaleImage(source, half, 4, 3);
    ASSERT_EQ(half.colorSpace, FrameColorSpace::RGB);
    EXPECT_EQ(half.ptr(2, 1)[0], 240);
    EXPECT_EQ(half.ptr(2, 1)[1], 0);

    Image8 same;
    // Asking for the source's own size must give an equal copy with its own pixel buffer, not a
    // view of the source.
    Image8::scaleImage(source, same, 8, 6);
    EXPECT_EQ(bytesOf(same), bytesOf(source));
    EXPECT_FALSE(same.sharesPixelsWith(source));
}

TEST_F(ImageScaling, AnOutputSharingTheSourceLeavesTheOtherCopiesAlone) {
    const Image8 source = texturedGrey(64, 48);
    const std::vector<unsigned char> before = bytesOf(source);
    Image8 output = source;  // shares the pixels
    // The same object is both input and output; the scaled pixels must go to a new buffer so that
    // source, which shares the old one, keeps its bytes.
    Image8::scaleImage(output, output, 32, 24);
    EXPECT_EQ(bytesOf(source), before);
    ASSERT_EQ(output.width, 32);
    std::vector<unsigned char> expected(32 * 24);
    // The expected bytes come from the untouched source, which also proves the scale read the
    // pixels before output was replaced.
    ir_subsample2x(expected.data(), const_cast<unsigned char*>(source.data), 64, 64 * 48);
    EXPECT_EQ(bytesOf(output), expected);
}

TEST_F(ImageScaling, StridedSourcesAreReadRowByRow) {
    Image8 frame = texturedGrey(20, 10);
    // An 8 x 6 window at (4, 2) of a 20-pixel-wide frame, so each row is read 20 bytes after the
    // last, not 8.
    SubImage<unsigned char> region(frame, 4, 2, 8, 6);
    Image8 copy;
    Image8::scaleImage(region, copy, 8, 6);
    EXPECT_EQ(bytesOf(copy), bytesOf(region));
    Image8 grown;
    // 12 x 9 is 1.5 times the region, which takes the resampling path rather than the copy path,
    // and that path must also accept the stride.
    Image8::scaleImage(region, grown, 12, 9);
    EXPECT_EQ(grown.width, 12);
    EXPECT_EQ(grown.height, 9);
}

// One colour pixel and the grey value it must turn into.
struct GreyCase {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char grey;
};

class ImageGreyscale : public FreeImageTest {};

TEST_F(ImageGreyscale, PrimariesGiveTheirWeightedGrey) {
    // Red, green and blue alone give 76, 149 and 29, which sum to 254, yet white gives 255, so the
    // grey is not just the sum of the per-channel results.
    const GreyCase cases[] = {{255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}, {255, 255, 255, 255}};
    for (const GreyCase& c : cases) {
        const unsigned char rgb[] = {c.r, c.g, c.b};
        const unsigned char rgba[] = {c.r, c.g, c.b, 17};
        // The same pixel as RGB and as RGBA with alpha 17 must give the same grey, so alpha plays
        // no part.
        for (const Image8& source :
             {Image8(1, 1, rgb, FrameColorSpace::RGB), Image8(1, 1, rgba, FrameColorSpace::RGBA)}) {
            Image8 grey;
            Image8::convertToGreyscale(source, grey);
            ASSERT_EQ(grey.channels, 1);
            EXPECT_EQ(grey.colorSpace, FrameColorSpace::Grey);
            EXPECT_EQ(grey.data[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
}

TEST_F(ImageGreyscale, GreySourcesAreCopiedAlsoInPlace) {
    Image8 image = texturedGrey(9, 7);
    const std::vector<unsigned char> before = bytesOf(image);
    Image8 copy;
    Image8::convertToGreyscale(image, copy);
    EXPECT_EQ(bytesOf(copy), before);

    // Converting an image into itself must leave a grey image unchanged.
    Image8::convertToGreyscale(image, image);
    EXPECT_EQ(bytesOf(image), before);
}

TEST_F(ImageGreyscale, StridedColourRowsAreReadWhereTheyLie) {
    Image8 frame(6, 4, nullptr, FrameColorSpace::RGB);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            frame.ptr(x, y)[1] = x >= 2 ? 255 : 0;  // green right of column 2
        }
    }
    // The 3 x 2 window at (2, 1) lies wholly in columns 2 to 4, where green is 255, so each of its
    // 6 pixels must give 149.
    SubImage<unsigned char> region(frame, 2, 1, 3, 2);
    Image8 grey;
    Image8::convertToGreyscale(region, grey);
    ASSERT_EQ(grey.width, 3);
    EXPECT_EQ(bytesOf(grey), std::vector<unsigned char>(6, 149));
}

class ImageTransparency : public FreeImageTest {};

TEST_F(ImageTransparency, TheAlphaChannelOfTranslucentImagesOnly) {
    Image8 output(2, 2, nullptr, FrameColorSpace::RGB);
    // A source without alpha empties the output: its width goes from 2 to 0.
    Image8::extractTransparency(Image8(3, 2, nullptr, FrameColorSpace::RGB), output);
    EXPECT_EQ(output.width, 0);

    Image8 opaque(3, 2, nullptr, FrameColorSpace::RGBA);
    for (int i = 0; i < 6; ++i) {
        opaque.data[4 * i + 3] = 255;
    }
    Image8 untouched(5, 5, nullptr, FrameColorSpace::Grey);
    // When every alpha is 255 the output is left as it was, still 5 wide and grey.
    Image8::extractTransparency(opaque, untouched);
    EXPECT_EQ(untouched.width, 5);

    Image8 translucent(3, 2, opaque.data, FrameColorSpace::RGBA);
    // Changing alpha at (2, 0) to 7 and at (0, 1) to 0 yields the row-major plane 255, 255, 7 / 0,
    // 255, 255.
    translucent.ptr(2, 0)[3] = 7;
    translucent.ptr(0, 1)[3] = 0;
    Image8 alpha;
    Image8::extractTransparency(translucent, alpha);
    ASSERT_EQ(alpha.width, 3);
    ASSERT_EQ(alpha.height, 2);
    EXPECT_EQ(alpha.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(bytesOf(alpha), (std::vector<unsigned char>{255, 255, 7, 0, 255, 255}));
}

TEST_F(ImageTransparency, WhiteBackgroundTouchingTheBorderIsMaskedOut) {
    struct MaskCase {
        const char* name;
        std::vector<std::string> picture;  // '#' black, '.' white
        std::vector<std::string> mask;     // '0' or 'X' (255)
    };
    // White reachable from the border goes to 0 and everything else to 255. An all-white picture
    // is wholly border-connected; white enclosed by black is kept along with the black; and in the
    // pocket case every white cell touches the border.
    const MaskCase cases[] = {
        {"all white", {"....", "....", "...."}, {"0000", "0000", "0000"}},
        {"black frame", {"#####", "#...#", "#...#", "#####"}, {"XXXXX", "XXXXX", "XXXXX", "XXXXX"}},
        {"black ring on white",
         {"......", ".####.", ".#..#.", ".####.", "......"},
         {"000000", "0XXXX0", "0XXXX0", "0XXXX0", "000000"}},
        {"white corner pocket", {"..#.", "###.", "#...", "#..."}, {"00X0", "XXX0", "X000", "X000"}},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int height = static_cast<int>(c.picture.size());
        const int width = static_cast<int>(c.picture[0].size());
        Image8 picture(width, height, nullptr, FrameColorSpace::Grey);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                *picture.ptr(x, y) = c.picture[y][x] == '.' ? 255 : 0;
            }
        }
        Image8 mask;
        Image8::extractTransparencyWhite(picture, mask);
        ASSERT_EQ(mask.width, width);
        ASSERT_EQ(mask.height, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(*mask.ptr(x, y), c.mask[y][x] == 'X' ? 255 : 0) << x << "," << y;
            }
        }
    }
}

TEST(ImageSubImage, RepeatsEachPixelIntoAZoomBlock) {
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Image8 image(2, 2, pixels, FrameColorSpace::RGB);
    // Two pixels wide and one high at zoom 3 gives 6 x 3, with each source pixel repeated into a 3
    // x 3 block.
    const Image8 zoomed = image.subImage(0, 0, 2, 1, 3);
    ASSERT_EQ(zoomed.width, 6);
    ASSERT_EQ(zoomed.height, 3);
    EXPECT_EQ(zoomed.colorSpace, FrameColorSpace::RGB);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Columns 0 to 2 repeat the first pixel (bytes 1, 2, 3) and columns 3 to 5 the second
            // (bytes 4, 5, 6), on all three rows.
            const unsigned char* expected = x < 3 ? pixels : pixels + 3;
            EXPECT_EQ(std::memcmp(zoomed.ptr(x, y), expected, 3), 0) << x << "," << y;
        }
    }

    // At zoom 1 the patch is the plain pixel at (1, 1), whose three bytes sit at offset 9.
    const Image8 patch = image.subImage(1, 1, 1, 1, 1);
    EXPECT_EQ(bytesOf(patch), (std::vector<unsigned char>{10, 11, 12}));
}

TEST(ImageSubImage, ReadsZeroOutsideTheImageAndNothingForZoomBelowOne) {
    const Image8 grey = texturedGrey(4, 4);
    // The window covers columns 2 to 5 and rows -1 to 1 at zoom 2, making 8 x 6. Output (1, 3)
    // maps to source (2 + 0, -1 + 1) = (2, 0), (3, 5) maps to (3, 1), and (4, 5) maps to column 4,
    // which lies outside and reads 0.
    const Image8 overhanging = grey.subImage(2, -1, 4, 3, 2);
    ASSERT_EQ(overhanging.width, 8);
    ASSERT_EQ(overhanging.height, 6);
    EXPECT_EQ(*overhanging.ptr(0, 0), 0);                // row -1
    EXPECT_EQ(*overhanging.ptr(1, 3), *grey.ptr(2, 0));  // row 0 of the image
    EXPECT_EQ(*overhanging.ptr(3, 5), *grey.ptr(3, 1));
    EXPECT_EQ(*overhanging.ptr(4, 5), 0);  // column 4

    for (int zoom : {0, -2}) {
        // Zoom 0 or below gives an empty image, not an error.
        const Image8 none = grey.subImage(0, 0, 2, 2, zoom);
        EXPECT_EQ(none.width, 0);
        EXPECT_EQ(none.height, 0);
    }
}

}  // namespace
}  // namespace keldra::test
