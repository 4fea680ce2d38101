#include "engine/foundation/Image.h"
#include "engine/imaging/FreeImageBitmap.h"

#include "engine/compute/pool/Buffer.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/imaging/FloodFill.h"
#include "engine/imaging/ImageRoutines.h"
#include "engine/imaging/JpegDecoding.h"
#include "engine/imaging/IntegralImage.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "engine/foundation/WrappedLayer.h"

#include <FreeImage.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

namespace keldra {

namespace {

using Image8 = Image<unsigned char>;

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using Memory = std::unique_ptr<FIMEMORY, MemoryDeleter>;

void makeEmpty(Image8& image) {
    image.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
}

bool hasPixels(const BaseLayer<unsigned char>& layer) {
    return layer.data != nullptr && layer.width > 0 && layer.height > 0;
}

bool isPacked(const BaseLayer<unsigned char>& layer) {
    return layer.stride == layer.width;
}

// The source stride to hand to Layer::resize for a copy of `layer`: 0 for packed rows, else
// the elements from one row to the next.
int resizeStrideOf(const BaseLayer<unsigned char>& layer) {
    return isPacked(layer) ? 0 : layer.stride * layer.channels;
}

// Bytes from the first to one past the last byte a layer spans.
std::pair<const unsigned char*, const unsigned char*> spanOf(const BaseLayer<unsigned char>& layer) {
    if (!hasPixels(layer)) {
        return {nullptr, nullptr};
    }
    const unsigned char* first = layer.ptr(0, 0);
    return {first, layer.ptr(layer.width - 1, layer.height - 1) + layer.channels};
}

// Whether writing `output` could change the pixels `source` reads, or free them.
bool overlaps(const BaseLayer<unsigned char>& source, const Image8& output) {
    const auto [sourceFirst, sourceEnd] = spanOf(source);
    const auto [outputFirst, outputEnd] = spanOf(output);
    if (sourceFirst == nullptr || outputFirst == nullptr) {
        return false;
    }
    const auto low = [](const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    return low(sourceFirst) < low(outputEnd) && low(outputFirst) < low(sourceEnd);
}

// Runs `make` on the output, or, when the output shares the source's pixels, on an image of
// its own that then replaces the output: the source is read whole before anything of it can
// change, and the output's other copies keep the old pixels.
template <typename Make>
void intoOutput(const BaseLayer<unsigned char>& source, Image8& output, Make make) {
    if (!overlaps(source, output)) {
        make(output);
        return;
    }
    Image8 result;
    make(result);
    output = result;
}

// A bitmap holding a copy of the layer's pixels in stored byte order, rows as the layer keeps
// them (the first row is the bitmap's first scan line).
Bitmap bitmapOf(const BaseLayer<unsigned char>& layer) {
    if (!hasPixels(layer)) {
        return nullptr;
    }
    const int bitsPerPixel = layer.channels == 3 ? 24 : (layer.channels == 4 ? 32 : 8);
    // The codec library reads the pixels only; its interface is not const-qualified.
    auto* bits = const_cast<BYTE*>(layer.ptr(0, 0));
    return Bitmap(FreeImage_ConvertFromRawBits(bits, layer.width, layer.height, layer.channels * layer.stride,
                                               bitsPerPixel, 0xff0000, 0xff00, 0xff, FALSE));
}

bool isGreyColorType(FREE_IMAGE_COLOR_TYPE colorType) {
    return colorType == FIC_MINISBLACK || colorType == FIC_MINISWHITE;
}

// The bitmap in one of the layouts an image keeps (8-bit grey, 24 or 32 bits), or null when
// it already is in one. `supported` turns false for bitmaps that cannot be brought into one.
Bitmap normalised(FIBITMAP* bitmap, bool& supported) {
    supported = true;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bitsPerPixel = FreeImage_GetBPP(bitmap);
    Bitmap converted;
    switch (type) {
    case FIT_BITMAP:
        if (bitsPerPixel == 24 || bitsPerPixel == 32 ||
            (bitsPerPixel == 8 && FreeImage_GetColorType(bitmap) == FIC_MINISBLACK)) {
            return nullptr;
        }
        if (isGreyColorType(FreeImage_GetColorType(bitmap))) {
            converted.reset(FreeImage_ConvertToGreyscale(bitmap));
        } else if (FreeImage_IsTransparent(bitmap)) {
            converted.reset(FreeImage_ConvertTo32Bits(bitmap));
        } else {
            converted.reset(FreeImage_ConvertTo24Bits(bitmap));
        }
        break;
    case FIT_UINT16:
        converted.reset(FreeImage_ConvertTo8Bits(bitmap));
        break;
    case FIT_RGB16:
        converted.reset(FreeImage_ConvertTo24Bits(bitmap));
        break;
    case FIT_RGBA16:
        converted.reset(FreeImage_ConvertTo32Bits(bitmap));
        break;
    default:
        break;
    }
    supported = converted != nullptr;
    return converted;
}

// Decoded bitmaps come bottom-up: flipped, copied and released.
void takeDecoded(FIBITMAP* decoded, Image8& image) {
    Bitmap bitmap(decoded);
    if (!bitmap) {
        makeEmpty(image);
        return;
    }
    FreeImage_FlipVertical(bitmap.get());
    fromFreeImage(bitmap.get(), image);
}

bool isDecodedFormat(FREE_IMAGE_FORMAT format) {
    return format == FIF_JPEG || format == FIF_PNG;
}

// Whether a header-only bitmap states a size within the decode budget; a header that could
// not be read is not within it.
bool withinBudget(FIBITMAP* header) {
    if (header == nullptr) {
        return false;
    }
    return Image8::withinDecodeBudget(FreeImage_GetWidth(header), FreeImage_GetHeight(header));
}

// Decodes JPEG or PNG bytes; anything else empties the image. False when the picture is
// refused for its size (the image is then empty too).
bool decodeMemory(const unsigned char* data, std::size_t byteCount, int flags, Image8& image) {
    if (data == nullptr || byteCount == 0 || byteCount > UINT32_MAX) {
        makeEmpty(image);
        return true;
    }
    // The library only reads the memory; its interface is not const-qualified.
    Memory memory(FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(byteCount)));
    if (!memory) {
        makeEmpty(image);
        return true;
    }
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
    if (!isDecodedFormat(format)) {
        makeEmpty(image);
        return true;
    }
    if (format == FIF_JPEG) {
        const JpegDecoding result = decodeJpeg(data, byteCount, (flags & JPEG_GREYSCALE) != 0, image);
        if (result != JpegDecoding::Decoded) {
            makeEmpty(image);
        }
        return result != JpegDecoding::TooLarge;
    }
    const Bitmap header(FreeImage_LoadFromMemory(format, memory.get(), FIF_LOAD_NOPIXELS));
    if (!withinBudget(header.get())) {
        makeEmpty(image);
        return header == nullptr;
    }
    FreeImage_SeekMemory(memory.get(), 0, SEEK_SET);
    takeDecoded(FreeImage_LoadFromMemory(format, memory.get(), flags), image);
    return true;
}

// Copies `rows` rows of `rowBytes` from a raw bottom-up buffer into the image's rows top-down.
void copyBottomUp(const unsigned char* data, std::size_t rowBytes, int rows, Image8& image) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(image.data + static_cast<std::size_t>(y) * rowBytes,
                    data + static_cast<std::size_t>(rows - 1 - y) * rowBytes, rowBytes);
    }
}

