/*
 * Tests the converter by building synthetic frames in the layouts it accepts (padded two-plane
 * luma, packed RGB and RGBA, three-plane YUV 4:2:0 with planar or interleaved chroma), delivering
 * them through one requestor, encoding them to JPEG and decoding the result with FreeImage. The
 * decoded image's size, depth, brightness ramp and colour positions show whether padding, channel
 * order and orientation were handled. Refusal cases pass frames whose planes are too small, frames
 * never delivered, or impossible output sizes, and expect a null result, a zeroed size, a set
 * error code and domain, and exactly one logged line. The last two tests cover the
 * reference-counted FreeImage initialisation that each converter takes part in.
 */
#include "common/camera/CameraFrameConverter.h"
#include "common/core/FreeImageLifetime.h"
#include "tests/support/FreeImageBitmap.h"
#include "tests/support/LogCapture.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ovrix::common_code {
namespace {

using sdk::CameraFrame;
using sdk::CameraFramePlane;
using sdk::ColorSpace;
using sdk::ManagedCameraFrame;
using sdk::Size;

struct Rgb {
    int r;
    int g;
    int b;
};

// A synthetic image in the frame's own layout, kept alive with the managed frame made over it.
struct SyntheticFrame {
    // Owns the plane bytes; the planes hold raw pointers into these buffers, so the buffers must
    // stay alive as long as the frame does.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<CameraFramePlane> planes;
    ManagedCameraFrame frame;

    // Wraps the planes and runs the delivery with one requestor, as the cloud recognition
    // client does, so the frame carries its requested (deep-copied) data.
    void deliver(int width, int height, ColorSpace colorSpace) {
        // The frame is built from the planes collected so far, so every addPlane call must come
        // before deliver.
        frame = ManagedCameraFrame(CameraFrame(
            1, 0, sdk::ColorCameraFrameMetadata(60.0f, Size<int>{width, height}, sdk::CameraPosition::Back, colorSpace, 0),
            planes));
        frame.addRequestor();
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
    }

    void addPlane(std::vector<uint8_t> bytes, int pixelStride, int rowStride) {
        buffers.push_back(std::move(bytes));
        planes.emplace_back(buffers.back().data(), static_cast<unsigned>(buffers.back().size()), pixelStride,
                            rowStride);
    }
};

// A smooth luma ramp that differs along both axes, so a flipped or shifted image shows.
uint8_t lumaAt(int x, int y, int width, int height) {
    // Values stay inside a byte: at 640 x 480, the pixel (0, 0) is 16 and the pixel (639, 479) is
    // 16 + 99 + 119 = 234, below the 255 used for padding.
    return static_cast<uint8_t>(16 + x * 100 / width + y * 120 / height);
}

// Top half red, bottom half blue: colour order and orientation in one picture.
Rgb colourAt(int y, int height) {
    // For a height of 48, rows 0 to 23 are red and rows 24 to 47 are blue.
    return y < height / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
}

// BT.601 video-range YUV of a colour, the inverse of the converter's formula.
void toYuv(const Rgb& c, uint8_t& y, uint8_t& u, uint8_t& v) {
    // Worked numbers: red (255, 0, 0) gives Y 82, U 90, V 240; blue (0, 0, 255) gives Y 41, U 240,
    // V 110.
    const double yy = 16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b;
    y = static_cast<uint8_t>(std::lround(yy));
    u = static_cast<uint8_t>(std::lround(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b));
    v = static_cast<uint8_t>(std::lround(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b));
}

// 640 x 480 two-plane YUV with padded luma rows; the padding holds bytes that would show.
SyntheticFrame nv21Frame(int width, int height, int lumaStride) {
    SyntheticFrame f;
    // Filling with 255 makes the row padding white, so any padding byte copied into the image
    // raises the error measured later.
    std::vector<uint8_t> luma(static_cast<size_t>(lumaStride) * height, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            luma[static_cast<size_t>(y) * lumaStride + x] = lumaAt(x, y, width, height);
        }
    }
    f.addPlane(std::move(luma), 1, lumaStride);
    // Neutral chroma (128) at a pixel stride of 2 over half as many rows, so the frame is plain
    // grey.
    f.addPlane(std::vector<uint8_t>(static_cast<size_t>(lumaStride) * height / 2, 128), 2, lumaStride);
    f.deliver(width, height, ColorSpace::YuvNv21);
    return f;
}

