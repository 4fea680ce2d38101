#include "engine/imaging/FrameProcessor.h"

#include "common/camera/CameraFramePlane.h"
#include "common/camera/CameraFramePlaneLayout.h"
#include "common/camera/ColorSpace.h"
#include "common/camera/ManagedCameraFrame.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/imaging/ImageRoutines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace keldra {

namespace {

using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;

using ovrix::common_code::CameraFramePlaneLayout;

// Row y of a plane with its samples `sampleBytes` wide and `packedStride` apart, as the
// conversion kernels read them: the plane's own bytes when they already lie so, else gathered
// into `scratch`.
const std::uint8_t* kernelRow(const CameraFramePlaneLayout& plane, std::uint64_t y, std::uint64_t samples,
                              std::uint64_t sampleBytes, std::uint64_t packedStride,
                              std::vector<std::uint8_t>& scratch) {
    const std::uint8_t* row = plane.row(y);
    if (plane.sampleStride() == packedStride) {
        return row;
    }
    scratch.resize(samples * packedStride);
    for (std::uint64_t i = 0; i < samples; ++i) {
        std::memcpy(scratch.data() + i * packedStride, row + i * plane.sampleStride(), sampleBytes);
    }
    return scratch.data();
}

// Luma rows y ... y+count-1, `width` bytes apart as the conversion kernels read them: the plane's
// own bytes when they already lie so, else gathered into `scratch`.
const std::uint8_t* lumaRows(const CameraFramePlaneLayout& plane, std::uint64_t y, std::uint64_t count,
                             std::uint64_t width, std::vector<std::uint8_t>& scratch) {
    const std::uint64_t step = plane.sampleStride();
    if (step == 1 && (count == 1 || plane.rowStride() == width)) {
        return plane.row(y);
    }
    scratch.resize(count * width);
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint8_t* row = plane.row(y + r);
        std::uint8_t* out = scratch.data() + r * width;
        for (std::uint64_t i = 0; i < width; ++i) {
            out[i] = row[i * step];
        }
    }
    return scratch.data();
}

Image<unsigned char> convertNv21(const std::vector<CameraFramePlane>& planes, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t pairs = (w + 1) / 2;
    if (planes.size() < 2) {
        return Image<unsigned char>();
    }
    const CameraFramePlaneLayout luma(planes[0], CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 0, w, h));
    const CameraFramePlaneLayout chroma(planes[1], CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 1, w, h));
    if (!luma.holdsAllSamples() || !chroma.holdsAllSamples()) {
        return Image<unsigned char>();
    }
    Image<unsigned char> image(static_cast<int>(w), static_cast<int>(h), nullptr, FrameColorSpace::RGB);
    std::vector<std::uint8_t> lumaScratch;
    std::vector<std::uint8_t> chromaScratch;
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    // Both rows of a chroma row at once: the kernel works out each chroma pair once for them.
    for (std::uint64_t y = 0; y < h; y += 2) {
        const std::uint64_t rows = std::min<std::uint64_t>(2, h - y);
        engine.yuv_nv21_to_rgb(image.ptr(0, static_cast<int>(y)), lumaRows(luma, y, rows, w, lumaScratch),
                               kernelRow(chroma, y / 2, pairs, 2, 2, chromaScratch), static_cast<int>(w),
                               static_cast<int>(rows));
    }
    return image;
}

Image<unsigned char> convertYuv420(const std::vector<CameraFramePlane>& planes, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t chromaSamples = (w + 1) / 2;
    if (planes.size() < 3) {
        return Image<unsigned char>();
    }
    const CameraFramePlaneLayout luma(planes[0], CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 0, w, h));
    const CameraFramePlaneLayout cb(planes[1], CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 1, w, h));
    const CameraFramePlaneLayout cr(planes[2], CameraFramePlaneLayout::shapeOf(ColorSpace::Yuv420, 2, w, h));
    if (!luma.holdsAllSamples() || !cb.holdsAllSamples() || !cr.holdsAllSamples()) {
        return Image<unsigned char>();
    }
    Image<unsigned char> image(static_cast<int>(w), static_cast<int>(h), nullptr, FrameColorSpace::RGB);
    std::vector<std::uint8_t> lumaScratch;
    std::vector<std::uint8_t> cbScratch;
    std::vector<std::uint8_t> crScratch;
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    for (std::uint64_t y = 0; y < h; y += 2) {
        const std::uint64_t rows = std::min<std::uint64_t>(2, h - y);
        engine.yuv_420_to_rgb(image.ptr(0, static_cast<int>(y)), lumaRows(luma, y, rows, w, lumaScratch),
                              kernelRow(cb, y / 2, chromaSamples, 1, 2, cbScratch),
                              kernelRow(cr, y / 2, chromaSamples, 1, 2, crScratch), static_cast<int>(w),
                              static_cast<int>(rows));
    }
    return image;
}

