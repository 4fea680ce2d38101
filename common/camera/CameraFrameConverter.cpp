#include "common/camera/CameraFrameConverter.h"

#include "common/camera/CameraFramePlaneLayout.h"

#include "common/core/FreeImageLifetime.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ovrix::common_code {

namespace {

using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;

// Below 0 gives 0, from 255 on 255, anything between is truncated. Truncating first and
// clamping the integer gives the same bytes (the formula stays far within int) and compiles
// without branches, which chroma would make unpredictable.
uint8_t clampToByte(double value) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}

// The converter's colour formula, term by term: each product of the formula is a table entry,
// so a pixel costs the very same additions of the very same double values, in the same order.
// Red depends on Y and V only and blue on Y and U only, so their bytes are tabulated whole.
struct YuvTerms {
    YuvTerms() {
        for (int i = 0; i < 256; ++i) {
            const double centred = static_cast<double>(i) - 128.0;
            luma[i] = 1.164 * (static_cast<double>(i) - 16.0);
            redV[i] = 1.596 * centred;
            greenV[i] = 0.813 * centred;
            greenU[i] = 0.392 * centred;
            blueU[i] = 2.017 * centred;
        }
        for (int t = 0; t < kClampRange; ++t) {
            clamped[t] = static_cast<uint8_t>(std::clamp(t - kClampOffset, 0, 255));
        }
        for (int c = 0; c < 256; ++c) {
            for (int y = 0; y < 256; ++y) {
                red[c][y] = clampToByte(luma[y] + redV[c]);
                blue[c][y] = clampToByte(luma[y] + blueU[c]);
            }
        }
    }
    double luma[256];
    double redV[256];
    double greenV[256];
    double greenU[256];
    double blueU[256];
    uint8_t red[256][256];   // [V][Y]
    uint8_t blue[256][256];  // [U][Y]
    // Green truncated to an integer lies between -172 and 433; clamped[t + kClampOffset] is its
    // byte.
    static constexpr int kClampOffset = 512;
    static constexpr int kClampRange = 1024;
    uint8_t clamped[kClampRange];

    uint8_t green(uint8_t y, double greenV, double greenU) const {
        return clamped[static_cast<int>(luma[y] - greenV - greenU) + kClampOffset];
    }
};

const YuvTerms& yuvTerms() {
    static const YuvTerms terms;
    return terms;
}