// The one-channel exact-ratio reductions that run on the engine's kernels; false when none
// applies. The source is packed and one-channel; the target gets the new size.
bool reduceExactly(const BaseLayer<unsigned char>& source, Image8& target, int newWidth, int newHeight) {
    const int w = source.width;
    const int h = source.height;
    enum class Ratio { None, Half, Third, Quarter, TwoThirds };
    Ratio ratio = Ratio::None;
    if (w == 2 * newWidth && h == 2 * newHeight) {
        ratio = Ratio::Half;
    } else if (w == 3 * newWidth && h == 3 * newHeight) {
        ratio = Ratio::Third;
    } else if (w == 4 * newWidth && h == 4 * newHeight) {
        ratio = Ratio::Quarter;
    } else if (2 * w == 3 * newWidth && 2 * h == 3 * newHeight) {
        ratio = Ratio::TwoThirds;
    }
    // The kernels count bytes in 32-bit integers.
    if (ratio == Ratio::None || static_cast<long long>(w) * h > INT_MAX) {
        return false;
    }
    target.resize(newWidth, newHeight, nullptr, 0, FrameColorSpace::Grey);
    // The kernels read the source only; their interfaces are not const-qualified.
    auto* in = const_cast<unsigned char*>(source.data);
    const int byteCount = w * h;
    switch (ratio) {
    case Ratio::Half:
        ir_subsample2x(target.data, in, w, byteCount);
        break;
    case Ratio::Third:
        ir_subsample3x(target.data, in, w, byteCount);
        break;
    case Ratio::Quarter:
        cmp::ComputeEngine::get_instance().subsample_1_4(source, target);
        break;
    case Ratio::TwoThirds:
        cmp::ComputeEngine::get_instance().subsample_2_3(source, target);
        break;
    case Ratio::None:
        break;
    }
    return true;
}

