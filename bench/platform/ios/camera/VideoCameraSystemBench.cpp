// One 1280 x 720 camera sample through a video camera system and the Apple camera module, as the
// app's camera delivers it: the rig's session makes it by hand, the video camera hands it on,
// locked, on its lifecycle queue; the system uploads its planes (OpenGL ES through the texture
// cache on Mesa's software rasteriser; Metal into the handler's R8 and RG8 textures on the CPU
// stand-in) and copies them into the camera-frame storage, then the module builds the core's
// frame over the planes for a notifier that does nothing. The module's frame build alone is timed
// too. Time and heap allocations per warm sample (the hand-off itself, timed in
// VideoCameraBench.cpp, allocates nothing).
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/AppleCameraModuleInternal.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetal.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetalConnector.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace video_camera_system_bench {

using ovrix::compat::CaptureRig;

enum class Api { OpenGLES, Metal };

// The rig with a back camera of 1280 x 720 '420v' delivering by hand, black images.
void prepareRig() {
    CaptureRig& rig = CaptureRig::shared();
    rig.reset();
    rig.setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    rig.setManualDelivery(true);
    rig.setFrameSource([](std::size_t, const CVPixelBufferRef&) {});
    CaptureRig::Device back;
    back.uniqueID = "bench.back";
    back.localizedName = "Back Camera";
    rig.addDevice(back);
}

struct Road {
    ovrix::apple::AppleSystemResourceManager resources;
    std::shared_ptr<EAGLContext> cameraContext;
    std::shared_ptr<OXVideoCameraSystemOpenGLESConnector> glesConnector;
    std::shared_ptr<OXVideoCameraSystemMetalConnector> metalConnector;
    std::shared_ptr<OXVideoCameraSystem> system;
    std::unique_ptr<ovrix::apple::AppleCameraModuleInternal> module;
    long frames = 0;
    long lastId = 0;

    // Empty when the road was built.
    std::string build(Api api) {
        if (api == Api::OpenGLES) {
            cameraContext = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
            if (!cameraContext) {
                return "no OpenGL ES context: " + ovrix::compat::eaglUnavailableReason();
            }
            glesConnector = std::make_shared<OXVideoCameraSystemOpenGLESConnector>();
            glesConnector->setEAGLContextTransferHandler([context = cameraContext] { return context; });
            system = OXVideoCameraSystemOpenGLES::initWithDelegate(glesConnector);
        } else {
            metalConnector = std::make_shared<OXVideoCameraSystemMetalConnector>(&resources);
            system = OXVideoCameraSystemMetal::initWithDelegate(metalConnector);
        }
        module = std::make_unique<ovrix::apple::AppleCameraModuleInternal>(resources, system);
        module->setCameraFrameNotifier([this](const ovrix::sdk::CameraFrame& frame) {
            ++frames;
            lastId = frame.getId();
        });
        OXCaptureDevice& device = *module->getInternalVideoCamera()->captureDevice();
        device.lockForRuntimeChanges();
        const bool moved = device.setCaptureDevicePosition(AVCaptureDevicePositionBack, nullptr);
        device.unlockFromRuntimeChanges();
        if (!moved) {
            return "the camera did not move to the back";
        }
        module->start(nullptr);
        dispatch_sync(module->getInternalVideoCamera()->captureManager()->outputQueue(), [] {});
        return std::string();
    }

    void stop() {
        module->stop(nullptr);
        dispatch_sync(module->getInternalVideoCamera()->captureManager()->outputQueue(), [] {});
    }
};

void sampleThroughSystemAndModule(benchmark::State& state, Api api) {
    prepareRig();
    CaptureRig& rig = CaptureRig::shared();
    {
        Road road;
        const std::string why = road.build(api);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            rig.reset();
            return;
        }
        if (api == Api::OpenGLES) {
            // The driver's libraries are loaded once a context exists.
            static const int libraries = ovrix::bench::attributeAllocationsTo(
                {"libEGL", "libGLESv2", "libGLdispatch", "libglapi", "_dri.so", "libgallium", "libLLVM"});
            (void)libraries;
        }
        for (int i = 0; i < 1 + ovrix::bench::warmUpCalls(); ++i) {
            rig.deliverSample();
        }
        std::int64_t refused = 0;
        {
            const ovrix::bench::AllocationsPerIteration allocations(state, api == Api::OpenGLES ? "driver" : nullptr);
            for (auto _ : state) {
                refused += rig.deliverSample() ? 0 : 1;
            }
        }
        const bool stored = road.module->getCameraFrameForId(road.lastId) != nullptr;
        road.stop();
        if (refused != 0 || !stored) {
            state.SkipWithError((std::to_string(refused) + " samples refused; the last frame " +
                                 (stored ? "stored" : "not stored"))
                                    .c_str());
        }
    }
    rig.reset();
    state.SetItemsProcessed(state.iterations());
}

void BM_SampleThroughOpenGLESSystemAndModule(benchmark::State& state) {
    sampleThroughSystemAndModule(state, Api::OpenGLES);
}
BENCHMARK(BM_SampleThroughOpenGLESSystemAndModule)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SampleThroughMetalSystemAndModule(benchmark::State& state) {
    sampleThroughSystemAndModule(state, Api::Metal);
}
BENCHMARK(BM_SampleThroughMetalSystemAndModule)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The module's own part of a sample: the plane list over the locked buffer, the frame value and
// the notifier call, straight from the video camera's delegate.
void BM_ModuleFrameBuild(benchmark::State& state) {
    prepareRig();
    {
        ovrix::apple::AppleSystemResourceManager resources;
        const auto connector = std::make_shared<OXVideoCameraSystemMetalConnector>(&resources);
        ovrix::apple::AppleCameraModuleInternal module(resources, OXVideoCameraSystemMetal::initWithDelegate(connector));
        long frames = 0;
        module.setCameraFrameNotifier([&frames](const ovrix::sdk::CameraFrame&) { ++frames; });
        const std::shared_ptr<OXVideoCameraDelegate> delegate = module.getInternalVideoCamera()->delegate().lock();
        const CVPixelBufferRef buffer = ovrix::compat::makeBiPlanarPixelBuffer(1280, 720, 1344, 1344);
        CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        std::int64_t id = 0;
        for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
            ++id;
            delegate->videoCamera(nullptr, buffer, id, CMTime{id, 30, 0, 0});
        }
        {
            const ovrix::bench::AllocationsPerIteration allocations(state);
            for (auto _ : state) {
                ++id;
                delegate->videoCamera(nullptr, buffer, id, CMTime{id, 30, 0, 0});
            }
        }
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        if (frames != id) {
            state.SkipWithError("a frame did not reach the notifier");
        }
    }
    CaptureRig::shared().reset();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModuleFrameBuild)->Unit(benchmark::kNanosecond);

}  // namespace video_camera_system_bench
