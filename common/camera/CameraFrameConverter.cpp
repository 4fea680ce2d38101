#include "common/camera/CameraFrameConverter.h"

#include "common/camera/CameraFramePlaneLayout.h"

#include "common/core/FreeImageLifetime.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ovrix::common_code {

namespace {

using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// The converter's colour formula, term by term: each product of the formula is a table entry,
// so a pixel costs three or four additions of the very same double values, in the same order.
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
    }
    double luma[256];
    double redV[256];
    double greenV[256];
    double greenU[256];
    double blueU[256];
};

const YuvTerms& yuvTerms() {
    static const YuvTerms terms;
    return terms;
}

uint8_t clampToByte(double value) {
    if (value <= 0.0) {
        return 0;
    }
    if (value >= 255.0) {
        return 255;
    }
    return static_cast<uint8_t>(value);
}

// FreeImage keeps rows bottom-up: the frame's top row goes into the last scan line, so no
// flip is needed afterwards.
uint8_t* scanLineForFrameRow(FIBITMAP* bitmap, int height, int y) {
    return FreeImage_GetScanLine(bitmap, height - 1 - y);
}

}  // namespace

CameraFrameConverter::CameraFrameConverter() {
    InitializeFreeImageIfNeeded();
    _stream = FreeImage_OpenMemory();
}

CameraFrameConverter::~CameraFrameConverter() {
    if (_bitmap != nullptr) {
        FreeImage_Unload(_bitmap);
    }
    if (_stream != nullptr) {
        FreeImage_CloseMemory(_stream);
    }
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
    const std::vector<CameraFramePlane>& planes = frame.getRequestedData();
    if (planes.size() < minimumPlanes) {
        fail(1001, "Unable to convert the camera frame: it holds too few requested planes.", outSize);
        return nullptr;
    }
    return &planes;
}

FIBITMAP* CameraFrameConverter::frameBitmap(int width, int height, unsigned bitsPerPixel, long& outSize) {
    if (_bitmap != nullptr && static_cast<int>(FreeImage_GetWidth(_bitmap)) == width &&
        static_cast<int>(FreeImage_GetHeight(_bitmap)) == height && FreeImage_GetBPP(_bitmap) == bitsPerPixel) {
        return _bitmap;
    }
    if (_bitmap != nullptr) {
        FreeImage_Unload(_bitmap);
    }
    _bitmap = FreeImage_Allocate(width, height, static_cast<int>(bitsPerPixel));
    if (_bitmap == nullptr) {
        fail(1004, "Unable to convert the camera frame: the image could not be allocated.", outSize);
    }
    return _bitmap;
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

    FIBITMAP* bitmap = frameBitmap(size.width, size.height, bytesPerPixel == 1 ? 8 : 24, outSize);
    if (bitmap == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < size.height; ++y) {
        const uint8_t* source = layout.row(static_cast<uint64_t>(y));
        uint8_t* target = scanLineForFrameRow(bitmap, size.height, y);
        if (bytesPerPixel == 1 && layout.sampleStride() == 1) {
            std::memcpy(target, source, static_cast<size_t>(size.width));
            continue;
        }
        if (bytesPerPixel == 1) {
            for (int x = 0; x < size.width; ++x, source += layout.sampleStride()) {
                target[x] = *source;
            }
            continue;
        }
        // Frames are red first; FreeImage orders the channels of a pixel its own way.
        for (int x = 0; x < size.width; ++x, source += layout.sampleStride(), target += 3) {
            target[FI_RGBA_RED] = source[0];
            target[FI_RGBA_GREEN] = source[1];
            target[FI_RGBA_BLUE] = source[2];
        }
    }
    return encode(bitmap, width, height, outSize);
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

    FIBITMAP* bitmap = frameBitmap(size.width, size.height, 24, outSize);
    if (bitmap == nullptr) {
        return nullptr;
    }
    // R = y + 1.596 v, G = y - 0.813 v - 0.392 u, B = y + 2.017 u with y = 1.164 (Y - 16),
    // u = U - 128 and v = V - 128, in double precision.
    const YuvTerms& terms = yuvTerms();
    for (uint64_t i = 0; i < h; ++i) {
        const uint8_t* yRow = luma.row(i);
        const uint8_t* cbRow = cb.row(i / 2);
        const uint8_t* crRow = cr.row(i / 2);
        uint8_t* target = scanLineForFrameRow(bitmap, size.height, static_cast<int>(i));
        for (uint64_t j = 0; j < w; ++j, target += 3) {
            const double yy = terms.luma[yRow[j * luma.sampleStride()]];
            const uint8_t u = cbRow[(j / 2) * cb.sampleStride()];
            const uint8_t v = crRow[(j / 2) * cr.sampleStride()];
            target[FI_RGBA_RED] = clampToByte(yy + terms.redV[v]);
            target[FI_RGBA_GREEN] = clampToByte(yy - terms.greenV[v] - terms.greenU[u]);
            target[FI_RGBA_BLUE] = clampToByte(yy + terms.blueU[u]);
        }
    }
    return encode(bitmap, width, height, outSize);
}

const uint8_t* CameraFrameConverter::encode(FIBITMAP* frame, int width, int height, long& outSize) {
    Bitmap rescaled;
    FIBITMAP* bitmap = frame;
    if (static_cast<int>(FreeImage_GetWidth(frame)) != width || static_cast<int>(FreeImage_GetHeight(frame)) != height) {
        rescaled.reset(FreeImage_Rescale(frame, width, height, FILTER_BOX));
        if (!rescaled) {
            return fail(1004, "Unable to convert the camera frame: the image could not be rescaled.", outSize);
        }
        bitmap = rescaled.get();
    }
    // Each conversion writes from the start of the stream, so its bytes replace the previous
    // JPEG; the stream keeps its memory for the next one.
    if (_stream == nullptr) {
        _stream = FreeImage_OpenMemory();
    } else {
        FreeImage_SeekMemory(_stream, 0, SEEK_SET);
    }
    if (_stream == nullptr || !FreeImage_SaveToMemory(FIF_JPEG, bitmap, _stream, 0)) {
        return fail(1004, "Unable to convert the camera frame: JPEG encoding failed.", outSize);
    }
    BYTE* data = nullptr;
    DWORD byteCount = 0;
    if (!FreeImage_AcquireMemory(_stream, &data, &byteCount) || data == nullptr || byteCount == 0) {
        return fail(1004, "Unable to convert the camera frame: JPEG encoding produced no data.", outSize);
    }
    outSize = FreeImage_TellMemory(_stream);
    _lastError = ovrix::sdk::Error::NoError();
    return data;
}

}  // namespace ovrix::common_code