void scaleInto(const BaseLayer<unsigned char>& source, Image8& target, int newWidth, int newHeight) {
    if (source.width == newWidth && source.height == newHeight) {
        target.resize(newWidth, newHeight, hasPixels(source) ? source.data : nullptr, resizeStrideOf(source),
                      source.colorSpace);
        return;
    }
    if (!hasPixels(source) || newWidth <= 0 || newHeight <= 0) {
        makeEmpty(target);
        return;
    }
    if (source.channels == 1 && isPacked(source) && reduceExactly(source, target, newWidth, newHeight)) {
        return;
    }
    Bitmap bitmap = bitmapOf(source);
    if (bitmap && source.channels >= 3) {
        SwapRedBlue32(bitmap.get());
    }
    const FREE_IMAGE_FILTER filter = newWidth < source.width ? FILTER_BILINEAR : FILTER_BICUBIC;
    Bitmap scaled(bitmap ? FreeImage_Rescale(bitmap.get(), newWidth, newHeight, filter) : nullptr);
    fromFreeImage(scaled.get(), target);
}

// Grey conversion of packed or strided RGB(A) rows with the engine's routine.
void greyRows(const BaseLayer<unsigned char>& source, Image8& output,
              void (*routine)(unsigned char*, unsigned char*, int)) {
    auto* in = const_cast<unsigned char*>(source.data);
    if (isPacked(source)) {
        routine(output.data, in, source.width * source.height);
        return;
    }
    for (int y = 0; y < source.height; ++y) {
        routine(output.ptr(0, y), const_cast<unsigned char*>(source.ptr(0, y)), source.width);
    }
}

// Sum of the source over the inclusive rectangle (x0, y0) ... (x1, y1); the integral's terms
// left of column 0 and above row 0 count as 0. Wrapping arithmetic keeps it exact while the
// true sum stays below 2^32.
unsigned int windowSum(const IntegralImage<unsigned int>& sums, int x0, int y0, int x1, int y1) {
    const auto at = [&sums](int x, int y) { return sums.data[static_cast<std::size_t>(y) * sums.stride + x]; };
    unsigned int total = at(x1, y1);
    if (x0 > 0) {
        total -= at(x0 - 1, y1);
    }
    if (y0 > 0) {
        total -= at(x1, y0 - 1);
    }
    if (x0 > 0 && y0 > 0) {
        total += at(x0 - 1, y0 - 1);
    }
    return total;
}

