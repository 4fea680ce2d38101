/*
 * Checks how Image8 decodes and encodes pictures through FreeImage. PNGs of several depths are
 * loaded through fromStream, loadFromMemory and loadFromFile, alongside unreadable input, raw
 * memory, JPEG round trips through toStream, and composite serialization. Test pictures are built
 * with the FreeImageTest helpers from the quadrants pattern, and file cases are written into a
 * TempDir. Every failing load is expected to leave a 0 by 0 one-channel grey image, even when the
 * target already held pixels.
 */
#include "engine/foundation/Image.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/support/TempDir.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>

namespace keldra::test {
namespace {

// Red, green, blue and grey quadrants, with a translucent alpha on the right half; row 0 is
// the picture's top row.
std::vector<unsigned char> quadrants(int x, int y) {
    // The 4 by 4 picture splits at 2 on each axis. Every pixel returns four bytes, and callers
    // compare only as many as their image has channels.
    const bool right = x >= 2;
    const bool bottom = y >= 2;
    const unsigned char alpha = right ? 128 : 255;
    if (!bottom) {
        return right ? std::vector<unsigned char>{0, 255, 0, alpha} : std::vector<unsigned char>{255, 0, 0, alpha};
    }
    return right ? std::vector<unsigned char>{90, 90, 90, alpha} : std::vector<unsigned char>{0, 0, 255, alpha};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The reset state every failing load must leave, whatever size and colour space the target had
// before.
void expectEmpty(const Image8& image) {
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.channels, 1);
    EXPECT_EQ(image.colorSpace, FrameColorSpace::Grey);
}

struct PngCase {
    int bitsPerPixel;
    FrameColorSpace colorSpace;
    int channels;
};

class ImageDecoding : public FreeImageTest {};

// Each depth must be read the same way by three paths: 8 bits as grey, 24 as RGB and 32 as RGBA,
// all with row 0 at the picture's top.
TEST_F(ImageDecoding, PngsOfEightTwentyFourAndThirtyTwoBitsKeepTheirLayoutTopRowFirst) {
    const PngCase cases[] = {
        {8, FrameColorSpace::Grey, 1}, {24, FrameColorSpace::RGB, 3}, {32, FrameColorSpace::RGBA, 4}};
    ovrix::test::TempDir dir;
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.bitsPerPixel);
        // Grey pictures hold the red byte of each quadrant, so top and bottom differ.
        const std::vector<unsigned char> png = encodePicture(4, 4, c.bitsPerPixel, FIF_PNG, quadrants);
        ASSERT_FALSE(png.empty());

        Image8 fromBytes;
        // The last argument is false here; the JPEG test shows that true asks for a grey result.
        Image8::fromStream(png, fromBytes, false);
        Image8 fromMemory;
        // loadFromMemory is given encoded PNG bytes here, while a later test gives it raw
        // bottom-up pixels.
        Image8::loadFromMemory(png.data(), static_cast<unsigned>(png.size()), 4, 4, fromMemory);
        const std::string path = dir.file("picture.png");
        writeBytes(path, png);
        Image8 fromFile;
        Image8::loadFromFile(path, fromFile);

        for (const Image8* image : {&fromBytes, &fromMemory, &fromFile}) {
            ASSERT_EQ(image->width, 4);
            ASSERT_EQ(image->height, 4);
            EXPECT_EQ(image->colorSpace, c.colorSpace);
            EXPECT_EQ(image->channels, c.channels);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const std::vector<unsigned char> expected = quadrants(x, y);
                    // Only the first c.channels bytes are compared, so grey images are checked
                    // against the red byte and RGB images ignore alpha.
                    for (int k = 0; k < c.channels; ++k) {
                        EXPECT_EQ(image->ptr(x, y)[k], expected[k]) << x << "," << y << " channel " << k;
                    }
                }
            }
        }
    }
}

TEST_F(ImageDecoding, UnreadableInputGivesAnEmptyGreyImage) {
    // An empty input, a GIF and 64 bytes of noise must all fail. The target starts as a 3 by 3 RGB
    // image, so the check also proves it is reset.
    const Bitmap gifBitmap = makeBitmap(4, 4, 8, quadrants);
    const std::vector<unsigned char> gif = encode(gifBitmap.get(), FIF_GIF);
    ASSERT_FALSE(gif.empty());
    const std::vector<unsigned char> inputs[] = {{}, gif, noise(64, 11)};
    for (const std::vector<unsigned char>& bytes : inputs) {
        Image8 image(3, 3, nullptr, FrameColorSpace::RGB);
        Image8::fromStream(bytes, image, false);
        expectEmpty(image);
    }

    ovrix::test::TempDir dir;
    writeBytes(dir.file("garbage.png"), noise(64, 12));
    writeBytes(dir.file("picture.gif"), gif);
    // Noise under a PNG name, a real GIF, and a path that was never written.
    for (const std::string& path : {dir.file("garbage.png"), dir.file("picture.gif"), dir.file("missing.jpg")}) {
        Image8 image(3, 3, nullptr, FrameColorSpace::RGB);
        Image8::loadFromFile(path, image);
        expectEmpty(image);
    }
}

