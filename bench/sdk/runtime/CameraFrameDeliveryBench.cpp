// One camera frame's way from delivery to drawing: wrap it, keep it in the rendering ring
// (a requestor), deep-copy it once delivery is over, and fetch it for a render call.
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/camera/RenderableCameraFrameBucketInternal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace ovrix::sdk;
using ovrix::universal_sdk::ManagedCameraFrameRingBuffer;
using ovrix::universal_sdk::RenderableCameraFrameBucketInternal;

// A flat grey NV21 frame: a width x height luma plane of 90s and a chroma plane half that size of
// 128s, so 640 x 480 gives 307,200 and 153,600 bytes. The planes are built from pointers into the
// two vectors, which are never resized afterwards.
struct Nv21Source {
    explicit Nv21Source(int width, int height)
        : luma(static_cast<size_t>(width) * height, 90), chroma(static_cast<size_t>(width) * height / 2, 128) {
        planes.emplace_back(luma.data(), static_cast<unsigned>(luma.size()), 1, width);
        planes.emplace_back(chroma.data(), static_cast<unsigned>(chroma.size()), 2, width);
        metadata = ColorCameraFrameMetadata(60.0f, Size<int>{width, height}, CameraPosition::Back,
                                            ColorSpace::YuvNv21, 1000000000);
    }

    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    std::vector<CameraFramePlane> planes;
    // A placeholder, replaced in the constructor body once width and height are known.
    ColorCameraFrameMetadata metadata{0.0f, Size<int>{}, CameraPosition::Back, ColorSpace::YuvNv21, 0};
};

void BM_DeliverIntoRing(benchmark::State& state) {
    const Nv21Source source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ManagedCameraFrameRingBuffer ring(5);
    long id = 0;
    for (auto _ : state) {
        // Each iteration wraps a new id, hands the frame to the ring, then runs the copy step
        // under its lock, the order delivery takes.
        ManagedCameraFrame frame(CameraFrame(id, id, source.metadata, source.planes));
        ring.newCameraFrameAvailable(frame);
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
        ++id;
    }
    // Both planes count per frame: 1280 x 720 gives 921,600 + 460,800 = 1,382,400 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.luma.size() + source.chroma.size()));
}
BENCHMARK(BM_DeliverIntoRing)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080});

void BM_FetchForRenderCall(benchmark::State& state) {
    const Nv21Source source(640, 480);
    ManagedCameraFrameRingBuffer ring(5);
    // Ids 0 to 4 are delivered first; the timed loop then asks for id % 5, cycling 0, 1, 2, 3, 4.
    for (long id = 0; id < 5; ++id) {
        ManagedCameraFrame frame(CameraFrame(id, id, source.metadata, source.planes));
        ring.newCameraFrameAvailable(frame);
    }
    long id = 0;
    for (auto _ : state) {
        // The bucket is built anew inside the loop, so its construction is timed with the fetch.
        RenderableCameraFrameBucketInternal bucket(ring);
        bucket.getRenderableCameraFrameForId(
            id++ % 5, [](RenderableCameraFrame& frame) { benchmark::DoNotOptimize(frame.getColorMetadata()); },
            [](const Error&) {});
    }
}
BENCHMARK(BM_FetchForRenderCall);

}  // namespace
