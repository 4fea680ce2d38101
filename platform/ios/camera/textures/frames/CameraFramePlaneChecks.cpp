/*
 * Checks whether a frame's planes can fill the textures of its colour space before anything reads
 * them, and words the reason when they cannot. Sizes go through sidesFit and byte counts through
 * bytesOf and holds. Two-plane YUV frames are located through twoPlaneLayoutsOf on the shared
 * plane layout; YV12 frames use one packed span from yv12BytesOf. refusal ties these together per
 * colour space, returning an empty string for an acceptable frame.
 */
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <algorithm>
#include <limits>

namespace ovrix::universal_sdk {

using common_code::CameraFramePlaneLayout;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::Size;

namespace {

// The chroma rows of a single-plane two-plane frame: right after the luma rows, at the plane's own
// strides; a plane without data, or none after its luma rows.
CameraFramePlane chromaAfterLuma(const CameraFramePlane& whole, std::uint64_t width, std::uint64_t height) {
    // The luma shape gives the row stride used to skip past the luma rows. For example, 480 rows
    // with a 640-byte stride put chroma at offset 307200.
    const CameraFramePlaneLayout luma(whole, CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 0, width, height));
    const std::uint64_t offset = height * luma.rowStride();
    // When the plane ends at or before that offset, a plane without data is returned, so the
    // chroma check runs against nothing.
    if (whole.getData() == nullptr || offset >= whole.getDataSize()) {
        return CameraFramePlane(nullptr, 0, whole.getPixelStride(), whole.getRowStride());
    }
    return CameraFramePlane(static_cast<const std::uint8_t*>(whole.getData()) + offset,
                            static_cast<unsigned>(whole.getDataSize() - offset), whole.getPixelStride(),
                            whole.getRowStride());
}

std::string sidesText(const char* frame, int width, int height, int largestSide) {
    std::string text = std::string(frame) + ": a texture of " + std::to_string(width) + " x " +
                       std::to_string(height) + " cannot be made (sides from 1";
    // For example, a limit of 4096 ends the text "(sides from 1 to 4096)"; a limit that is not
    // positive ends it "(sides from 1 up)".
    return largestSide > 0 ? text + " to " + std::to_string(largestSide) + ")" : text + " up)";
}

}  // namespace

std::uint64_t CameraFramePlaneChecks::bytesOf(std::int64_t rowBytes, std::int64_t rows) {
    // Products are taken in 64 bits, so two int-sized sides cannot overflow. A zero or negative
    // dimension gives 0 bytes, which holds then accepts for any plane.
    return rowBytes > 0 && rows > 0 ? static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows) : 0;
}

bool CameraFramePlaneChecks::holds(const CameraFramePlane& plane, std::uint64_t bytes) {
    return bytes == 0 || (plane.getData() != nullptr && plane.getDataSize() >= bytes);
}

std::string CameraFramePlaneChecks::planeMissingText(const char* frame, const std::vector<CameraFramePlane>& planes,
                                                     std::size_t index, std::uint64_t bytes) {
    std::string text = std::string(frame) + ": plane " + std::to_string(index) + " needs " + std::to_string(bytes) +
                       " bytes, ";
    // The message names the most basic shortfall first: too few planes, then no data, then too few
    // bytes.
    if (index >= planes.size()) {
        return text + "but only " + std::to_string(planes.size()) + " plane(s) were given";
    }
    if (planes[index].getData() == nullptr) {
        return text + "but it has no data";
    }
    return text + "but it holds " + std::to_string(planes[index].getDataSize());
}

bool CameraFramePlaneChecks::sidesFit(int width, int height, int largestSide) {
    // Each side has to fit on its own, so a 4096 x 1 texture fits a limit of 4096.
    return width > 0 && height > 0 && (largestSide <= 0 || (width <= largestSide && height <= largestSide));
}

Size<int> CameraFramePlaneChecks::chromaSizeOf(Size<int> frameSize) {
    // In 64 bits: a side of INT_MAX rounds up without overflowing.
    const auto half = [](int side) { return static_cast<int>((static_cast<std::int64_t>(side) + 1) / 2); };
    // For example, a 5 x 3 frame gives a 3 x 2 chroma texture.
    return {half(frameSize.width), half(frameSize.height)};
}