TEST_F(ImageDecoding, FileFormatComesFromTheContentBeforeTheName) {
    ovrix::test::TempDir dir;
    const std::string path = dir.file("picture.dat");
    // The content is a PNG but the name ends in .dat, so the load can only succeed by recognising
    // the bytes.
    writeBytes(path, encodePicture(4, 4, 24, FIF_PNG, quadrants));
    Image8 image;
    Image8::loadFromFile(path, image);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.colorSpace, FrameColorSpace::RGB);
}

TEST_F(ImageDecoding, OtherPngLayoutsArriveAsGreyOrColourPixels) {
    // A colour palette: indices must not be taken for grey values.
    Bitmap palette(FreeImage_Allocate(5, 3, 8));
    RGBQUAD* colours = FreeImage_GetPalette(palette.get());
    colours[0] = RGBQUAD{0, 0, 255, 0};  // blue, green, red, reserved: red
    colours[1] = RGBQUAD{255, 0, 0, 0};  // blue
    for (int y = 0; y < 3; ++y) {
        BYTE* row = FreeImage_GetScanLine(palette.get(), y);
        for (int x = 0; x < 5; ++x) {
            row[x] = x < 2 ? 0 : 1;
        }
    }
    Image8 colour;
    Image8::fromStream(encode(palette.get(), FIF_PNG), colour, false);
    ASSERT_EQ(colour.colorSpace, FrameColorSpace::RGB);
    EXPECT_EQ(std::vector<unsigned char>(colour.ptr(0, 0), colour.ptr(0, 0) + 3), (std::vector<unsigned char>{255, 0, 0}));
    EXPECT_EQ(std::vector<unsigned char>(colour.ptr(4, 2), colour.ptr(4, 2) + 3), (std::vector<unsigned char>{0, 0, 255}));

    // One bit per pixel: rows hold a bit per pixel, not a byte.
    Bitmap bits(FreeImage_Allocate(100, 7, 1));
    RGBQUAD* blackWhite = FreeImage_GetPalette(bits.get());
    blackWhite[0] = RGBQUAD{0, 0, 0, 0};
    blackWhite[1] = RGBQUAD{255, 255, 255, 0};
    for (int y = 0; y < 7; ++y) {
        // 0x80 sets the row's highest bit, which is pixel 0, to palette index 1.
        FreeImage_GetScanLine(bits.get(), y)[0] = 0x80;  // the first pixel of every row is white
    }
    Image8 mask;
    Image8::fromStream(encode(bits.get(), FIF_PNG), mask, false);
    ASSERT_EQ(mask.width, 100);
    ASSERT_EQ(mask.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(*mask.ptr(0, 6), 255);
    EXPECT_EQ(*mask.ptr(1, 6), 0);
    EXPECT_EQ(*mask.ptr(99, 0), 0);

    // Sixteen-bit grey samples keep their high byte.
    Bitmap deep(FreeImage_AllocateT(FIT_UINT16, 3, 2));
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<unsigned short*>(FreeImage_GetScanLine(deep.get(), y));
        for (int x = 0; x < 3; ++x) {
            // Values 0, 0x4000 and 0x8000, whose high bytes are 0x00, 0x40 and 0x80.
            row[x] = static_cast<unsigned short>(0x4000 * x);
        }
    }
    Image8 grey;
    Image8::fromStream(encode(deep.get(), FIF_PNG), grey, false);
    ASSERT_EQ(grey.width, 3);
    ASSERT_EQ(grey.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(*grey.ptr(1, 0), 0x40);
    EXPECT_EQ(*grey.ptr(2, 1), 0x80);
}

TEST_F(ImageDecoding, RawMemoryIsBottomUpRgbOfTheGivenSize) {
    std::vector<unsigned char> raw(24);
    // Bytes 1 to 24 fill exactly 4 * 2 * 3 bytes, so each pixel can be traced back to its source
    // position.
    std::iota(raw.begin(), raw.end(), 1);
    Image8 image;
    Image8::loadFromMemory(raw.data(), 24, 4, 2, image);
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 2);
    ASSERT_EQ(image.colorSpace, FrameColorSpace::RGB);
    // Source row 1 (bytes 13 ... 24) becomes image row 0.
    EXPECT_EQ(std::vector<unsigned char>(image.data, image.data + 12), std::vector<unsigned char>(raw.begin() + 12, raw.end()));
    EXPECT_EQ(std::vector<unsigned char>(image.data + 12, image.data + 24), std::vector<unsigned char>(raw.begin(), raw.begin() + 12));
}