// Grey (one byte per pixel, repeated into the three channels) or RGB (three bytes) from plane
// 0, row by row; what the plane does not hold stays black.
Image<unsigned char> convertSinglePlane(const std::vector<CameraFramePlane>& planes, std::uint64_t w,
                                        std::uint64_t h, std::uint64_t bytesPerPixel) {
    Image<unsigned char> image(static_cast<int>(w), static_cast<int>(h), nullptr, FrameColorSpace::RGB);
    if (planes.empty()) {
        return image;
    }
    const CameraFramePlaneLayout layout(
        planes[0], CameraFramePlaneLayout::shapeOf(bytesPerPixel == 3 ? ColorSpace::Rgb : ColorSpace::Grayscale, 0,
                                                   w, h));
    const std::uint64_t green = bytesPerPixel == 3 ? 1 : 0;
    const std::uint64_t blue = bytesPerPixel == 3 ? 2 : 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint64_t count = layout.samplesHeldInRow(y);
        if (count == 0) {
            break;
        }
        unsigned char* out = image.ptr(0, static_cast<int>(y));
        const std::uint8_t* in = layout.row(y);
        if (layout.sampleStride() == bytesPerPixel) {
            if (bytesPerPixel == 1) {
                ir_grayscale2rgb(out, const_cast<std::uint8_t*>(in), static_cast<int>(count));
            } else {
                std::memcpy(out, in, count * 3);
            }
            continue;
        }
        for (std::uint64_t x = 0; x < count; ++x, in += layout.sampleStride(), out += 3) {
            out[0] = in[0];
            out[1] = in[green];
            out[2] = in[blue];
        }
    }
    return image;
}

// Coordinates of polygons are bounded so that every product of the walk fits 64 bits.
constexpr float kPolygonLimit = 536870912.0f;  // 2^29

// One boundary chain of the polygon walk: it follows the vertices in one direction from the
// top vertex, on the edge from vertex `from` to vertex `to`.
class PolygonChain {
public:
    PolygonChain(const std::vector<PlanarPoint>& vertices, int start, int step)
        : _vertices(vertices), _count(static_cast<int>(vertices.size())), _step(step), _from(start) {
        skipSameRow();
    }

    long long startX() const { return xOf(_from); }

    // Moves on to the edge that covers row r; false when the boundary has no such edge (a
    // polygon that is not convex or not in boundary order).
    bool reach(long long r) {
        while (rowOf(_to) < r) {
            if (++_advances > _count) {
                return false;
            }
            _from = _to;
            skipSameRow();
        }
        return true;
    }

    // The chain's x on row r of its edge (r past the edge's first row): the edge walked one row
    // at a time, x stepping towards the edge's end while the error term allows, in closed form.
    long long xAt(long long r) const {
        const long long xa = xOf(_from);
        const long long dx = xOf(_to) - xa;
        const long long dy = rowOf(_to) - rowOf(_from);
        const long long k = r - rowOf(_from);
        if (dy <= 0 || k <= 0) {
            return xa;
        }
        const long long adx = dx < 0 ? -dx : dx;
        const long long numerator = 2 * adx * k - dy;
        const long long denominator = 2 * dy;
        const long long floorQuotient =
            numerator >= 0 ? numerator / denominator : -((-numerator + denominator - 1) / denominator);
        const long long moves = floorQuotient + 1;
        return xa + (dx < 0 ? -moves : moves);
    }

private:
    int following(int index) const { return ((index + _step) % _count + _count) % _count; }
    long long xOf(int index) const { return static_cast<int>(_vertices[index][0]); }
    long long rowOf(int index) const { return static_cast<int>(_vertices[index][1]); }

    // Vertices on the row of the chain's current vertex are passed over.
    void skipSameRow() {
        for (int i = 0; i + 1 < _count && rowOf(following(_from)) == rowOf(_from); ++i) {
            _from = following(_from);
        }
        _to = following(_from);
    }

    const std::vector<PlanarPoint>& _vertices;
    int _count;
    int _step;
    int _from;
    int _to = 0;
    int _advances = 0;
};

template <typename T>
void fillSpan(Layer<T>& layer, long long row, long long fromX, long long toX, T value) {
    // From the first x up to, not including, the second, in whichever direction that is.
    long long first = fromX <= toX ? fromX : toX + 1;
    long long last = fromX <= toX ? toX - 1 : fromX;
    first = std::max<long long>(first, 0);
    last = std::min<long long>(last, static_cast<long long>(layer.width) - 1);
    if (first > last) {
        return;
    }
    // The first element of each pixel, the pixels of a row one after the other.
    T* pixel = layer.ptr(static_cast<int>(first), static_cast<int>(row));
    for (long long x = first; x <= last; ++x, pixel += layer.channels) {
        *pixel = value;
    }
}

}  // namespace

Image<unsigned char> FrameProcessor::extractColorImageFromSDKFrame(ovrix::sdk::ManagedCameraFrame& frame) {
    const ovrix::sdk::Size<int> size = frame.getColorMetadata().getPixelSize();
    if (size.width <= 0 || size.height <= 0) {
        return Image<unsigned char>();
    }
    const auto w = static_cast<std::uint64_t>(size.width);
    const auto h = static_cast<std::uint64_t>(size.height);
    switch (frame.getColorMetadata().getFrameColorSpace()) {
    case ColorSpace::YuvNv21:
        return convertNv21(frame.getRequestedData(), w, h);
    case ColorSpace::Yuv420:
        return convertYuv420(frame.getRequestedData(), w, h);
    case ColorSpace::Grayscale:
        return convertSinglePlane(frame.getRequestedData(), w, h, 1);
    case ColorSpace::Rgb:
        return convertSinglePlane(frame.getRequestedData(), w, h, 3);
    default:
        return Image<unsigned char>();
    }
}