std::optional<CameraFramePlaneChecks::TwoPlaneLayouts> CameraFramePlaneChecks::twoPlaneLayoutsOf(
    Size<int> frameSize, const std::vector<CameraFramePlane>& planes) {
    // Rejecting no planes here keeps planes[0] below in range.
    if (frameSize.width <= 0 || frameSize.height <= 0 || planes.empty() || planes.size() > 2) {
        return std::nullopt;
    }
    const auto width = static_cast<std::uint64_t>(frameSize.width);
    const auto height = static_cast<std::uint64_t>(frameSize.height);
    // With two planes, this placeholder is built but never read.
    const CameraFramePlane afterLuma =
        planes.size() == 2 ? CameraFramePlane(nullptr, 0, 0, 0) : chromaAfterLuma(planes[0], width, height);
    const CameraFramePlane& chroma = planes.size() == 2 ? planes[1] : afterLuma;
    const CameraFramePlaneLayout::Shape lumaShape =
        CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 0, width, height);
    const CameraFramePlaneLayout::Shape chromaShape =
        CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 1, width, height);
    const TwoPlaneLayouts layouts{CameraFramePlaneLayout(planes[0], lumaShape), lumaShape,
                                  CameraFramePlaneLayout(chroma, chromaShape), chromaShape};
    // Both layouts must hold every sample, so a single plane too short for its chroma rows is
    // refused whole.
    if (!layouts.luma.holdsAllSamples() || !layouts.chroma.holdsAllSamples()) {
        return std::nullopt;
    }
    return layouts;
}

std::uint64_t CameraFramePlaneChecks::yv12BytesOf(Size<int> frameSize) {
    // Chroma sides are halved rounding down, so an odd side's last column or row has no chroma
    // here. For a 4 x 4 frame, Y takes 16 bytes, each chroma plane 4, V starts at 16 and U at 20,
    // giving 24 bytes in all.
    const std::uint64_t yBytes = bytesOf(frameSize.width, frameSize.height);
    const std::uint64_t chromaBytes = bytesOf(frameSize.width / 2, frameSize.height / 2);
    const std::uint64_t vOffset = yBytes;
    // U follows V, at a quarter of the luma bytes past V.
    const std::uint64_t uOffset = yBytes + yBytes / 4;
    return std::max(yBytes, std::max(vOffset, uOffset) + chromaBytes);
}

std::string CameraFramePlaneChecks::refusal(ColorSpace colorSpace, Size<int> frameSize,
                                            const std::vector<CameraFramePlane>& planes, int largestTextureSide) {
    const int width = frameSize.width;
    const int height = frameSize.height;
    switch (colorSpace) {
    case ColorSpace::Rgb:
    case ColorSpace::Rgba: {
        const char* const frame = "RGB camera frame";
        if (!sidesFit(width, height, largestTextureSide)) {
            return sidesText(frame, width, height, largestTextureSide);
        }
        const CameraFramePlaneLayout::Shape shape = CameraFramePlaneLayout::shapeOf(
            colorSpace, 0, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
        // Without any plane, the message reports the packed byte count of the shape.
        if (planes.empty()) {
            return planeMissingText(frame, planes, 0, shape.rows * shape.samples * shape.sampleBytes);
        }
        const CameraFramePlaneLayout layout(planes[0], shape);
        // A span beyond 64 bits is more than any plane holds.
        return layout.holdsAllSamples()
                   ? std::string()
                   : planeMissingText(frame, planes, 0,
                                      layout.bytesSpanned().value_or(std::numeric_limits<std::uint64_t>::max()));
    }
    case ColorSpace::YuvNv21: {
        // The chroma texture is never larger than the luma one, and never empty beside it.
        const char* const frame = "two-plane YUV camera frame";
        if (!sidesFit(width, height, largestTextureSide)) {
            return sidesText(frame, width, height, largestTextureSide);
        }
        // Only whether layouts exist matters here; the renderable frame works them out again when
        // it uploads.
        if (!twoPlaneLayoutsOf(frameSize, planes)) {
            return std::string(frame) + ": " + std::to_string(planes.size()) +
                   " plane(s) given, which do not hold every luma and chroma sample of " + std::to_string(width) +
                   " x " + std::to_string(height) + " pixels";
        }
        return std::string();
    }
    case ColorSpace::YuvYv12: {
        const char* const frame = "YV12 camera frame";
        if (!sidesFit(width, height, largestTextureSide)) {
            return sidesText(frame, width, height, largestTextureSide);
        }
        // A halved side has to fit as well, so a width or height of 1, which halves to 0, is
        // refused.
        if (!sidesFit(width / 2, height / 2, largestTextureSide)) {
            return sidesText(frame, width / 2, height / 2, largestTextureSide);
        }
        const std::uint64_t bytes = yv12BytesOf(frameSize);
        return !planes.empty() && holds(planes[0], bytes) ? std::string() : planeMissingText(frame, planes, 0, bytes);
    }
    default:
        // The colour space appears as its numeric value, since no name is available for it here.
        return "a camera frame of colour space " + std::to_string(static_cast<int>(colorSpace)) +
               " has no renderable frame";
    }
}

}  // namespace ovrix::universal_sdk
