// The road of one camera delivery through the SDK core, as the platform's camera module drives
// it: the bridge evaluates the metadata and hands the frames to the Camera service, which wraps
// and orders them, calls its observers (the plug-in manager with its plug-ins), hands them back
// through the bridge to the rendering side and makes the deep copies asked for. Also the road
// of one motion event from the platform through the DeviceMotion service to the plug-ins.
// Reports time and heap allocations per delivery as "allocs/iter".
#include "bench/support/AllocationCounter.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/interfaces/PlatformDeviceMotionInterface.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/support/ComponentParameters.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ovrix::sdk;
using namespace ovrix::universal_sdk;

// A platform whose streams start at once and deliver what the benchmark hands them.
class Motion : public PlatformDeviceMotionInterface {
public:
    void setupRotationEventUpdates() override {}
    void startRotationEventUpdates(std::function<void(bool)> completion) override { completion(true); }
    void stopRotationEventUpdates(std::function<void(bool)> completion) override { completion(true); }
    void teardownRotationEventUpdates() override {}
    void setupOrientationEventUpdates() override {}
    void startOrientationEventUpdates(std::function<void(bool)> completion) override { completion(true); }
    void stopOrientationEventUpdates(std::function<void(bool)> completion) override { completion(true); }
    void teardownOrientationEventUpdates() override {}

    void rotate(const DeviceRotationEvent& event) { notifyNewRotationEvent(event); }
};

// Reads what it is handed, as a plug-in would, and keeps nothing.
class FrameReadingPlugin : public Plugin {
public:
    using Plugin::Plugin;
    void cameraFrameAvailable(ManagedCameraFrame& frame) override { benchmark::DoNotOptimize(frame.getId()); }
    void deviceRotationEventAvailable(const DeviceRotationEvent& event) override {
        benchmark::DoNotOptimize(event.getDeviceMotionData()[0]);
    }
};

// The SDK core around the two services: bridge, plug-in manager, service manager.
class Core : public ServiceFactoryInterface {
public:
    explicit Core(long plugins) {
        camera->setStartHandler([](std::function<void(bool)> completion) { completion(true); });
        camera->setStopHandler([](std::function<void(bool)> completion) { completion(true); });
        services.addObserver(pluginManager);
        services.registerService(ServiceIdentifier::Camera);
        services.registerService(ServiceIdentifier::DeviceMotion);
        services.performOnService<DeviceMotionService>(
            ServiceIdentifier::DeviceMotion, [](DeviceMotionService& service) { service.setupRotationEventUpdates(true); });
        services.resume();
        for (long i = 0; i < plugins; ++i) {
            pluginManager.addPlugin(std::make_shared<FrameReadingPlugin>("plugin" + std::to_string(i)));
        }
        pluginManager.resume(0);
    }
    ~Core() override {
        pluginManager.removeAllPlugins();
        services.unregisterAllServices();
    }

    std::unique_ptr<Service> createCameraService(ServiceManager& manager) override {
        return std::make_unique<CameraService>(manager, pluginManager, camera);
    }
    std::unique_ptr<Service> createComputerVisionService(ServiceManager&) override { return nullptr; }
    std::unique_ptr<Service> createDeviceMotionService(ServiceManager& manager) override {
        return std::make_unique<DeviceMotionService>(manager, pluginManager, motion);
    }

    ovrix::universal_sdk::test::FakeDelegate owner;
    PluginManagerInternal pluginManager{owner, SDKEdition::Default};
    ovrix::universal_sdk::test::ComponentParameters component;
    std::shared_ptr<UniversalCameraInterface> camera = std::make_shared<UniversalCameraInterface>(component);
    std::shared_ptr<Motion> motion = std::make_shared<Motion>();
    UniversalSDKServiceManagerWorker worker{*this};
    ServiceManager services{worker};
};

struct Nv21FrameSource {
    Nv21FrameSource(int width, int height)
        : luma(static_cast<size_t>(width) * height, 90), chroma(static_cast<size_t>(width) * height / 2, 128) {
        planes.emplace_back(luma.data(), static_cast<unsigned>(luma.size()), 1, width);
        planes.emplace_back(chroma.data(), static_cast<unsigned>(chroma.size()), 2, width);
        metadata = ColorCameraFrameMetadata(60.0f, Size<int>{width, height}, CameraPosition::Back, ColorSpace::YuvNv21,
                                            1000000000);
    }

