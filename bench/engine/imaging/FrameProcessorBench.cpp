// The frame processor's per-frame work at 640x480: turning camera frames into RGB images and
// drawing mask polygons and points.
#include "bench/support/SyntheticImage.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "engine/imaging/FrameProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;
// 640 × 480 = 307,200 pixels, counted once per iteration so both extraction benchmarks report
// output pixels per second whatever the row padding.
constexpr std::size_t kProcessedPixels = static_cast<std::size_t>(kFrameWidth) * kFrameHeight;

// Rows of `rowBytes` bytes placed `rowStride` apart.
std::vector<unsigned char> padded(const std::vector<unsigned char>& packed, int rowBytes, int rows, int rowStride) {
    // The output holds `rows` rows of `rowStride` bytes each. The vector zero-fills it, so the
    // `rowStride - rowBytes` padding bytes at the end of each row are zeros. The caller must pass
    // `rowStride >= rowBytes` and a `packed` buffer of at least `rows * rowBytes` bytes.
    std::vector<unsigned char> out(static_cast<std::size_t>(rowStride) * rows);
    for (int y = 0; y < rows; ++y) {
        // Copies one row to its padded place. For example, with rowBytes 640 and rowStride 704,
        // row 2 is read from offset 1,280 and written at offset 1,408.
        std::memcpy(out.data() + static_cast<std::size_t>(y) * rowStride,
                    packed.data() + static_cast<std::size_t>(y) * rowBytes, static_cast<std::size_t>(rowBytes));
    }
    return out;
}

ovrix::sdk::ManagedCameraFrame requestedFrame(ColorSpace colorSpace, const std::vector<CameraFramePlane>& planes) {
    // The plane pointers refer to vectors that the calling benchmark keeps alive for its whole
    // run, so they remain valid for as long as this frame is used.
    ovrix::sdk::ManagedCameraFrame frame(ovrix::sdk::CameraFrame(
        1, 0,
        ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{kFrameWidth, kFrameHeight},
                                             ovrix::sdk::CameraPosition::Back, colorSpace, 0),
        planes));
    // The requestor is registered before `getRequestedData` is called, so that call has a
    // requestor to serve before timing starts.
    frame.addRequestor();
    frame.getRequestedData();  // makes the deep copy once, before the timed loop
    return frame;
}

// Argument: the row padding in bytes (0 for packed rows).
void BM_ExtractNv21(benchmark::State& state) {
    // Arg(0) gives packed 640-byte rows. Arg(64) gives a stride of 704, so the extraction has to
    // step over 64 padding bytes per row.
    const int rowStride = kFrameWidth + static_cast<int>(state.range(0));
    const std::vector<unsigned char> luma = padded(ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight), kFrameWidth,
                                                   kFrameHeight, rowStride);
    // The NV21 chroma plane has half as many rows as the luma plane: 240 rows of 640 bytes, padded
    // to the same stride as the luma plane.
    const std::vector<unsigned char> chroma =
        padded(ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, 9), kFrameWidth, kFrameHeight / 2,
               rowStride);
    // The plane sizes are the padded byte counts, for example 704 × 480 = 337,920 bytes for the
    // luma plane with Arg(64).
    auto frame = requestedFrame(ColorSpace::YuvNv21,
                                {CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), 1, rowStride),
                                 CameraFramePlane(chroma.data(), static_cast<unsigned>(chroma.size()), 2, rowStride)});
    for (auto _ : state) {
        keldra::Image<unsigned char> image = keldra::FrameProcessor::extractColorImageFromSDKFrame(frame);
        // Keeps the extracted pixels observable, so the conversion is not removed as dead code.
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * kProcessedPixels);
}
BENCHMARK(BM_ExtractNv21)->Arg(0)->Arg(64);

void BM_ExtractGrey(benchmark::State& state) {
    const int rowStride = kFrameWidth + static_cast<int>(state.range(0));
    const std::vector<unsigned char> grey = padded(ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight), kFrameWidth,
                                                   kFrameHeight, rowStride);
    auto frame = requestedFrame(ColorSpace::Grayscale,
                                {CameraFramePlane(grey.data(), static_cast<unsigned>(grey.size()), 1, rowStride)});
    for (auto _ : state) {
        keldra::Image<unsigned char> image = keldra::FrameProcessor::extractColorImageFromSDKFrame(frame);
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * kProcessedPixels);
}
BENCHMARK(BM_ExtractGrey)->Arg(0)->Arg(64);

void BM_DrawFilledConvexPolygon(benchmark::State& state) {
    keldra::Layer<unsigned char> mask(kFrameWidth, kFrameHeight, nullptr, keldra::FrameColorSpace::Grey);
    // The quad reaches past the frame on three sides (x = −40, x = 700, y = 520 against 640 × 480)
    // but not at the top, so the fill must clip against the left, right and bottom edges.
    const std::vector<keldra::PlanarPoint> quad{TooN::makeVector(-40.0f, 30.0f), TooN::makeVector(600.0f, 10.0f),
                                                TooN::makeVector(700.0f, 470.0f), TooN::makeVector(20.0f, 520.0f)};
    for (auto _ : state) {
        keldra::FrameProcessor::drawFilledConvexPolygon<unsigned char>(mask, quad, 255);
        benchmark::DoNotOptimize(mask.data);
        // Makes the stores into `mask` count as visible, so repeated identical fills are not
        // merged or dropped.
        benchmark::ClobberMemory();
    }
}
// No items are set, so the result is time per polygon.
BENCHMARK(BM_DrawFilledConvexPolygon);

void BM_DrawPoints(benchmark::State& state) {
    keldra::Layer<unsigned char> mask(kFrameWidth, kFrameHeight, nullptr, keldra::FrameColorSpace::Grey);
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            // Spreads the 500 points over the frame with different strides on each axis. For
            // example, i = 10 gives (370, 910 mod 480 = 430).
            keldra::FrameProcessor::drawPoint(mask, (i * 37) % kFrameWidth, (i * 91) % kFrameHeight, 255, 9);
        }
        benchmark::DoNotOptimize(mask.data);
        benchmark::ClobberMemory();
    }
    // Each iteration counts as 500 items, so the rate is in points per second.
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_DrawPoints);

}  // namespace
