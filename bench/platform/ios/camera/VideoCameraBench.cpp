// One camera sample on its whole road through the capture layer: the rig's session makes it (by
// hand, as a test would), the output hands it to the capture manager on the capture queue, the
// manager numbers it and the video camera hands it on, on the lifecycle queue, locked for
// reading, to a video camera system and a delegate that do nothing. Time and heap allocations
// per warm sample; the goal is none. The rig's frame source writes no pixels, so the time is the
// delivery's own (painting a 1280x720 image would dwarf it).
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using ovrix::compat::CaptureRig;

class IdleVideoCameraSystem : public OXVideoCameraSystem {
public:
    std::shared_ptr<OXCameraFrameRenderer> cameraFrameRenderer() override { return nullptr; }
    std::shared_ptr<OXCaptureDataOutputHandler> captureDataOutputHandler() override { return nullptr; }
    void videoCameraWillStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidPrepareCapturing(OXVideoCamera*) override {}
    void videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef&, int64_t frameId, CMTime) override {
        lastFrameId.store(frameId, std::memory_order_relaxed);
    }
    void videoCameraWillStopCapturing(OXVideoCamera*) override {}
    void videoCameraDidStopCapturing(OXVideoCamera*) override {}

    std::atomic<int64_t> lastFrameId{0};
};

class IdleVideoCameraDelegate : public OXVideoCameraDelegate {
public:
    void videoCamera(OXVideoCamera*, const NSError&) override {}
    void videoCamera(OXVideoCamera*, CGSize) override {}
    void videoCamera(OXVideoCamera*, const CVPixelBufferRef&, int64_t, CMTime) override {
        handedOn.fetch_add(1, std::memory_order_relaxed);
    }
    NSInteger currentInterfaceOrientationForVideoCamera(OXVideoCamera*) override { return 0; }

    std::atomic<int64_t> handedOn{0};
};

void BM_VideoCameraSampleHandOff(benchmark::State& state) {
    CaptureRig& rig = CaptureRig::shared();
    rig.reset();
    rig.setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    rig.setManualDelivery(true);
    rig.setFrameSource([](std::size_t, const CVPixelBufferRef&) {});
    CaptureRig::Device back;
    back.uniqueID = "bench.back";
    back.localizedName = "Back Camera";
    rig.addDevice(back);

    const auto queues = std::make_shared<OXACSGCDQueueManager>();
    const auto system = std::make_shared<IdleVideoCameraSystem>();
    const auto delegate = std::make_shared<IdleVideoCameraDelegate>();
    {
        const std::shared_ptr<OXVideoCamera> camera = OXVideoCamera::initWithSystem(system, queues, delegate);
        OXCaptureDevice& device = *camera->captureDevice();
        device.lockForRuntimeChanges();
        const bool moved = device.setCaptureDevicePosition(AVCaptureDevicePositionBack, nullptr);
        device.unlockFromRuntimeChanges();
        if (!moved || !camera->startCapturing(nullptr)) {
            state.SkipWithError("the video camera did not start on the rig");
            rig.reset();
            return;
        }
        // The session runs once the capture queue has started it.
        dispatch_sync(camera->captureManager()->outputQueue(), [] {});
        // The first sample of the run reports the size; the warm ones follow.
        for (int i = 0; i < 1 + ovrix::bench::warmUpCalls(); ++i) {
            rig.deliverSample();
        }
        int64_t refused = 0;
        {
            ovrix::bench::AllocationsPerIteration allocations(state);
            for (auto _ : state) {
                refused += rig.deliverSample() ? 0 : 1;
            }
        }
        if (refused != 0 || system->lastFrameId.load() != delegate->handedOn.load()) {
            const std::string why = std::to_string(refused) + " samples refused; the system saw frame " +
                                    std::to_string(system->lastFrameId.load()) + " last, the delegate " +
                                    std::to_string(delegate->handedOn.load()) + " samples";
            state.SkipWithError(why.c_str());
        }
        camera->stopCapturing(nullptr);
        dispatch_sync(camera->captureManager()->outputQueue(), [] {});
    }
    rig.reset();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoCameraSampleHandOff)->UseRealTime();

}  // namespace