// Packed colour pixels (3 or 4 bytes, red first) with padded rows.
SyntheticFrame rgbFrame(int width, int height, int bytesPerPixel, int padding) {
    SyntheticFrame f;
    // With the test's values, 64 RGBA pixels plus 12 bytes give a stride of 268, and 64 RGB pixels
    // plus 5 give 197.
    const int stride = width * bytesPerPixel + padding;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0x7F);
    for (int y = 0; y < height; ++y) {
        const Rgb c = colourAt(y, height);
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytesPerPixel];
            p[0] = static_cast<uint8_t>(c.r);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.b);
            if (bytesPerPixel == 4) {
                // Alpha changes with each pixel, so alpha leaking into a colour channel would show
                // in the decoded colours.
                p[3] = static_cast<uint8_t>(x * 7 + y);  // alpha carries no colour
            }
        }
    }
    f.addPlane(std::move(pixels), bytesPerPixel, stride);
    f.deliver(width, height, bytesPerPixel == 4 ? ColorSpace::Rgba : ColorSpace::Rgb);
    return f;
}

// Three-plane YUV 4:2:0 with padded rows; chroma either planar or interleaved (Cb first, the
// Cr plane starting one byte into the same buffer).
SyntheticFrame yuv420Frame(int width, int height, bool interleaved) {
    SyntheticFrame f;
    // At width 64 the luma stride is 80 and the chroma rows hold 32 samples, with a stride of 40
    // when planar or 72 when interleaved.
    const int lumaStride = width + 16;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    const int chromaStride = (interleaved ? 2 * chromaWidth : chromaWidth) + 8;
    std::vector<uint8_t> luma(static_cast<size_t>(lumaStride) * height, 0);
    std::vector<uint8_t> cb(static_cast<size_t>(chromaStride) * chromaHeight, 0);
    std::vector<uint8_t> cr(cb.size(), 0);
    for (int y = 0; y < height; ++y) {
        uint8_t yy;
        uint8_t u;
        uint8_t v;
        toYuv(colourAt(y, height), yy, u, v);
        for (int x = 0; x < width; ++x) {
            luma[static_cast<size_t>(y) * lumaStride + x] = yy;
        }
        // One chroma row covers two luma rows, so chroma is written only on even rows, into row y
        // / 2.
        if (y % 2 == 0) {
            for (int x = 0; x < chromaWidth; ++x) {
                const size_t row = static_cast<size_t>(y / 2) * chromaStride;
                if (interleaved) {
                    cb[row + 2 * x] = u;
                    cb[row + 2 * x + 1] = v;
                } else {
                    cb[row + x] = u;
                    cr[row + x] = v;
                }
            }
        }
    }
    f.addPlane(std::move(luma), 1, lumaStride);
    // Both chroma planes share the single Cb buffer with a pixel stride of 2; the Cr plane is one
    // byte shorter because it starts one byte later.
    if (interleaved) {
        f.buffers.push_back(std::move(cb));
        const std::vector<uint8_t>& chroma = f.buffers.back();
        const auto size = static_cast<unsigned>(chroma.size());
        f.planes.emplace_back(chroma.data(), size, 2, chromaStride);
        f.planes.emplace_back(chroma.data() + 1, size - 1, 2, chromaStride);
    } else {
        f.addPlane(std::move(cb), 1, chromaStride);
        f.addPlane(std::move(cr), 1, chromaStride);
    }
    f.deliver(width, height, ColorSpace::Yuv420);
    return f;
}

using test::Bitmap;

// The memory stream can be closed right after loading because the decoded bitmap holds its own
// pixels.
Bitmap decodeJpeg(const uint8_t* data, long size) {
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    Bitmap bitmap(FreeImage_LoadFromMemory(FIF_JPEG, memory, 0));
    FreeImage_CloseMemory(memory);
    return bitmap;
}

