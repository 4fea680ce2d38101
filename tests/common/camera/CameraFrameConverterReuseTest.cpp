// A converter keeps its frame bitmap and output stream between conversions; what it returns
// must not depend on what it converted before.
#include "common/camera/CameraFrameConverter.h"
#include "common/core/FreeImageLifetime.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ovrix::common_code {
namespace {

using sdk::CameraFrame;
using sdk::CameraFramePlane;
using sdk::ColorSpace;
using sdk::ManagedCameraFrame;

// A delivered frame over random planes (packed luma; chroma planes with a pixel stride of 2).
struct RandomFrame {
    // Owns the plane bytes that the frame's planes point into, so it must live as long as the
    // frame does.
    std::vector<std::vector<uint8_t>> bytes;
    ManagedCameraFrame frame;

    RandomFrame(int width, int height, ColorSpace colorSpace, uint32_t seed) {
        // A fixed seed makes each frame's content repeatable, so both converters see the same
        // bytes.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        const auto plane = [&](std::size_t size) {
            std::vector<uint8_t> p(size);
            for (uint8_t& b : p) {
                b = static_cast<uint8_t>(byte(random));
            }
            return p;
        };
        // Chroma covers pixel pairs, rounded up: a 33 x 17 frame gets 9 chroma rows and a stride
        // of 34, while a 64 x 48 frame gets 24 rows and a stride of 64.
        const std::size_t chromaRows = static_cast<std::size_t>(height + 1) / 2;
        const int chromaStride = (width + 1) / 2 * 2;
        bytes.push_back(plane(static_cast<std::size_t>(width) * height));
        std::vector<CameraFramePlane> planes;
        planes.emplace_back(bytes[0].data(), static_cast<unsigned>(bytes[0].size()), 1, width);
        // Three-plane YUV gets separate Cb and Cr planes; NV21 gets a single interleaved chroma
        // plane.
        const int chromaPlanes = colorSpace == ColorSpace::Yuv420 ? 2 : 1;
        for (int i = 0; i < chromaPlanes; ++i) {
            bytes.push_back(plane(chromaRows * chromaStride));
        }
        // The chroma planes take their pointers only after every buffer has been pushed.
        for (int i = 0; i < chromaPlanes; ++i) {
            planes.emplace_back(bytes[1 + i].data(), static_cast<unsigned>(bytes[1 + i].size()), 2, chromaStride);
        }
        frame = ManagedCameraFrame(CameraFrame(
            1, 0,
            sdk::ColorCameraFrameMetadata(60.0f, sdk::Size<int>{width, height}, sdk::CameraPosition::Back, colorSpace,
                                          0),
            planes));
        // Delivers the frame with one requestor, so it carries the requested copy that the
        // converter reads.
        frame.addRequestor();
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
    }
};

// The output size is passed height first; the bytes are copied at once, so the result outlasts the
// converter's next conversion.
std::vector<uint8_t> convert(CameraFrameConverter& converter, RandomFrame& f, bool colour, int width, int height) {
    long size = 0;
    const uint8_t* data = colour ? converter.convertYUVToRGBJPEGData(f.frame, size, height, width)
                                 : converter.convertToJPEGData(f.frame, size, height, width);
    EXPECT_NE(data, nullptr);
    EXPECT_GT(size, 0);
    // A null result becomes an empty vector, so the comparison still runs after the failure has
    // been recorded.
    return data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

TEST(CameraFrameConverterReuse, ASeriesOfConversionsGivesWhatFreshConvertersGive) {
    InitializeFreeImageIfNeeded();
    struct Step {
        int frameWidth;
        int frameHeight;
        bool colour;
        int width;
        int height;
    };
    // Same sizes again (reuse), then other frame sizes, depths and outputs, then back.
    const Step steps[] = {{64, 48, false, 32, 24}, {64, 48, false, 32, 24}, {64, 48, true, 64, 48},
                          {64, 48, true, 40, 30},  {33, 17, false, 33, 17}, {64, 48, false, 64, 48},
                          {64, 48, false, 32, 24}};
    // One converter carries its bitmap and stream through every step, so data left from an earlier
    // step could change a later result.
    CameraFrameConverter reused;
    uint32_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.frameWidth << " x " << step.frameHeight << (step.colour ? " colour" : " grey")
                                        << " to " << step.width << " x " << step.height);
        // A new seed on each step gives new pixel content, so a stale image from the step before
        // would not match.
        RandomFrame f(step.frameWidth, step.frameHeight, step.colour ? ColorSpace::Yuv420 : ColorSpace::YuvNv21,
                      seed++);
        // A new converter on each step gives the reference result.
        CameraFrameConverter fresh;
        EXPECT_EQ(convert(reused, f, step.colour, step.width, step.height),
                  convert(fresh, f, step.colour, step.width, step.height));
    }
    DeInitialiseFreeImageIfNeeded();
}

}  // namespace
}  // namespace ovrix::common_code
