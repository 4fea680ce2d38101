/*
 * Builds the camera-frame inputs that the renderer tests feed in. `deliverManagedFrame` wraps
 * copies of the given planes in a managed frame, hands it to the ring, makes the deep copy and
 * then scribbles over the producer's bytes. `quadrantColour` defines the four-colour image, and
 * `quadrantRgb` and `quadrantNv21` encode that one image as packed RGB and as a luma plane plus an
 * interleaved chroma plane.
 */
#include "tests/platform/ios/support/CameraFrameRendererFixtures.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"

#include <algorithm>
#include <cmath>

namespace ovrix::test {

void deliverManagedFrame(universal_sdk::ManagedCameraFrameRingBuffer& ring, long id, ovrix::sdk::ColorSpace colorSpace,
                         ovrix::sdk::Size<int> size, const std::vector<std::vector<std::uint8_t>>& planes,
                         ovrix::sdk::CameraPosition position) {
    // This local copy is the producer memory the frame points into; it can be overwritten below
    // without touching the caller's planes.
    std::vector<std::vector<std::uint8_t>> producer = planes;
    std::vector<ovrix::sdk::CameraFramePlane> framePlanes;
    for (const auto& plane : producer) {
        framePlanes.emplace_back(plane.data(), static_cast<unsigned>(plane.size()), -1, -1);
    }
    ovrix::sdk::ManagedCameraFrame frame(ovrix::sdk::CameraFrame(
        id, id * 1000, ovrix::sdk::ColorCameraFrameMetadata(60.0f, size, position, colorSpace, 1000), framePlanes));
    ring.newCameraFrameAvailable(frame);
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
    // Filling the producer memory with 0xEE after the copy means a reader of the original memory
    // would see 0xEE instead of the image.
    for (auto& plane : producer) {
        std::fill(plane.begin(), plane.end(), std::uint8_t{0xEE});
    }
}

// The halves use integer division, so with an odd width such as 5 the split is at x = 2, and the
// right half gets the extra column.
Rgb quadrantColour(int x, int y, int width, int height) {
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (bottom) {
        return right ? kWhite : kBlue;
    }
    return right ? kGreen : kRed;
}

std::vector<std::uint8_t> quadrantRgb(int width, int height) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int channel : quadrantColour(x, y, width, height)) {
                bytes.push_back(static_cast<std::uint8_t>(channel));
            }
        }
    }
    return bytes;
}

namespace {

std::uint8_t toByte(double value) {
    // The value is clamped to [0, 1], scaled and rounded: 0.5 gives 127.5, which rounds to 128.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

}  // namespace

std::vector<std::vector<std::uint8_t>> quadrantNv21(int width, int height) {
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = quadrantColour(x, y, width, height);
            const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
            // The weights are the BT.709 luma weights. For red, the luminance is 0.2126, which
            // gives luma byte 54.
            const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            luma.push_back(toByte(luminance));
            // Chroma is taken only at even x and even y, with Cb before Cr. For red, Cb = (0 −
            // 0.2126) / 1.8556 + 0.5 ≈ 0.385, giving 98, and Cr = 0.7874 / 1.5748 + 0.5 = 1.0,
            // giving 255.
            if (x % 2 == 0 && y % 2 == 0) {
                chroma.push_back(toByte((b - luminance) / 1.8556 + 0.5));
                chroma.push_back(toByte((r - luminance) / 1.5748 + 0.5));
            }
        }
    }
    return {luma, chroma};
}

}  // namespace ovrix::test