template <typename T>
void FrameProcessor::drawFilledConvexPolygon(Layer<T>& layer, const std::vector<PlanarPoint>& vertices, T value) {
    if (vertices.size() < 2 || layer.data == nullptr) {
        return;
    }
    for (const PlanarPoint& vertex : vertices) {
        if (!std::isfinite(vertex[0]) || !std::isfinite(vertex[1]) || std::fabs(vertex[0]) > kPolygonLimit ||
            std::fabs(vertex[1]) > kPolygonLimit) {
            return;
        }
    }
    int top = 0;
    int bottom = 0;
    for (int i = 1; i < static_cast<int>(vertices.size()); ++i) {
        if (vertices[i][1] < vertices[top][1]) {
            top = i;
        }
        if (vertices[i][1] > vertices[bottom][1]) {
            bottom = i;
        }
    }
    if (top == bottom) {
        return;
    }
    const long long topRow = static_cast<int>(vertices[top][1]);
    const long long bottomRow = static_cast<int>(vertices[bottom][1]);
    PolygonChain decreasing(vertices, top, -1);
    PolygonChain increasing(vertices, top, +1);
    if (topRow >= 0 && topRow < layer.height) {
        fillSpan(layer, topRow, decreasing.startX(), increasing.startX(), value);
    }
    // Rows above the layer only move the chains on, which the closed form does at once.
    const long long lastRow = std::min<long long>(bottomRow, static_cast<long long>(layer.height) - 1);
    for (long long row = std::max<long long>(topRow + 1, 0); row <= lastRow; ++row) {
        if (!decreasing.reach(row) || !increasing.reach(row)) {
            return;
        }
        fillSpan(layer, row, decreasing.xAt(row), increasing.xAt(row), value);
    }
}

template void FrameProcessor::drawFilledConvexPolygon<unsigned char>(Layer<unsigned char>&,
                                                                     const std::vector<PlanarPoint>&, unsigned char);

void FrameProcessor::drawPoint(Layer<unsigned char>& layer, int x, int y, unsigned char value, int size) {
    if (layer.data == nullptr) {
        return;
    }
    const long long half = size >> 1;
    const long long y0 = std::max<long long>(static_cast<long long>(y) - half, 0);
    const long long rows = std::min<long long>(size, static_cast<long long>(layer.height) - 1 - y0);
    if (rows < 1) {
        return;
    }
    const long long x0 = std::max<long long>(static_cast<long long>(x) - half, 0);
    const long long length = std::min<long long>(size, static_cast<long long>(layer.width) - 1 - x0);
    if (length < 1) {
        return;
    }
    for (long long row = y0; row < y0 + rows; ++row) {
        std::memset(layer.ptr(static_cast<int>(x0), static_cast<int>(row)), value, static_cast<std::size_t>(length));
    }
}

BaseLayer<unsigned char>* FrameProcessor::firstPlane(ovrix::sdk::ManagedCameraFrame& frame,
                                                     WrappedLayer<unsigned char>& view, Image<unsigned char>& packed) {
    const std::vector<ovrix::sdk::CameraFramePlane>& planes = frame.getRequestedData();
    if (planes.empty() || planes.front().getData() == nullptr) {
        return nullptr;
    }
    const ovrix::sdk::CameraFramePlane& plane = planes.front();
    const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame.getColorMetadata();
    const int width = metadata.getPixelSize().width;
    const int height = metadata.getPixelSize().height;
    FrameColorSpace colorSpace = FrameColorSpace::Grey;
    if (metadata.getFrameColorSpace() == ovrix::sdk::ColorSpace::Rgb) {
        colorSpace = FrameColorSpace::RGB;
    } else if (metadata.getFrameColorSpace() == ovrix::sdk::ColorSpace::Rgba) {
        colorSpace = FrameColorSpace::RGBA;
    }
    const int channels = channelsOf(colorSpace);
    if (width <= 0 || height <= 0 || plane.getRowStride() < 0) {
        return nullptr;
    }
    const long long rowBytes = static_cast<long long>(width) * channels;
    const long long stride = plane.getRowStride() == 0 ? rowBytes : plane.getRowStride();
    if (stride < rowBytes || stride > INT_MAX || stride * (height - 1) + rowBytes > plane.getDataSize()) {
        return nullptr;
    }
    auto* pixels = static_cast<unsigned char*>(const_cast<void*>(plane.getData()));
    if (stride % channels != 0) {
        packed.resize(width, height, pixels, static_cast<int>(stride), colorSpace);
        return &packed;
    }
    view = WrappedLayer<unsigned char>(width, height, pixels, colorSpace);
    view.stride = static_cast<int>(stride / channels);
    return &view;
}

}  // namespace keldra