TEST_F(ImageDecoding, RawMemoryShorterThanItsSizeOrWithoutSizeGivesAnEmptyImage) {
    std::vector<unsigned char> raw(24, 7);
    struct RawCase {
        const unsigned char* data;
        unsigned int count;
        unsigned long width;
        unsigned long height;
    };
    // Cases in order: 23 bytes where 24 are needed; 5 by 2, which needs 30; a zero width; a zero
    // height; a zero count; null data; and a size whose pixel count of 2^80 fits no 64-bit byte
    // count.
    const RawCase cases[] = {{raw.data(), 23, 4, 2},       {raw.data(), 24, 5, 2},  {raw.data(), 24, 0, 2},
                             {raw.data(), 24, 4, 0},       {raw.data(), 0, 4, 2},   {nullptr, 24, 4, 2},
                             {raw.data(), 24, 1ul << 40, 1ul << 40}};
    for (const RawCase& c : cases) {
        Image8 image(2, 2, nullptr, FrameColorSpace::RGB);
        Image8::loadFromMemory(c.data, c.count, c.width, c.height, image);
        expectEmpty(image);
    }
}

class ImageEncoding : public FreeImageTest {};

TEST_F(ImageEncoding, JpegRoundTripKeepsTheChannelsInPlace) {
    // The left half is red (230, 20, 20) and the right half is blue fading with y, reaching 178 at
    // row 13. The three sample points lie away from the edge at x 8, where JPEG blurs colours
    // most.
    Image8 image(16, 16, nullptr, FrameColorSpace::RGB);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            unsigned char* p = image.ptr(x, y);
            p[0] = x < 8 ? 230 : 20;
            p[1] = 20;
            p[2] = x < 8 ? 20 : static_cast<unsigned char>(230 - 4 * y);
        }
    }

    std::vector<unsigned char> jpeg;
    Image8::toStream(jpeg, image);
    ASSERT_GT(jpeg.size(), 2u);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    Image8 back;
    Image8::fromStream(jpeg, back, false);
    ASSERT_EQ(back.width, 16);
    ASSERT_EQ(back.colorSpace, FrameColorSpace::RGB);
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{12, 2}, std::pair{12, 13}}) {
        for (int k = 0; k < 3; ++k) {
            // A tolerance of 12 grey levels allows for JPEG loss, while still catching swapped red
            // and blue channels.
            EXPECT_NEAR(back.ptr(x, y)[k], image.ptr(x, y)[k], 12) << x << "," << y << " channel " << k;
        }
    }

    Image8 grey;
    Image8::fromStream(jpeg, grey, true);
    ASSERT_EQ(grey.colorSpace, FrameColorSpace::Grey);
    // Red (230, 20, 20) has the luma of about 85.
    EXPECT_NEAR(*grey.ptr(2, 2), 85, 8);
}

TEST_F(ImageEncoding, AlphaIsDroppedAndEmptyImagesEncodeToNothing) {
    Image8 rgba(8, 8, nullptr, FrameColorSpace::RGBA);
    for (int i = 0; i < 64; ++i) {
        // Red 200, green and blue 0, alpha 10. Red coming back near 200 rather than scaled down by
        // alpha shows the alpha was dropped, not blended in.
        rgba.data[4 * i] = 200;
        rgba.data[4 * i + 3] = 10;
    }
    std::vector<unsigned char> jpeg;
    Image8::toStream(jpeg, rgba);
    Image8 back;
    Image8::fromStream(jpeg, back, false);
    ASSERT_EQ(back.colorSpace, FrameColorSpace::RGB);
    EXPECT_NEAR(back.ptr(4, 4)[0], 200, 10);

    // The output starts non-empty, so the check proves that encoding an empty image clears it.
    std::vector<unsigned char> nothing{1, 2, 3};
    Image8::toStream(nothing, Image8());
    EXPECT_TRUE(nothing.empty());
}

TEST_F(ImageEncoding, SerializedImagesComeBackGrey) {
    const Image8 colour = [] {
        Image8 image(12, 10, nullptr, FrameColorSpace::RGB);
        for (int i = 0; i < 120; ++i) {
            image.data[3 * i + 1] = 255;  // pure green
        }
        return image;
    }();
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    // Serialization writes a single JPG blob entry.
    colour.toCompositeData(composite, cache);
    ASSERT_EQ(composite.size(), 1u);
    ASSERT_FALSE(composite.at("JPG").asBlob().empty());

    Image8 back;
    back.fromCompositeData(composite, cache);
    ASSERT_EQ(back.width, 12);
    ASSERT_EQ(back.height, 10);
    EXPECT_EQ(back.channels, 1);
    // Pure green decodes to grey: 0.587 * 255 gives about 150.
    EXPECT_NEAR(*back.ptr(5, 5), 150, 6);

    std::map<std::string, Variant> empty;
    Image8().toCompositeData(empty, cache);
    // An empty image still writes the JPG key, holding an empty blob.
    EXPECT_TRUE(empty.at("JPG").asBlob().empty());
    Image8 restored(2, 2, nullptr, FrameColorSpace::RGB);
    // Restoring from an empty blob resets a 2 by 2 RGB image to the empty grey state.
    restored.fromCompositeData(empty, cache);
    expectEmpty(restored);

    std::map<std::string, Variant> missing;
    // With no JPG key, the lookup throws std::out_of_range.
    EXPECT_THROW(restored.fromCompositeData(missing, cache), std::out_of_range);
}

}  // namespace
}  // namespace keldra::test
