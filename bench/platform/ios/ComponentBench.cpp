// The iOS platform component's hand-off of a managed camera frame at 1280 x 720 (two-plane YUV)
// into the selected rendering system's input-plug-in ring: time and heap allocations per warm
// frame (the frame shares its planes; nothing is copied).
#include "bench/platform/ios/CameraFrameBenchSupport.h"
#include "bench/support/AllocationCounter.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "platform/ios/component/iOSComponent.h"
#include "platform/ios/rendering/ExternalMetalRenderingDataSource.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace component_bench {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class AppMetalSource : public ovrix::sdk::ExternalMetalRenderingDataSource {
public:
    ovrix::sdk::Size<int> getMetalRenderingViewSize() override { return {kHeight, kWidth}; }
    std::shared_ptr<MTLDevice> getMetalDevice() override { return nullptr; }
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() override { return nullptr; }
    MTLPixelFormat getMetalPixelFormat() override { return static_cast<MTLPixelFormat>(80); }
};

// Frames arrive with consecutive ids, as a camera-frame input plug-in numbers them; they are made
// before the timing (their planes shared), so the loop times only the hand-off. The ring makes
// its slots' records during its first frames; half a second of a 60 fps camera goes by before the
// timing, so the loop sees a warm ring.
constexpr long kFramesBeforeTiming = 30;

void BM_ManagedCameraFrameAvailable(benchmark::State& state) {
    ovrix::sdk::iOSComponent component([](ovrix::ios::iOSComponentConfiguration& configuration) {
        configuration.createExternalMetalRenderingSystem(std::make_shared<AppMetalSource>());
    });
    const std::vector<std::uint8_t> luma(kWidth * kHeight, 128);
    const std::vector<std::uint8_t> chroma(kWidth * kHeight / 2, 100);
    const std::vector<ovrix::sdk::CameraFramePlane> planes{
        ovrix::sdk::CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), -1, -1),
        ovrix::sdk::CameraFramePlane(chroma.data(), static_cast<unsigned>(chroma.size()), -1, -1)};
    const long frameCount = kFramesBeforeTiming + static_cast<long>(state.max_iterations) + ovrix::bench::warmUpCalls();
    std::vector<ovrix::sdk::ManagedCameraFrame> frames;
    frames.reserve(static_cast<std::size_t>(frameCount));
    for (long id = 1; id <= frameCount; ++id) {
        frames.emplace_back(ovrix::sdk::CameraFrame(
            id, 0,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, {kWidth, kHeight}, ovrix::sdk::CameraPosition::Back,
                                                 ovrix::sdk::ColorSpace::YuvNv21, 1000),
            planes));
    }
    std::size_t next = 0;
    for (; next < static_cast<std::size_t>(kFramesBeforeTiming); ++next) {
        component.managedCameraFrameAvailable(frames[next]);
    }
    ovrix::bench::camera_frames::timeWarm(state, nullptr,
                                          [&] { component.managedCameraFrameAvailable(frames[next++]); });
}
BENCHMARK(BM_ManagedCameraFrameAvailable)->Iterations(ovrix::bench::fixedIterations(20000))->Unit(benchmark::kNanosecond);

}  // namespace component_bench