    CameraFrame frame(long id, CameraType type = CameraType::WideAngle) const {
        return CameraFrame(id, "back camera", 0, type, id, metadata, planes);
    }

    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    std::vector<CameraFramePlane> planes;
    ColorCameraFrameMetadata metadata{0.0f, Size<int>{}, CameraPosition::Back, ColorSpace::YuvNv21, 0};
};

// One frame from the camera module: metadata, then the frame itself. Arguments: plug-ins,
// whether the rendering side keeps the front frame (so the deep copy is made).
void BM_CameraRoadOneFrame(benchmark::State& state) {
    Core core(state.range(0));
    const bool rendering = state.range(1) != 0;
    ManagedCameraFrameRingBuffer ring(5);
    if (rendering) {
        core.camera->setPlatformCameraModuleDataOutputHandler(
            [&ring](ManagedCameraFrame& frame) { ring.newCameraFrameAvailable(frame); });
    }
    const Nv21FrameSource source(1280, 720);
    const CameraFrame frame = source.frame(0);
    // The first delivery sizes the service's frame list.
    core.camera->evaluateNewFrameMetaData(frame.getColorMetadata());
    core.camera->notifyNewCameraFrame(frame);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            core.camera->evaluateNewFrameMetaData(frame.getColorMetadata());
            core.camera->notifyNewCameraFrame(frame);
        }
    }
    if (rendering) {
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.luma.size() + source.chroma.size()));
    }
}
BENCHMARK(BM_CameraRoadOneFrame)->ArgNames({"plugins", "rendering"})->Args({1, 0})->Args({4, 0})->Args({1, 1});

// A run of frames with consecutive ids, as a camera delivers them, the rendering side keeping
// each in its ring: the ring keeps its frames over several deliveries, so the service's copies
// live on while the next frames arrive. (The bench above repeats one id, which makes the ring
// start afresh on every frame.)
void BM_CameraRoadFrameAfterFrame(benchmark::State& state) {
    Core core(1);
    ManagedCameraFrameRingBuffer ring(5);
    core.camera->setPlatformCameraModuleDataOutputHandler(
        [&ring](ManagedCameraFrame& frame) { ring.newCameraFrameAvailable(frame); });
    const Nv21FrameSource source(1280, 720);
    long id = 0;
    // Enough frames to fill the ring and let its oldest frames go.
    for (; id < 8; ++id) {
        const CameraFrame frame = source.frame(id);
        core.camera->evaluateNewFrameMetaData(frame.getColorMetadata());
        core.camera->notifyNewCameraFrame(frame);
    }
    // The producer moves its plane list into each frame and takes it back afterwards, as the
    // platform camera does, so that the frames themselves cost nothing.
    std::string deviceName = "back camera";
    std::vector<CameraFramePlane> planes = source.planes;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            CameraFrame frame(id, std::move(deviceName), 0, CameraType::WideAngle, id, source.metadata,
                              std::move(planes));
            ++id;
            core.camera->evaluateNewFrameMetaData(frame.getColorMetadata());
            core.camera->notifyNewCameraFrame(frame);
            frame.releaseStorage(deviceName, planes);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.luma.size() + source.chroma.size()));
}
BENCHMARK(BM_CameraRoadFrameAfterFrame);

// Three frames of one moment (types 1, 0, 2) from the camera module, nobody keeping them.
void BM_CameraRoadThreeFrames(benchmark::State& state) {
    Core core(1);
    const Nv21FrameSource source(1280, 720);
    const std::vector<CameraFrame> frames{source.frame(0, CameraType::WideAngle), source.frame(0, CameraType::Default),
                                          source.frame(0, CameraType::Telephoto)};
    core.camera->evaluateNewFramesMetaData(frames);
    core.camera->notifyNewCameraFrames(frames);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            core.camera->evaluateNewFramesMetaData(frames);
            core.camera->notifyNewCameraFrames(frames);
        }
    }
}
BENCHMARK(BM_CameraRoadThreeFrames);

// One rotation sample from the platform to the plug-ins.
void BM_MotionRoadOneEvent(benchmark::State& state) {
    Core core(state.range(0));
    const DeviceRotationEvent event(DeviceMotionData(new float[16]()));
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            core.motion->rotate(event);
        }
    }
}
BENCHMARK(BM_MotionRoadOneEvent)->ArgName("plugins")->Arg(1)->Arg(4);

}  // namespace