// Resizes a kept buffer; false when memory runs out.
bool sized(std::vector<uint8_t>& buffer, std::size_t size) {
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

CameraFrameConverter::CameraFrameConverter() {
    InitializeFreeImageIfNeeded();
}

CameraFrameConverter::~CameraFrameConverter() {
    DeInitialiseFreeImageIfNeeded();
}

const uint8_t* CameraFrameConverter::fail(int code, const char* message, long& outSize) {
    outSize = 0;
    _lastError = ovrix::sdk::Error(code, kErrorDomain, message);
    return nullptr;
}

const std::vector<CameraFramePlane>* CameraFrameConverter::requestedPlanes(ovrix::sdk::ManagedCameraFrame& frame,
                                                                          int height, int width,
                                                                          size_t minimumPlanes, long& outSize) {
    const ovrix::sdk::Size<int> size = frame.getColorMetadata().getPixelSize();
    if (size.width <= 0 || size.height <= 0 || width <= 0 || height <= 0) {
        fail(1003, "Unable to convert the camera frame: frame and output sizes must be positive.", outSize);
        return nullptr;
    }
    if (width > kMaxOutputSide || height > kMaxOutputSide ||
        static_cast<long long>(width) * height > kMaxOutputPixels) {
        fail(1003, "Unable to convert the camera frame: the output size is larger than a JPEG can be made.", outSize);
        return nullptr;
    }
    const std::vector<CameraFramePlane>& planes = frame.getRequestedData();
    if (planes.size() < minimumPlanes) {
        fail(1001, "Unable to convert the camera frame: it holds too few requested planes.", outSize);
        return nullptr;
    }
    return &planes;
}

const uint8_t* CameraFrameConverter::convertToJPEGData(ovrix::sdk::ManagedCameraFrame& frame, long& outSize,
                                                       int height, int width) {
    const std::vector<CameraFramePlane>* requested = requestedPlanes(frame, height, width, 1, outSize);
    if (requested == nullptr) {
        return nullptr;
    }
    const std::vector<CameraFramePlane>& planes = *requested;
    const ovrix::sdk::Size<int> size = frame.getColorMetadata().getPixelSize();

    const ColorSpace colorSpace = frame.getColorMetadata().getFrameColorSpace();
    const unsigned bytesPerPixel = colorSpace == ColorSpace::Rgba ? 4 : colorSpace == ColorSpace::Rgb ? 3 : 1;
    // Anything but RGB(A) is encoded from its first plane as grey.
    const CameraFramePlaneLayout layout(
        planes[0], CameraFramePlaneLayout::shapeOf(bytesPerPixel == 1 ? ColorSpace::Grayscale : colorSpace, 0,
                                                   static_cast<uint64_t>(size.width),
                                                   static_cast<uint64_t>(size.height)));
    if (!layout.holdsAllSamples()) {
        return fail(1002, "Unable to convert the camera frame: its plane is smaller than its size requires.",
                    outSize);
    }

    // Packed grey and red-green-blue rows are read where they are; anything else is gathered
    // into grey or red-green-blue rows first (alpha dropped: the JPEG has no alpha).
    const int channels = bytesPerPixel == 1 ? 1 : 3;
    if (layout.sampleStride() == static_cast<uint64_t>(channels)) {
        return encode(layout.row(0), size.width, size.height, static_cast<std::size_t>(layout.rowStride()), channels,
                      width, height, outSize);
    }
    const std::size_t rowBytes = static_cast<std::size_t>(size.width) * channels;
    if (!sized(_frame, rowBytes * static_cast<std::size_t>(size.height))) {
        return fail(1004, "Unable to convert the camera frame: the image could not be allocated.", outSize);
    }
    for (int y = 0; y < size.height; ++y) {
        const uint8_t* source = layout.row(static_cast<uint64_t>(y));
        uint8_t* target = _frame.data() + static_cast<std::size_t>(y) * rowBytes;
        if (channels == 1) {
            for (int x = 0; x < size.width; ++x, source += layout.sampleStride()) {
                target[x] = *source;
            }
            continue;
        }
        for (int x = 0; x < size.width; ++x, source += layout.sampleStride(), target += 3) {
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
        }
    }
    return encode(_frame.data(), size.width, size.height, rowBytes, channels, width, height, outSize);
}

const uint8_t* CameraFrameConverter::convertYUVToRGBJPEGData(ovrix::sdk::ManagedCameraFrame& frame, long& outSize,
                                                             int height, int width) {
    const std::vector<CameraFramePlane>* requested = requestedPlanes(frame, height, width, 3, outSize);
    if (requested == nullptr) {
        return nullptr;
    }
    const std::vector<CameraFramePlane>& planes = *requested;
    const ovrix::sdk::Size<int> size = frame.getColorMetadata().getPixelSize();
    const uint64_t w = static_cast<uint64_t>(size.width);
    const uint64_t h = static_cast<uint64_t>(size.height);
    const CameraFramePlaneLayout luma(planes[0], CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 0, w, h));
    const CameraFramePlaneLayout cb(planes[1], CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 1, w, h));
    const CameraFramePlaneLayout cr(planes[2], CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 2, w, h));
    if (!luma.holdsAllSamples() || !cb.holdsAllSamples() || !cr.holdsAllSamples()) {
        return fail(1002, "Unable to convert the camera frame: a plane is smaller than its size requires.", outSize);
    }

    const std::size_t rowBytes = 3 * static_cast<std::size_t>(w);
    if (!sized(_frame, rowBytes * static_cast<std::size_t>(h))) {
        return fail(1004, "Unable to convert the camera frame: the image could not be allocated.", outSize);
    }
    // R = y + 1.596 v, G = y - 0.813 v - 0.392 u, B = y + 2.017 u with y = 1.164 (Y - 16),
    // u = U - 128 and v = V - 128, in double precision.
    const YuvTerms& terms = yuvTerms();
    const uint64_t lumaStep = luma.sampleStride();
    const uint64_t cbStep = cb.sampleStride();
    const uint64_t crStep = cr.sampleStride();
    for (uint64_t i = 0; i < h; ++i) {
        const uint8_t* yRow = luma.row(i);
        const uint8_t* cbRow = cb.row(i / 2);
        const uint8_t* crRow = cr.row(i / 2);
        uint8_t* target = _frame.data() + i * rowBytes;
        // Each chroma sample serves a pair of pixels.
        for (uint64_t j = 0; j < w; j += 2, cbRow += cbStep, crRow += crStep) {
            const uint8_t* red = terms.red[*crRow];
            const uint8_t* blue = terms.blue[*cbRow];
            const double greenV = terms.greenV[*crRow];
            const double greenU = terms.greenU[*cbRow];
            const auto convert = [&](uint8_t y, uint8_t* pixel) {
                pixel[0] = red[y];
                pixel[1] = terms.green(y, greenV, greenU);
                pixel[2] = blue[y];
            };
            convert(yRow[0], target);
            if (j + 1 < w) {
                convert(yRow[lumaStep], target + 3);
            }
            yRow += 2 * lumaStep;
            target += 6;
        }
    }
    return encode(_frame.data(), size.width, size.height, rowBytes, 3, width, height, outSize);
}

const uint8_t* CameraFrameConverter::encode(const uint8_t* pixels, int width, int height, std::size_t stride,
                                            int channels, int outWidth, int outHeight, long& outSize) {
    if (outWidth != width || outHeight != height) {
        const std::size_t outRowBytes = static_cast<std::size_t>(outWidth) * channels;
        if (!sized(_scaled, outRowBytes * static_cast<std::size_t>(outHeight))) {
            return fail(1004, "Unable to convert the camera frame: the image could not be rescaled.", outSize);
        }
        try {
            _rescaler.rescale(pixels, width, height, stride, channels, _scaled.data(), outWidth, outHeight);
        } catch (const std::bad_alloc&) {
            return fail(1004, "Unable to convert the camera frame: the image could not be rescaled.", outSize);
        }
        pixels = _scaled.data();
        stride = outRowBytes;
    }
    if (!_encoder.encode(pixels, outWidth, outHeight, stride, channels) || _encoder.size() == 0) {
        return fail(1004, "Unable to convert the camera frame: JPEG encoding failed.", outSize);
    }
    outSize = static_cast<long>(_encoder.size());
    _lastError = ovrix::sdk::Error::NoError();
    return _encoder.data();
}

}  // namespace ovrix::common_code
