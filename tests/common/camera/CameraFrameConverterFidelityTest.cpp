// The converter rescales and encodes on its own, and must give exactly what the image library
// gives: its box-filter rescale pixel for pixel, and its JPEG file byte for byte.
#include "common/camera/BoxRescaler.h"
#include "common/camera/CameraFrameConverter.h"
#include "common/core/FreeImageLifetime.h"
#include "tests/support/FreeImageBitmap.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace ovrix::common_code {
namespace {

using sdk::CameraFrame;
using sdk::CameraFramePlane;
using sdk::ColorSpace;
using sdk::ManagedCameraFrame;

using test::Bitmap;

// Each test of the two fixtures below initializes the image library when it starts and
// deinitializes it when it ends.
class LibraryScope : public testing::Test {
protected:
    LibraryScope() { InitializeFreeImageIfNeeded(); }
    ~LibraryScope() override { DeInitialiseFreeImageIfNeeded(); }
};

// The same seed gives the same bytes on every run with the same standard library, so a failing
// case can be reproduced.
std::vector<uint8_t> randomBytes(std::size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(byte(random));
    }
    return bytes;
}

// Smooth gradients with a few hard edges: rescaled values land on every rounding case, not
// only on the averages of noise.
std::vector<uint8_t> sceneBytes(int width, int height, int channels, uint32_t seed) {
    std::vector<uint8_t> bytes = randomBytes(static_cast<std::size_t>(width) * height * channels, seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                uint8_t& b = bytes[(static_cast<std::size_t>(y) * width + x) * channels + c];
                // For width 640 and channel 0, x = 639 on row 0 gives 639 * 255 / 639 = 255. Each
                // row adds 3 and each channel adds 50, wrapped at 256.
                const int smooth = (x * 255 / std::max(1, width - 1) + y * 3 + c * 50) % 256;
                // Pixels where (x / 7 + y / 5) % 3 is 0 keep their random byte, forming noise
                // blocks such as x 0 to 6 on rows 0 to 4. The rest take the gradient, so the block
                // borders are the hard edges.
                b = (x / 7 + y / 5) % 3 == 0 ? b : static_cast<uint8_t>(smooth);
            }
        }
    }
    return bytes;
}

// The library's bitmap of top-down rows of grey or red-green-blue pixels.
Bitmap toBitmap(const std::vector<uint8_t>& pixels, int width, int height, int channels) {
    // An 8- or 24-bit library bitmap; only 1 and 3 channels are handled.
    Bitmap bitmap(FreeImage_Allocate(width, height, channels * 8));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * channels;
        // The library stores rows bottom up, so top row y goes to scan line height - 1 - y. Pixels
        // are written one at a time, so the library's row padding is never touched.
        uint8_t* line = FreeImage_GetScanLine(bitmap.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if (channels == 1) {
                line[x] = row[x];
            } else {
                // FI_RGBA_* give the library's byte position of each colour, which may differ from
                // the R, G, B order of the input.
                line[3 * x + FI_RGBA_RED] = row[3 * x];
                line[3 * x + FI_RGBA_GREEN] = row[3 * x + 1];
                line[3 * x + FI_RGBA_BLUE] = row[3 * x + 2];
            }
        }
    }
    return bitmap;
}

// The inverse of toBitmap: returns top-down packed rows in R, G, B order, sized from the bitmap
// itself.
std::vector<uint8_t> fromBitmap(FIBITMAP* bitmap, int channels) {
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * channels;
        for (int x = 0; x < width; ++x) {
            if (channels == 1) {
                row[x] = line[x];
            } else {
                row[3 * x] = line[3 * x + FI_RGBA_RED];
                row[3 * x + 1] = line[3 * x + FI_RGBA_GREEN];
                row[3 * x + 2] = line[3 * x + FI_RGBA_BLUE];
            }
        }
    }
    return pixels;
}

// The library's way from pixels to JPEG: rescale with its box filter when the size changes,
// then write with its default JPEG settings.
std::vector<uint8_t> libraryJpeg(const std::vector<uint8_t>& pixels, int width, int height, int channels,
                                 int outWidth, int outHeight) {
    Bitmap bitmap = toBitmap(pixels, width, height, channels);
    if (outWidth != width || outHeight != height) {
        // reset frees the unscaled bitmap and takes ownership of the rescaled one; a same-size
        // request skips rescaling.
        bitmap.reset(FreeImage_Rescale(bitmap.get(), outWidth, outHeight, FILTER_BOX));
    }
    FIMEMORY* stream = FreeImage_OpenMemory();
    // Flag 0 selects the library's default JPEG settings.
    EXPECT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, bitmap.get(), stream, 0));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(stream, &data, &size);
    // data points into the stream's own buffer, so it is copied before the stream is closed.
    std::vector<uint8_t> jpeg(data, data + size);
    FreeImage_CloseMemory(stream);
    return jpeg;
}

struct Resize {
    int width, height, outWidth, outHeight;
};

