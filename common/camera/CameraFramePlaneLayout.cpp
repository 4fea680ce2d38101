#include "common/camera/CameraFramePlaneLayout.h"

#include <algorithm>

namespace ovrix::common_code {

using ovrix::sdk::ColorSpace;

CameraFramePlaneLayout::Shape CameraFramePlaneLayout::shapeOf(ColorSpace colorSpace, std::size_t planeIndex,
                                                              std::uint64_t width, std::uint64_t height) {
    const Shape pixels{width, height, 1, 1};
    const std::uint64_t halfWidth = (width + 1) / 2;
    const std::uint64_t halfHeight = (height + 1) / 2;
    switch (colorSpace) {
    case ColorSpace::YuvNv21:
        if (planeIndex == 0) {
            return pixels;
        }
        return planeIndex == 1 ? Shape{halfWidth, halfHeight, 2, 2} : Shape{};
    case ColorSpace::Yuv420:
    case ColorSpace::YuvYv12:
        if (planeIndex == 0) {
            return pixels;
        }
        return planeIndex <= 2 ? Shape{halfWidth, halfHeight, 1, 2} : Shape{};
    case ColorSpace::Grayscale:
        return planeIndex == 0 ? pixels : Shape{};
    case ColorSpace::Rgb:
        return planeIndex == 0 ? Shape{width, height, 3, 3} : Shape{};
    case ColorSpace::Rgba:
        return planeIndex == 0 ? Shape{width, height, 4, 4} : Shape{};
    case ColorSpace::Undefined:
        break;
    }
    return Shape{};
}

CameraFramePlaneLayout::CameraFramePlaneLayout(const ovrix::sdk::CameraFramePlane& plane, const Shape& shape)
    : _data(static_cast<const std::uint8_t*>(plane.getData())), _dataSize(plane.getDataSize()), _shape(shape) {
    const int pixelStride = plane.getPixelStride();
    _sampleStride = std::max<std::uint64_t>(
        shape.sampleBytes, pixelStride > 0 ? static_cast<std::uint64_t>(pixelStride) : shape.packedSampleStride);
    const std::uint64_t packedRow = shape.samples * _sampleStride;
    const int rowStride = plane.getRowStride();
    const std::uint64_t rowBytes = shape.samples == 0 ? 0 : (shape.samples - 1) * _sampleStride + shape.sampleBytes;
    _rowStride = rowStride > 0 && static_cast<std::uint64_t>(rowStride) >= rowBytes
                     ? static_cast<std::uint64_t>(rowStride)
                     : packedRow;
}

bool CameraFramePlaneLayout::holdsAllSamples() const {
    if (_data == nullptr) {
        return false;
    }
    const std::optional<std::uint64_t> spanned = bytesSpanned();
    return spanned && *spanned <= _dataSize;
}

std::optional<std::uint64_t> CameraFramePlaneLayout::bytesSpanned() const {
    if (_shape.samples == 0 || _shape.rows == 0) {
        return 0;
    }
    const std::uint64_t rowBytes = (_shape.samples - 1) * _sampleStride + _shape.sampleBytes;
    // Strides and sizes each fit in 64 bits, their products need not: a wrapped sum could come
    // out small enough to pass for a plane that holds next to nothing.
    std::uint64_t lastRowStart = 0;
    std::uint64_t end = 0;
    if (__builtin_mul_overflow(_shape.rows - 1, _rowStride, &lastRowStart) ||
        __builtin_add_overflow(lastRowStart, rowBytes, &end)) {
        return std::nullopt;
    }
    return end;
}

std::uint64_t CameraFramePlaneLayout::samplesHeldInRow(std::uint64_t y) const {
    std::uint64_t offset = 0;
    if (_data == nullptr || __builtin_mul_overflow(y, _rowStride, &offset) || offset >= _dataSize ||
        _dataSize - offset < _shape.sampleBytes) {
        return 0;
    }
    return std::min(_shape.samples, (_dataSize - offset - _shape.sampleBytes) / _sampleStride + 1);
}

}  // namespace ovrix::common_code
