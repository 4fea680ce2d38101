// The iOS camera module's frame notifier: a 1280 x 720 two-plane frame, as the Apple camera module
// makes it from a sample, handed through the module to a connected camera bridge, which evaluates
// its metadata and hands it to the Camera service's handler (one that reads the id). Time and
// heap allocations per warm frame; the goal is none. Arguments: whether the Camera service's
// handler is installed (without it the bridge drops the frame after the metadata), and whether
// the frame goes through the module (1) or straight to the bridge (0, what the module's base
// calls), which tells the module's own share from the bridge's: the bridge takes the frame by
// value, and copying a frame copies its plane list.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/camera/CameraFrame.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/camera/iOSCameraModuleInternal.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

class NotifierBenchComponent : public ovrix::sdk::OvrixPlatformComponent {
public:
    void connect(ovrix::universal_sdk::PlatformRuntimeInterface*, ovrix::universal_sdk::UniversalCameraInterface*) override {}
    void disconnect(ovrix::universal_sdk::PlatformRuntimeInterface*) override {}
};

class NotifierBenchCameraSystem : public OXVideoCameraSystem {
public:
    std::shared_ptr<OXCameraFrameRenderer> cameraFrameRenderer() override { return nullptr; }
    std::shared_ptr<OXCaptureDataOutputHandler> captureDataOutputHandler() override { return nullptr; }
    void videoCameraWillStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidPrepareCapturing(OXVideoCamera*) override {}
    void videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef&, int64_t, CMTime) override {}
    void videoCameraWillStopCapturing(OXVideoCamera*) override {}
    void videoCameraDidStopCapturing(OXVideoCamera*) override {}
};

void BM_iOSCameraModuleFrameNotifier(benchmark::State& state) {
    const bool serviceHandler = state.range(0) != 0;
    const bool throughModule = state.range(1) != 0;
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    std::vector<uint8_t> luma(static_cast<std::size_t>(kWidth) * kHeight, 90);
    std::vector<uint8_t> chroma(static_cast<std::size_t>(kWidth) * kHeight / 2, 128);
    const std::vector<ovrix::sdk::CameraFramePlane> planes = {
        {luma.data(), static_cast<unsigned>(luma.size()), -1, -1},
        {chroma.data(), static_cast<unsigned>(chroma.size()), -1, -1}};
    const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, ovrix::sdk::Size<int>{kWidth, kHeight},
                                                        ovrix::sdk::CameraPosition::Back,
                                                        ovrix::sdk::ColorSpace::YuvNv21, 1000000000);

    ovrix::apple::AppleSystemResourceManager resources;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::ios::iOSCameraModuleInternal internal(resources, runtime, std::make_shared<NotifierBenchCameraSystem>());
    NotifierBenchComponent component;
    ovrix::ios::iOSCameraModule module(component, internal);
    ovrix::universal_sdk::UniversalCameraInterface bridge(component);
    module.setCameraInterface(&bridge);
    module.connect();
    std::atomic<long> lastId{0};
    if (serviceHandler) {
        bridge.setNotifyNewUnmanagedCameraFrameHandler(
            [&lastId](const ovrix::sdk::CameraFrame& frame) { lastId.store(frame.getId(), std::memory_order_relaxed); });
    }

    long id = 0;
    for (int i = 0; i < 1 + ovrix::bench::warmUpCalls(); ++i) {
        ++id;
        internal.forwardExternalCameraFrame(
            ovrix::sdk::CameraFrame(id, "Back Camera", 1, ovrix::sdk::CameraType::WideAngle, id, metadata, planes));
    }
    {
        // The frame is made outside the timed hand-off, as the Apple module makes it in storage
        // of its own that it reuses.
        ++id;
        ovrix::sdk::CameraFrame frame(id, "Back Camera", 1, ovrix::sdk::CameraType::WideAngle, id, metadata, planes);
        ovrix::bench::AllocationsPerIteration allocations(state);
        if (throughModule) {
            for (auto _ : state) {
                internal.forwardExternalCameraFrame(frame);
            }
        } else {
            for (auto _ : state) {
                bridge.evaluateNewFrameMetaData(frame.getColorMetadata());
                bridge.notifyNewCameraFrame(frame);
            }
        }
    }
    if (serviceHandler && lastId.load() != id) {
        state.SkipWithError("the bridge did not hand the frames on");
    }
    module.disconnect();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_iOSCameraModuleFrameNotifier)
    ->ArgNames({"serviceHandler", "throughModule"})
    ->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