// Down and up, by whole and odd factors, one direction only, one growing while the other
// shrinks (which changes the order of the passes), down to a single pixel.
const Resize kResizes[] = {
    {640, 480, 320, 240}, {640, 480, 160, 120}, {640, 480, 213, 160}, {641, 479, 320, 240}, {1920, 1080, 640, 360},
    {1280, 720, 640, 360}, {300, 200, 299, 201}, {100, 75, 33, 25},  {17, 9, 5, 3},         {7, 5, 1, 1},
    {1, 1, 3, 3},          {32, 24, 64, 48},     {10, 7, 31, 23},    {33, 17, 100, 17},     {33, 17, 33, 50},
    {33, 50, 33, 17},      {50, 40, 10, 80},     {10, 80, 50, 40},   {64, 48, 63, 47},      {97, 61, 96, 62},
};

using BoxRescalerFidelity = LibraryScope;

TEST_F(BoxRescalerFidelity, GivesTheLibrarysBoxRescaleForEverySize) {
    uint32_t seed = 1;
    BoxRescaler rescaler;  // one rescaler for all: its kept tables must follow every size change
    for (const Resize& r : kResizes) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << r.width << " x " << r.height << " to " << r.outWidth << " x "
                                            << r.outHeight << ", " << channels << " channel(s)");
            // seed increments for every size and channel count, so no two cases share pixels.
            const auto pixels = sceneBytes(r.width, r.height, channels, seed++);
            // The temporary input bitmap is released right after the library rescales it.
            Bitmap rescaled(FreeImage_Rescale(toBitmap(pixels, r.width, r.height, channels).get(), r.outWidth,
                                              r.outHeight, FILTER_BOX));
            // A null result would leave nothing to compare, so the case stops here.
            ASSERT_TRUE(rescaled);
            std::vector<uint8_t> ours(static_cast<std::size_t>(r.outWidth) * r.outHeight * channels);
            // The row stride is width * channels, meaning packed rows, unlike the padded test
            // below.
            rescaler.rescale(pixels.data(), r.width, r.height, static_cast<std::size_t>(r.width) * channels, channels,
                             ours.data(), r.outWidth, r.outHeight);
            EXPECT_EQ(ours, fromBitmap(rescaled.get(), channels));
        }
    }
}

// Rows further apart than the pixels they hold (a padded camera plane) are read as rows.
TEST_F(BoxRescalerFidelity, ReadsPaddedRows) {
    constexpr int kWidth = 64, kHeight = 48, kStride = 80;
    // The padding bytes are random like the pixels, so reading them as pixels would change the
    // output. Going from 64 x 48 to 30 x 20 is a non-integer shrink on both axes.
    const auto padded = randomBytes(static_cast<std::size_t>(kStride) * kHeight, 7);
    std::vector<uint8_t> packed;
    for (int y = 0; y < kHeight; ++y) {
        packed.insert(packed.end(), padded.begin() + y * kStride, padded.begin() + y * kStride + kWidth);
    }
    BoxRescaler rescaler;
    std::vector<uint8_t> fromPadded(30 * 20), fromPacked(30 * 20);
    rescaler.rescale(padded.data(), kWidth, kHeight, kStride, 1, fromPadded.data(), 30, 20);
    rescaler.rescale(packed.data(), kWidth, kHeight, kWidth, 1, fromPacked.data(), 30, 20);
    EXPECT_EQ(fromPadded, fromPacked);
}

// A delivered frame over the given planes (pixel stride, row stride each).
struct Frame {
    // Owns the plane memory the frame's planes point into, so it is filled before the planes are
    // built and lives as long as frame.
    std::vector<std::vector<uint8_t>> bytes;
    ManagedCameraFrame frame;

    Frame(int width, int height, ColorSpace colorSpace, std::vector<std::vector<uint8_t>> planeBytes,
          const std::vector<std::pair<int, int>>& strides)
        : bytes(std::move(planeBytes)) {
        std::vector<CameraFramePlane> planes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Each plane gets its buffer, its size in bytes, then the pixel stride and row stride
            // from strides[i]; strides needs an entry for every plane.
            planes.emplace_back(bytes[i].data(), static_cast<unsigned>(bytes[i].size()), strides[i].first,
                                strides[i].second);
        }
        frame = ManagedCameraFrame(CameraFrame(
            1, 0,
            sdk::ColorCameraFrameMetadata(60.0f, sdk::Size<int>{width, height}, sdk::CameraPosition::Back, colorSpace,
                                          0),
            planes));
        // The frame goes through requestor, lock, copy and unlock in that order before a test
        // converts it.
        frame.addRequestor();
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
    }
};