// The pixel at column x of the image's top-down row y.
Rgb pixelAt(FIBITMAP* bitmap, int x, int y) {
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    // FreeImage stores scanlines bottom-up, so top-down row y is scanline height - 1 - y.
    const uint8_t* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
    // A greyscale image has one byte per pixel, which is returned as all three channels.
    if (FreeImage_GetBPP(bitmap) == 8) {
        return Rgb{line[x], line[x], line[x]};
    }
    const uint8_t* p = line + 3 * x;
    // In 24-bit images the FI_RGBA indices give the platform's byte order for each channel.
    return Rgb{p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
}

void expectColour(FIBITMAP* bitmap, int x, int y, const Rgb& expected) {
    const Rgb actual = pixelAt(bitmap, x, y);
    // The wide tolerance absorbs JPEG's lossy coding and the chroma blur around the red and blue
    // border.
    const int tolerance = 40;
    EXPECT_NEAR(actual.r, expected.r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << "at " << x << "," << y;
}

TEST(CameraFrameConverter, PaddedNv21LumaEncodesTheUnpaddedGreyscaleImage) {
    // A stride of 704 leaves 64 white padding bytes after each 640-pixel row.
    SyntheticFrame f = nv21Frame(640, 480, 704);
    CameraFrameConverter converter;
    long size = 0;
    // The output size is passed height first, then width.
    const uint8_t* jpeg = converter.convertToJPEGData(f.frame, size, 480, 640);
    ASSERT_NE(jpeg, nullptr) << converter.getLastError();
    ASSERT_GT(size, 0);

    Bitmap image = decodeJpeg(jpeg, size);
    ASSERT_TRUE(image);
    ASSERT_EQ(FreeImage_GetWidth(image.get()), 640u);
    ASSERT_EQ(FreeImage_GetHeight(image.get()), 480u);
    EXPECT_EQ(FreeImage_GetBPP(image.get()), 8u);
    EXPECT_EQ(FreeImage_GetColorType(image.get()), FIC_MINISBLACK);

    double totalError = 0.0;
    int worst = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int error = std::abs(pixelAt(image.get(), x, y).r - lumaAt(x, y, 640, 480));
            totalError += error;
            worst = std::max(worst, error);
        }
    }
    // Padding leaking in, a shifted row or a flipped image would push the mean error well above
    // 1.5 and the worst pixel above 12.
    EXPECT_LT(totalError / (640.0 * 480.0), 1.5);
    EXPECT_LE(worst, 12);
}

struct ColourCase {
    const char* name;
    std::function<SyntheticFrame()> make;
    // Chooses convertYUVToRGBJPEGData instead of convertToJPEGData.
    bool threePlane;
};

void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.name;
}

class CameraFrameConverterColour : public testing::TestWithParam<ColourCase> {};

TEST_P(CameraFrameConverterColour, ColoursStayInPlace) {
    SyntheticFrame f = GetParam().make();
    CameraFrameConverter converter;
    long size = 0;
    const uint8_t* jpeg = GetParam().threePlane ? converter.convertYUVToRGBJPEGData(f.frame, size, 48, 64)
                                                : converter.convertToJPEGData(f.frame, size, 48, 64);
    ASSERT_NE(jpeg, nullptr) << converter.getLastError();
    Bitmap image = decodeJpeg(jpeg, size);
    ASSERT_TRUE(image);
    ASSERT_EQ(FreeImage_GetWidth(image.get()), 64u);
    ASSERT_EQ(FreeImage_GetHeight(image.get()), 48u);
    ASSERT_EQ(FreeImage_GetBPP(image.get()), 24u);
    // Rows 2 to 20 lie in the red half (rows below 24) and rows 28 to 45 in the blue half, each at
    // least four rows from the border; the columns sample both edges and the middle.
    for (int y : {2, 10, 20, 28, 37, 45}) {
        for (int x : {1, 30, 62}) {
            expectColour(image.get(), x, y, colourAt(y, 48));
        }
    }
}