// The reduced size removeColor works on; the divisions are unsigned, as are the limits.
int colorInvariantDivisor(int width, int height) {
    const unsigned w = static_cast<unsigned>(width);
    const unsigned h = static_cast<unsigned>(height);
    if (w >= 1921 && h >= 1081) {
        return 4;
    }
    if (w >= 1281 && h >= 961) {
        return 3;
    }
    if (w >= 641 && h >= 481) {
        return 2;
    }
    return 1;
}

}  // namespace

void SwapRedBlue32(FIBITMAP* bitmap) {
    if (bitmap == nullptr || FreeImage_GetImageType(bitmap) != FIT_BITMAP) {
        return;
    }
    const unsigned bitsPerPixel = FreeImage_GetBPP(bitmap);
    if (bitsPerPixel < 24 || bitsPerPixel > 39) {
        return;
    }
    const unsigned bytesPerPixel = bitsPerPixel / 8;
    const unsigned lineBytes = FreeImage_GetLine(bitmap);
    const unsigned pitch = FreeImage_GetPitch(bitmap);
    BYTE* row = FreeImage_GetBits(bitmap);
    for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y, row += pitch) {
        for (unsigned x = 0; x + bytesPerPixel <= lineBytes; x += bytesPerPixel) {
            std::swap(row[x], row[x + 2]);
        }
    }
}

void fromFreeImage(FIBITMAP* bitmap, Image8& image) {
    if (bitmap == nullptr || FreeImage_GetWidth(bitmap) == 0 || FreeImage_GetHeight(bitmap) == 0 ||
        !FreeImage_HasPixels(bitmap)) {
        makeEmpty(image);
        return;
    }
    bool supported = true;
    const Bitmap converted = normalised(bitmap, supported);
    if (!supported) {
        makeEmpty(image);
        return;
    }
    FIBITMAP* pixels = converted ? converted.get() : bitmap;
    const unsigned width = FreeImage_GetWidth(pixels);
    const unsigned height = FreeImage_GetHeight(pixels);
    if (width > INT_MAX || height > INT_MAX) {
        makeEmpty(image);
        return;
    }
    FrameColorSpace colorSpace = FrameColorSpace::Grey;
    switch (FreeImage_GetLine(pixels) / width) {
    case 3:
        SwapRedBlue32(pixels);
        colorSpace = FrameColorSpace::RGB;
        break;
    case 4:
        SwapRedBlue32(pixels);
        colorSpace = FrameColorSpace::RGBA;
        break;
    default:
        break;
    }
    image.resize(static_cast<int>(width), static_cast<int>(height), FreeImage_GetBits(pixels),
                 static_cast<int>(FreeImage_GetPitch(pixels)), colorSpace);
}

void Image8::loadFromFile(const std::string& path, Image8& image) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(path.c_str());
    }
    if (!isDecodedFormat(format) || !FreeImage_FIFSupportsReading(format)) {
        makeEmpty(image);
        return;
    }
    if (format == FIF_JPEG) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (decodeJpeg(bytes.data(), bytes.size(), false, image) != JpegDecoding::Decoded) {
            makeEmpty(image);
        }
        return;
    }
    const Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
    if (!withinBudget(header.get())) {
        makeEmpty(image);
        return;
    }
    takeDecoded(FreeImage_Load(format, path.c_str(), 0), image);
}