// The converter's JPEG, or the reason it has none.
std::vector<uint8_t> converted(const CameraFrameConverter& converter, const uint8_t* data, long size) {
    // On null, the converter's own error goes into the failure message, and the empty vector
    // returned makes the comparison fail as well.
    EXPECT_NE(data, nullptr) << converter.getLastError();
    return data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

// Equal byte for byte; on a difference, where it starts (files of this size are too long to
// print whole).
testing::AssertionResult sameBytes(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& library) {
    // With four iterators, mismatch stops at the shorter end. If ours is a 100-byte prefix of a
    // 120-byte library file, the difference is reported at byte 100.
    const auto [a, b] = std::mismatch(ours.begin(), ours.end(), library.begin(), library.end());
    if (a == ours.end() && b == library.end()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "ours has " << ours.size() << " bytes, the library's " << library.size()
                                       << "; first difference at byte " << (a - ours.begin());
}

struct Output {
    int width, height;
};

using ConverterFidelity = LibraryScope;

// Grey from a padded luma plane, colour from RGB and RGBA planes: the JPEG is the library's.
TEST_F(ConverterFidelity, FramePlanesGiveTheLibrarysJpeg) {
    constexpr int kWidth = 96, kHeight = 72;
    const Output outputs[] = {{96, 72}, {48, 36}, {40, 30}, {100, 80}, {31, 17}};
    const auto grey = sceneBytes(kWidth, kHeight, 1, 3);
    const auto rgb = sceneBytes(kWidth, kHeight, 3, 4);
    // Luma rows are 16 bytes longer than the image (stride 112 for width 96). The padding is
    // filled with 0x33, so any read of it would show in the output.
    std::vector<uint8_t> paddedLuma(static_cast<std::size_t>(kWidth + 16) * kHeight, 0x33);
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kHeight; ++y) {
        std::copy(grey.begin() + y * kWidth, grey.begin() + (y + 1) * kWidth, paddedLuma.begin() + y * (kWidth + 16));
    }
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // Alpha is the byte index cast to 8 bits, so it varies across the image. The RGBA JPEG is
        // still compared with the RGB one, so alpha must not reach the output.
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<uint8_t>(i)});
    }
    // The second plane is random interleaved chroma, half the luma size; the grey expectation is
    // built from the luma alone.
    Frame nv21(kWidth, kHeight, ColorSpace::YuvNv21, {paddedLuma, randomBytes(kWidth * kHeight / 2, 5)},
               {{1, kWidth + 16}, {2, kWidth}});
    Frame rgbFrame(kWidth, kHeight, ColorSpace::Rgb, {rgb}, {{3, 3 * kWidth}});
    Frame rgbaFrame(kWidth, kHeight, ColorSpace::Rgba, {rgba}, {{4, 4 * kWidth}});

    CameraFrameConverter converter;
    for (const Output& out : outputs) {
        SCOPED_TRACE(testing::Message() << "to " << out.width << " x " << out.height);
        long size = 0;
        // convertToJPEGData takes height before width. The outputs cover no rescale (96 x 72),
        // halving, a 2.4 shrink (40 x 30), growth (100 x 80) and an aspect change (31 x 17), all
        // through one converter.
        const uint8_t* data = converter.convertToJPEGData(nv21.frame, size, out.height, out.width);
        EXPECT_TRUE(sameBytes(converted(converter, data, size),
                              libraryJpeg(grey, kWidth, kHeight, 1, out.width, out.height)))
            << "grey";
        data = converter.convertToJPEGData(rgbFrame.frame, size, out.height, out.width);
        EXPECT_TRUE(
            sameBytes(converted(converter, data, size), libraryJpeg(rgb, kWidth, kHeight, 3, out.width, out.height)))
            << "RGB";
        data = converter.convertToJPEGData(rgbaFrame.frame, size, out.height, out.width);
        EXPECT_TRUE(
            sameBytes(converted(converter, data, size), libraryJpeg(rgb, kWidth, kHeight, 3, out.width, out.height)))
            << "RGBA";
    }
}

// The camera's own sizes, as the cloud request asks for them (640 wide).
TEST_F(ConverterFidelity, CameraSizedFramesGiveTheLibrarysJpeg) {
    const Output frames[] = {{640, 480}, {1280, 720}, {1920, 1080}};
    CameraFrameConverter converter;
    uint32_t seed = 20;
    for (const Output& f : frames) {
        SCOPED_TRACE(testing::Message() << f.width << " x " << f.height);
        const auto grey = sceneBytes(f.width, f.height, 1, seed++);
        // Unpadded planes: luma and chroma rows are both width bytes apart, and the chroma is half
        // the luma size.
        Frame nv21(f.width, f.height, ColorSpace::YuvNv21, {grey, randomBytes(grey.size() / 2, seed++)},
                   {{1, f.width}, {2, f.width}});
        // Keeps the frame's aspect at 640 wide. For 1280 x 720 the ratio is 1.777..., giving about
        // 360, and the cast truncates any fraction.
        const int outHeight = static_cast<int>(640 / (static_cast<float>(f.width) / static_cast<float>(f.height)));
        // The half-size output halves outHeight with integer division, so an odd outHeight rounds
        // down.
        for (const Output& out : {Output{640, outHeight}, Output{320, outHeight / 2}}) {
            long size = 0;
            const uint8_t* data = converter.convertToJPEGData(nv21.frame, size, out.height, out.width);
            EXPECT_TRUE(sameBytes(converted(converter, data, size),
                                  libraryJpeg(grey, f.width, f.height, 1, out.width, out.height)))
                << "to " << out.width << " x " << out.height;
        }
    }
}

}  // namespace
}  // namespace ovrix::common_code
