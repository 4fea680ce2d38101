// One ARKit frame through the camera-frame input: a padded 1920 x 1440 bi-planar image (rows of
// 1984 bytes) copied tightly packed into the pooled chunk and handed to a consumer that only
// notes it. Time and heap allocations per warm frame; the goal is none of ours (the core's frame
// keeps a copy of its plane list, which is the core's).
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/camera/CameraFrame.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModule.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModuleLifecycleObserver.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class IdleFrameInputObserver : public ovrix::ios::ARKitCameraFrameInputPluginModuleLifecycleObserver {
public:
    void platformCameraResourceAvailable() override {}
    void pauseCameraFrameUpdates() override {}
    void resumeCameraFrameUpdates() override {}
};

void BM_ARKitFrameInputPaddedFrame(benchmark::State& state) {
    IdleFrameInputObserver observer;
    ovrix::ios::ARKitCameraFrameInputPluginModule module(observer);
    long delivered = 0;
    long lastId = 0;
    module.registerNotifyNewUnmanagedCameraFrameHandler([&](const ovrix::sdk::CameraFrame& frame) {
        ++delivered;
        lastId = frame.getId();
    });
    ARCameraScript camera;
    camera.intrinsics.columns[0] = {1500, 0, 0};
    camera.intrinsics.columns[1] = {0, 1500, 0};
    camera.intrinsics.columns[2] = {960, 720, 1};
    ARFrameScript script;
    script.capturedImage = ovrix::compat::makeBiPlanarPixelBuffer(1920, 1440, 1984, 1984);
    script.timestamp = 1.0;
    script.camera = camera;
    const auto frame = std::make_shared<ARFrame>(script);
    long id = 0;
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        module.updateFrameData(++id, frame.get());
    }
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            module.updateFrameData(++id, frame.get());
        }
    }
    if (delivered != id || lastId != id) {
        state.SkipWithError("a frame was not delivered");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 1920 * 1440 * 3 / 2);
}
BENCHMARK(BM_ARKitFrameInputPaddedFrame);

}  // namespace