void Image8::loadFromMemory(const unsigned char* data, unsigned int byteCount, unsigned long width,
                            unsigned long height, Image8& image) {
    if (data == nullptr || byteCount == 0 || width == 0 || height == 0) {
        makeEmpty(image);
        return;
    }
    Memory memory(FreeImage_OpenMemory(const_cast<BYTE*>(data), byteCount));
    const FREE_IMAGE_FORMAT format = memory ? FreeImage_GetFileTypeFromMemory(memory.get(), 0) : FIF_UNKNOWN;
    if (isDecodedFormat(format)) {
        decodeMemory(data, byteCount, 0, image);
        return;
    }
    if (format != FIF_UNKNOWN || width > INT_MAX || height > INT_MAX) {
        makeEmpty(image);
        return;
    }
    // Raw bottom-up RGB: only as many pixels as the data holds.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (rowBytes / 3 != width || byteCount / rowBytes < height) {
        makeEmpty(image);
        return;
    }
    image.resize(static_cast<int>(width), static_cast<int>(height), nullptr, 0, FrameColorSpace::RGB);
    copyBottomUp(data, rowBytes, static_cast<int>(height), image);
}

void Image8::fromStream(const std::vector<unsigned char>& bytes, Image8& image, bool grey) {
    decodeMemory(bytes.data(), bytes.size(), grey ? JPEG_GREYSCALE : 0, image);
}

void Image8::toStream(std::vector<unsigned char>& bytes, const Image8& image) {
    bytes.clear();
    if (!hasPixels(image) || (image.channels != 1 && image.channels != 3 && image.channels != 4)) {
        return;
    }
    // JPEG holds grey or three-channel pixels; alpha is dropped.
    const int channels = image.channels;
    Bitmap bitmap(FreeImage_Allocate(image.width, image.height, channels == 1 ? 8 : 24));
    if (!bitmap) {
        return;
    }
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* in = image.ptr(0, y);
        // The bitmap keeps rows bottom-up.
        BYTE* out = FreeImage_GetScanLine(bitmap.get(), image.height - 1 - y);
        if (channels == 1) {
            std::memcpy(out, in, static_cast<std::size_t>(image.width));
            continue;
        }
        // Red first here, the codec library's own order there, so the JPEG holds true colours.
        for (int x = 0; x < image.width; ++x, in += channels, out += 3) {
            out[FI_RGBA_RED] = in[0];
            out[FI_RGBA_GREEN] = in[1];
            out[FI_RGBA_BLUE] = in[2];
        }
    }
    Memory memory(FreeImage_OpenMemory());
    if (!memory || !FreeImage_SaveToMemory(FIF_JPEG, bitmap.get(), memory.get(), 0)) {
        return;
    }
    BYTE* encoded = nullptr;
    DWORD encodedSize = 0;
    if (FreeImage_AcquireMemory(memory.get(), &encoded, &encodedSize) && encoded != nullptr) {
        bytes.assign(encoded, encoded + encodedSize);
    }
}

void Image8::scaleImage(const BaseLayer<unsigned char>& source, Image8& output, int newWidth, int newHeight) {
    intoOutput(source, output, [&](Image8& target) { scaleInto(source, target, newWidth, newHeight); });
}

void Image8::convertToGreyscale(const BaseLayer<unsigned char>& source, Image8& output) {
    intoOutput(source, output, [&](Image8& target) {
        if (source.colorSpace == FrameColorSpace::RGBA || source.colorSpace == FrameColorSpace::RGB) {
            target.resize(source.width, source.height, nullptr, 0, FrameColorSpace::Grey);
            if (hasPixels(source)) {
                greyRows(source, target,
                         source.colorSpace == FrameColorSpace::RGBA ? ir_rgba2grayscale : ir_rgb2grayscale);
            }
            return;
        }
        Bitmap bitmap = bitmapOf(source);
        if (bitmap && source.channels >= 3) {
            SwapRedBlue32(bitmap.get());
        }
        Bitmap grey(bitmap ? FreeImage_ConvertToGreyscale(bitmap.get()) : nullptr);
        if (!grey) {
            // Nothing to convert: a grey image of the source's (empty) size.
            target.resize(std::max(source.width, 0), std::max(source.height, 0), nullptr, 0, FrameColorSpace::Grey);
            return;
        }
        fromFreeImage(grey.get(), target);
    });
}