// The last argument turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Frames, CameraFrameConverterColour,
    testing::Values(ColourCase{"Rgba", [] { return rgbFrame(64, 48, 4, 12); }, false},
                    ColourCase{"Rgb", [] { return rgbFrame(64, 48, 3, 5); }, false},
                    ColourCase{"Yuv420Planar", [] { return yuv420Frame(64, 48, false); }, true},
                    ColourCase{"Yuv420Interleaved", [] { return yuv420Frame(64, 48, true); }, true}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

struct SizeCase {
    int height;
    int width;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height;
}

class CameraFrameConverterSize : public testing::TestWithParam<SizeCase> {};

TEST_P(CameraFrameConverterSize, RequestedOutputSizeIsHonoured) {
    SyntheticFrame f = nv21Frame(640, 480, 704);
    CameraFrameConverter converter;
    long size = 0;
    const uint8_t* jpeg = converter.convertToJPEGData(f.frame, size, GetParam().height, GetParam().width);
    ASSERT_NE(jpeg, nullptr);
    Bitmap image = decodeJpeg(jpeg, size);
    ASSERT_TRUE(image);
    EXPECT_EQ(static_cast<int>(FreeImage_GetWidth(image.get())), GetParam().width);
    EXPECT_EQ(static_cast<int>(FreeImage_GetHeight(image.get())), GetParam().height);
    // Scaled down, the ramp keeps its orientation: darkest top left, brightest bottom right.
    EXPECT_LT(pixelAt(image.get(), 0, 0).r, pixelAt(image.get(), GetParam().width - 1, GetParam().height - 1).r);
    EXPECT_LT(pixelAt(image.get(), 0, 0).r, pixelAt(image.get(), 0, GetParam().height - 1).r);
}

// The cloud recognition request asks for width 640 and height 640 / aspect ratio.
INSTANTIATE_TEST_SUITE_P(Sizes, CameraFrameConverterSize,
                         testing::Values(SizeCase{480, 640}, SizeCase{240, 320}, SizeCase{360, 640},
                                         SizeCase{7, 13}));

TEST(CameraFrameConverter, SecondConversionReplacesTheFirst) {
    SyntheticFrame grey = nv21Frame(640, 480, 704);
    SyntheticFrame colour = rgbFrame(64, 48, 4, 0);
    CameraFrameConverter converter;
    long firstSize = 0;
    // The first image is 640 x 480 and the second only 64 x 48, so any stale bytes left from the
    // first conversion would lie beyond the second's reported size.
    ASSERT_NE(converter.convertToJPEGData(grey.frame, firstSize, 480, 640), nullptr);
    long secondSize = 0;
    const uint8_t* second = converter.convertToJPEGData(colour.frame, secondSize, 48, 64);
    ASSERT_NE(second, nullptr);
    EXPECT_LT(secondSize, firstSize);
    ASSERT_GE(secondSize, 4);
    // A JPEG starts with the bytes FF D8 and ends with FF D9.
    EXPECT_EQ(second[0], 0xFF);
    EXPECT_EQ(second[1], 0xD8) << "the bytes start with the second image";
    EXPECT_EQ(second[secondSize - 2], 0xFF);
    EXPECT_EQ(second[secondSize - 1], 0xD9) << "and end with it";
    Bitmap image = decodeJpeg(second, secondSize);
    ASSERT_TRUE(image);
    EXPECT_EQ(FreeImage_GetWidth(image.get()), 64u);
    // (10, 5) lies in the red top half.
    expectColour(image.get(), 10, 5, Rgb{255, 0, 0});
}

struct RefusalCase {
    const char* name;
    std::function<SyntheticFrame()> make;
    bool threePlane;
    int height;
    int width;
    int code;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class CameraFrameConverterRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(CameraFrameConverterRefusal, RefusesWithAnErrorInsteadOfReadingPastThePlanes) {
    // Collects the log lines written while the test runs.
    test::LogCapture capture;
    SyntheticFrame f = GetParam().make();
    CameraFrameConverter converter;
    // Starts at a non-zero value, so the check below shows the converter resetting it on refusal.
    long size = 99;
    const uint8_t* jpeg = GetParam().threePlane
                              ? converter.convertYUVToRGBJPEGData(f.frame, size, GetParam().height, GetParam().width)
                              : converter.convertToJPEGData(f.frame, size, GetParam().height, GetParam().width);
    EXPECT_EQ(jpeg, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(converter.getLastError().getCode(), GetParam().code);
    EXPECT_EQ(converter.getLastError().getDomain(), "com.ovrix.camera_frame_converter");
    EXPECT_EQ(capture.lines().size(), 1u) << "the refusal is logged";
}

// A luma plane of width 640 and stride 704 is one byte short of 480 rows.
SyntheticFrame truncatedLuma() {
    SyntheticFrame f;
    // A full plane needs 704 * 479 + 640 bytes, because the last row needs only its 640 samples
    // and not a whole stride.
    f.addPlane(std::vector<uint8_t>(704 * 479 + 639, 0), 1, 704);
    f.deliver(640, 480, ColorSpace::YuvNv21);
    return f;
}

// The frame is never delivered, so it has no requested data.
SyntheticFrame withoutRequestor() {
    SyntheticFrame f;
    f.addPlane(std::vector<uint8_t>(64 * 48, 0), 1, 64);
    f.frame = ManagedCameraFrame(CameraFrame(
        1, 0, sdk::ColorCameraFrameMetadata(60.0f, Size<int>{64, 48}, sdk::CameraPosition::Back, ColorSpace::Grayscale, 0),
        f.planes));
    return f;
}

SyntheticFrame rgbaDeclaredAsLarger() {
    SyntheticFrame f;
    // Only 9216 bytes, but 64 x 48 RGBA needs 704 * 0 + 256 * 47 + 256 = 12288 bytes.
    f.addPlane(std::vector<uint8_t>(64 * 48 * 3, 0), 4, 64 * 4);  // RGB-sized memory
    f.deliver(64, 48, ColorSpace::Rgba);
    return f;
}

// A two-plane frame given to the three-plane conversion.
SyntheticFrame twoPlaneYuv() {
    return nv21Frame(64, 48, 64);
}

SyntheticFrame shortChroma() {
    // Copies the luma (stride 80) and Cb (stride 40) planes of a valid frame; only the Cr plane is
    // short.
    SyntheticFrame f = yuv420Frame(64, 48, false);
    SyntheticFrame g;
    g.addPlane(f.buffers[0], 1, 80);
    g.addPlane(f.buffers[1], 1, 40);
    g.addPlane(std::vector<uint8_t>(40 * 23, 128), 1, 40);  // one row short
    g.deliver(64, 48, ColorSpace::Yuv420);
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    BadFrames, CameraFrameConverterRefusal,
    testing::Values(RefusalCase{"NoRequestedData", withoutRequestor, false, 48, 64, 1001},
                    RefusalCase{"LumaOneByteShort", truncatedLuma, false, 480, 640, 1002},
                    RefusalCase{"RgbaPlaneTooSmall", rgbaDeclaredAsLarger, false, 48, 64, 1002},
                    RefusalCase{"ZeroOutputWidth", [] { return rgbFrame(64, 48, 3, 0); }, false, 48, 0, 1003},
                    RefusalCase{"NegativeOutputHeight", [] { return rgbFrame(64, 48, 3, 0); }, false, -1, 64, 1003},
                    // A small frame asked for a JPEG no coder makes, or of 12 GB of pixels.
                    RefusalCase{"OutputWiderThanJpeg", [] { return rgbFrame(64, 48, 3, 0); }, false, 48, 65501, 1003},
                    RefusalCase{"OutputBeyondThePixelBudget", [] { return rgbFrame(64, 48, 3, 0); }, false, 65500,
                                65500, 1003},
                    RefusalCase{"TwoPlanesForThreePlaneConversion", twoPlaneYuv, true, 48, 64, 1001},
                    RefusalCase{"ChromaPlaneTooSmall", shortChroma, true, 48, 64, 1002}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// These run while no converter holds a reference.
TEST(FreeImageLifetime, ReferencesDecideWhetherTheLibraryIsInitialised) {
    // Initialisation is counted: two calls need two releases before the library is shut down, and
    // a converter holds one reference for as long as it lives.
    ASSERT_FALSE(IsFreeImageInitialized());
    InitializeFreeImageIfNeeded();
    InitializeFreeImageIfNeeded();
    DeInitialiseFreeImageIfNeeded();
    EXPECT_TRUE(IsFreeImageInitialized());
    DeInitialiseFreeImageIfNeeded();
    EXPECT_FALSE(IsFreeImageInitialized());

    DeInitialiseFreeImageIfNeeded();  // one release too many is ignored
    InitializeFreeImageIfNeeded();
    EXPECT_TRUE(IsFreeImageInitialized());
    DeInitialiseFreeImageIfNeeded();
    EXPECT_FALSE(IsFreeImageInitialized());

    {
        CameraFrameConverter converter;
        EXPECT_TRUE(IsFreeImageInitialized());
    }
    EXPECT_FALSE(IsFreeImageInitialized());
}

TEST(FreeImageLifetimeDeathTest, TerminatesWhenTheLibraryIsNotInitialised) {
    ASSERT_FALSE(IsFreeImageInitialized());
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            TerminateIfFreeImageNotInitialized("Frame.cpp", 42, "encode");
        },
        "Frame.cpp:42 encode\nUse of a FreeImage based function prior to calling InitializeFreeImage, "
        "terminating\\.\\.\\.");
    InitializeFreeImageIfNeeded();
    // Once the library is initialised, the check returns normally.
    TerminateIfFreeImageNotInitialized("Frame.cpp", 43, "encode");  // returns
    DeInitialiseFreeImageIfNeeded();
}

}  // namespace
}  // namespace ovrix::common_code
