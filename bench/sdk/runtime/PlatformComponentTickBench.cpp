// The platform's share of the update tick and of a pushed camera frame, over the generic
// platform component: the component's update and draw through the runtime module and the runtime
// bridge (the rendering module's handlers, then an SDK core that does nothing), and a host's
// frame through the camera module and the camera bridge (metadata evaluation, then a Camera
// service handler that does nothing). Reports time and heap allocations per tick (or per frame)
// as "allocs/iter".
#include "bench/support/AllocationCounter.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ovrix::sdk;
using ovrix::universal_sdk::PlatformRuntimeInterface;
using ovrix::universal_sdk::UniversalCameraInterface;

class IdleCore : public RuntimeModuleInterface {
public:
    void update() override { benchmark::ClobberMemory(); }
    void draw() override { benchmark::ClobberMemory(); }
    void surfaceChanged(Size<int>) override {}
    void cameraToSurfaceAngleChanged(float) override {}
};

// The generic component with its runtime and camera bridges, connected as the SDK object does it.
struct ConnectedComponent {
    ConnectedComponent()
        : component("/tmp", "/tmp", "Linux"),
          runtime(component, core),
          camera(component) {
        component.getPlatformRuntimeModule()->setRuntimeInterface(&runtime);
        component.getPlatformRuntimeModule()->getRuntimeParameters().setInternalRuntimeParameters(
            &runtime.getInternalRuntimeParameters());
        component.getPlatformCameraModule()->setCameraInterface(&camera);
        component.getPlatformCameraModule()->getCameraParameters().setInternalCameraParameters(
            &camera.getInternalCameraParameters());
        component.connect(&runtime, &camera);
        component.surfaceChanged(Size<int>{1920, 1080});
    }
    ~ConnectedComponent() { component.disconnect(&runtime); }

    IdleCore core;
    UniversalComponent component;
    PlatformRuntimeInterface runtime;
    UniversalCameraInterface camera;
};

void BM_GenericComponentTick(benchmark::State& state) {
    ConnectedComponent connected;
    connected.component.update();
    connected.component.draw();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            connected.component.update();
            connected.component.draw();
        }
    }
}
BENCHMARK(BM_GenericComponentTick);

void BM_GenericComponentFramePush(benchmark::State& state) {
    ConnectedComponent connected;
    long delivered = 0;
    connected.camera.setNotifyNewUnmanagedCameraFrameHandler([&delivered](const CameraFrame& frame) {
        benchmark::DoNotOptimize(frame.getId());
        ++delivered;
    });
    std::vector<uint8_t> pixels(640 * 480, 128);
    const std::vector<CameraFramePlane> planes{
        CameraFramePlane(pixels.data(), static_cast<unsigned>(pixels.size()), 1, 640)};
    const ColorCameraFrameMetadata metadata(60.0f, Size<int>{640, 480}, CameraPosition::Back, ColorSpace::Grayscale,
                                            1000000000);
    UniversalCameraModule& module = *connected.component.getCameraModule();
    const CameraFrame frame(1, "bench", 0, CameraType::WideAngle, 1000, metadata, planes);
    module.notifyNewCameraFrame(frame);
    long pushed = 1;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            // The entry takes the frame by value: its copy of the plane list is counted.
            module.notifyNewCameraFrame(frame);
            ++pushed;
        }
    }
    if (delivered != pushed) {
        state.SkipWithError("frames were lost on the way");
    }
}
BENCHMARK(BM_GenericComponentFramePush);

}  // namespace