void Image8::extractTransparency(const BaseLayer<unsigned char>& source, Image8& output) {
    if (source.channels != 4) {
        makeEmpty(output);
        return;
    }
    // The bitmap holds a copy of the pixels, so the output may be written even where it shares
    // the source's block.
    Bitmap bitmap = bitmapOf(source);
    if (!bitmap) {
        return;
    }
    SwapRedBlue32(bitmap.get());
    if (!FreeImage_IsTransparent(bitmap.get())) {
        return;
    }
    Bitmap alpha(FreeImage_GetChannel(bitmap.get(), FICC_ALPHA));
    if (alpha) {
        fromFreeImage(alpha.get(), output);
    }
}

void Image8::extractTransparencyWhite(const Image8& source, Image8& output) {
    intoOutput(source, output, [&](Image8& mask) {
        mask.resize(source.width, source.height, nullptr, 0, FrameColorSpace::Grey);
        if (mask.data == nullptr) {
            return;
        }
        std::memset(mask.data, 255, static_cast<std::size_t>(mask.width) * mask.height);
        const int right = source.width - 1;
        const int bottom = source.height - 1;
        ir_floodFill(0, 0, source, mask);
        ir_floodFill(0, bottom, source, mask);
        ir_floodFill(right, 0, source, mask);
        ir_floodFill(right, bottom, source, mask);
    });
}

void Image8::blur(const BaseLayer<unsigned char>& source, Image8& output, int kernelSize) {
    intoOutput(source, output, [&](Image8& target) {
        const int width = source.width;
        const int height = source.height;
        target.resize(std::max(width, 0), std::max(height, 0), nullptr, 0, FrameColorSpace::Grey);
        if (width < 3 || height < 3 || kernelSize < 3 || source.data == nullptr) {
            return;
        }
        // An even size smooths as the odd size below it.
        const int r = (kernelSize - 1) / 2;
        const int k = 2 * r + 1;
        const unsigned int divisor = 2u * static_cast<unsigned>(k) * static_cast<unsigned>(k - 2);
        const IntegralImage<unsigned int> sums(source);

        const auto sourceAt = [&source](int x, int y) { return *source.ptr(x, y); };
        for (int y = 0; y < height; ++y) {
            unsigned char* out = target.ptr(0, y);
            const bool borderRow = y < r || y >= height - r;
            for (int x = 0; x < width; ++x) {
                if (borderRow || x < r || x >= width - r) {
                    out[x] = sourceAt(x, y);
                    continue;
                }
                // k rows of the k - 2 inner columns, plus the k - 2 inner rows of all k columns.
                const unsigned int s = windowSum(sums, x - r + 1, y - r, x + r - 1, y + r) +
                                       windowSum(sums, x - r, y - r + 1, x + r, y + r - 1);
                out[x] = static_cast<unsigned char>(s / divisor);
            }
        }
    });
}

