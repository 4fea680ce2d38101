#pragma once

#include "common/core/FreeImageLifetime.h"
#include "engine/foundation/Image.h"
#include "tests/support/FreeImageBitmap.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace keldra::test {

using Image8 = Image<unsigned char>;

// Holds a reference on the codec library for the tests of one suite.
class FreeImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    static void TearDownTestSuite() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }
};

using ovrix::test::Bitmap;

// The pixel (x, y) of a picture, top row first, red first; the bitmap layout decides how many
// of the channels are used.
using PixelSource = std::function<std::vector<unsigned char>(int x, int y)>;

// A bitmap of the picture (24 or 32 bits in the codec library's channel order, 8 bits as grey).
inline Bitmap makeBitmap(int width, int height, int bitsPerPixel, const PixelSource& pixel) {
    Bitmap bitmap(FreeImage_Allocate(width, height, bitsPerPixel));
    for (int y = 0; y < height; ++y) {
        BYTE* out = FreeImage_GetScanLine(bitmap.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::vector<unsigned char> p = pixel(x, y);
            if (bitsPerPixel == 8) {
                out[x] = p[0];
                continue;
            }
            BYTE* px = out + x * (bitsPerPixel / 8);
            px[FI_RGBA_RED] = p[0];
            px[FI_RGBA_GREEN] = p[1];
            px[FI_RGBA_BLUE] = p[2];
            if (bitsPerPixel == 32) {
                px[FI_RGBA_ALPHA] = p.size() > 3 ? p[3] : 255;
            }
        }
    }
    return bitmap;
}

inline std::vector<unsigned char> encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    std::vector<unsigned char> bytes;
    if (FreeImage_SaveToMemory(format, bitmap, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        bytes.assign(data, data + size);
    }
    FreeImage_CloseMemory(memory);
    return bytes;
}

inline std::vector<unsigned char> encodePicture(int width, int height, int bitsPerPixel, FREE_IMAGE_FORMAT format,
                                                const PixelSource& pixel) {
    const Bitmap bitmap = makeBitmap(width, height, bitsPerPixel, pixel);
    return encode(bitmap.get(), format);
}

// Seeded noise bytes.
inline std::vector<unsigned char> noise(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> values(count);
    for (unsigned char& value : values) {
        value = static_cast<unsigned char>(byte(random));
    }
    return values;
}

// A one-channel image with a smooth pattern plus seeded noise.
inline Image8 texturedGrey(int width, int height, std::uint32_t seed = 3) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-12, 12);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int value = (x * 7 + y * 3) % 200 + 20 + jitter(random);
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(value);
        }
    }
    return Image8(width, height, pixels.data(), FrameColorSpace::Grey);
}

inline std::vector<unsigned char> bytesOf(const BaseLayer<unsigned char>& layer) {
    std::vector<unsigned char> bytes;
    for (int y = 0; y < layer.height; ++y) {
        const unsigned char* row = layer.ptr(0, y);
        bytes.insert(bytes.end(), row, row + static_cast<std::size_t>(layer.width) * layer.channels);
    }
    return bytes;
}

}  // namespace keldra::test