void Image8::removeColor(const Image8& source, Image8& output) {
    const int divisor = colorInvariantDivisor(source.width, source.height);
    Image8 reduced;
    const Image8* working = &source;
    if (divisor > 1) {
        scaleImage(source, reduced, static_cast<int>(static_cast<unsigned>(source.width) / divisor),
                   static_cast<int>(static_cast<unsigned>(source.height) / divisor));
        working = &reduced;
    }
    const int width = std::max(working->width, 0);
    const int height = std::max(working->height, 0);

    float mean = 0.0f;
    float variance = 0.0f;
    cmp::ComputeEngine::get_instance().laplacian_mean_variance(*working, nullptr, mean, variance);
    // Busier images need a pixel to stand out further: 3 for a flat image up to 20.
    const int threshold = variance < 300.0f ? static_cast<int>(variance * 17.0f / 300.0f + 3.0f) : 20;

    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    cmp::Buffer<unsigned char> mask(pixelCount);
    std::memset(mask.data, 0, pixelCount);
    for (int y = 1; y + 1 < height; ++y) {
        const unsigned char* above = working->ptr(0, y - 1);
        const unsigned char* row = working->ptr(0, y);
        const unsigned char* below = working->ptr(0, y + 1);
        unsigned char* out = mask.data + static_cast<std::size_t>(y) * width;
        for (int x = 1; x + 1 < width; ++x) {
            const int c = row[x] + threshold;
            if (c > 254) {
                continue;
            }
            const bool standsOut = above[x - 1] < c && above[x] < c && above[x + 1] < c && row[x - 1] < c &&
                                   row[x + 1] < c && below[x - 1] < c && below[x] < c && below[x + 1] < c;
            out[x] = standsOut ? 255 : 0;
        }
    }
    // The working image is not needed any more, so the output may be the source itself.
    output = Image8(width, height, nullptr, FrameColorSpace::Grey);
    if (pixelCount > 0) {
        const WrappedLayer<unsigned char> maskLayer(width, height, mask.data, FrameColorSpace::Grey);
        cmp::ComputeEngine::get_instance().gaussian(maskLayer, output);
    }
}

Image8 Image8::subImage(int x, int y, int regionWidth, int regionHeight, int zoom) const {
    const long long outWidth = static_cast<long long>(regionWidth) * zoom;
    const long long outHeight = static_cast<long long>(regionHeight) * zoom;
    if (zoom < 1 || regionWidth < 0 || regionHeight < 0 || outWidth > INT_MAX || outHeight > INT_MAX) {
        return Image8(0, 0, nullptr, colorSpace);
    }
    Image8 result(static_cast<int>(outWidth), static_cast<int>(outHeight), nullptr, colorSpace);
    const std::size_t c = static_cast<std::size_t>(channels);
    // Only the part of the region inside this image is read; the rest stays 0.
    const int firstColumn = std::max(x, 0);
    const int endColumn = static_cast<int>(std::min<long long>(static_cast<long long>(x) + regionWidth, width));
    const int firstRow = std::max(y, 0);
    const int endRow = static_cast<int>(std::min<long long>(static_cast<long long>(y) + regionHeight, height));
    if (data == nullptr || firstColumn >= endColumn) {
        return result;
    }
    for (int j = firstRow; j < endRow; ++j) {
        const unsigned char* in = ptr(firstColumn, j);
        unsigned char* out = result.ptr((firstColumn - x) * zoom, (j - y) * zoom);
        if (zoom == 1) {
            std::memcpy(out, in, static_cast<std::size_t>(endColumn - firstColumn) * c);
            continue;
        }
        for (int i = firstColumn; i < endColumn; ++i, in += c) {
            for (int dx = 0; dx < zoom; ++dx, out += c) {
                std::memcpy(out, in, c);
            }
        }
        // The first of the zoom rows is written; the others repeat it.
        const unsigned char* written = result.ptr((firstColumn - x) * zoom, (j - y) * zoom);
        const std::size_t rowBytes = static_cast<std::size_t>(endColumn - firstColumn) * zoom * c;
        for (int dy = 1; dy < zoom; ++dy) {
            std::memcpy(result.ptr((firstColumn - x) * zoom, (j - y) * zoom + dy), written, rowBytes);
        }
    }
    return result;
}

void Image8::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    std::vector<unsigned char> bytes;
    if (!Variant::isTransient(cache)) {
        toStream(bytes, *this);
    }
    Variant::Convert<std::vector<unsigned char>>::VfromT(bytes, composite["JPG"], cache);
}

void Image8::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) {
    const std::vector<unsigned char>& bytes = std::as_const(composite.at("JPG")).asBlob();
    Image8 decoded;
    if (!decodeMemory(bytes.data(), bytes.size(), JPEG_GREYSCALE, decoded)) {
        throw std::length_error("stored image is larger than the decode budget");
    }
    *this = decoded;
}

}  // namespace keldra
