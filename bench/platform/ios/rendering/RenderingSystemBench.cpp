// A rendering system's work in one tick, as the platform component's runtime module drives it
// (the core's update and draw reduced to the system's render call): the internal OpenGL ES
// system's frame with a 1280 x 720 two-plane YUV frame of a camera-frame input plug-in (converted
// and uploaded, drawn into a 720 x 1280 target turned by 90 degrees) and one rendering plug-in
// module, on Mesa's software rasteriser with the frame's state saved and restored around the
// module; and the external Metal system's update and draw handlers with the app's encoder, the
// same frame encoded on the CPU stand-in and one module. Time and heap allocations per warm
// frame.
#include "bench/platform/ios/CameraFrameBenchSupport.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/AppleCameraModuleInternal.h"
#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/runtime/parameters/TrackingParametersInternal.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/plugins/MetalRenderingPluginModule.h"
#include "sdk/runtime/plugins/OpenGLESRenderingPluginModule.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace rendering_system_bench {

using ovrix::bench::camera_frames::DiscardingEncoder;
using ovrix::bench::camera_frames::GlesTarget;
using ovrix::bench::camera_frames::timeWarm;
using ovrix::compat::gles;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The runtime module of a component whose core does nothing: its draw is the system's render.
class TickRuntime : public ovrix::sdk::PlatformRuntimeModule {
public:
    using PlatformRuntimeModule::PlatformRuntimeModule;
    void connect() override {}
    void disconnect() override {}
    void setRuntimeInterface(ovrix::universal_sdk::PlatformRuntimeInterface*) override {}
    void update() override {}
    void draw() override { system->render(); }
    ovrix::apple::RenderingSystemInternal* system = nullptr;
};

class TickComponent : public ovrix::sdk::OvrixPlatformComponent {
public:
    void connect(ovrix::universal_sdk::PlatformRuntimeInterface*, ovrix::universal_sdk::UniversalCameraInterface*) override {}
    void disconnect(ovrix::universal_sdk::PlatformRuntimeInterface*) override {}
    ovrix::sdk::PlatformRuntimeModule* getPlatformRuntimeModule() override { return &runtime; }
    TickRuntime runtime{*this};
};

// Connects `system` as the platform component would, over a 720 x 1280 surface turned by 90
// degrees to a 1280 x 720 back camera, and draws the ring through an input-plug-in data source.
struct ConnectedSystem {
    explicit ConnectedSystem(std::shared_ptr<ovrix::apple::RenderingSystemInternal> renderingSystem)
        : system(std::move(renderingSystem)) {
        runtime.setInternalRuntimeParameters(&runtimeInternal);
        camera.setInternalCameraParameters(&cameraInternal);
        tracking.setInternalTrackingParameters(&trackingInternal);
        runtimeInternal.setSurfaceSize({kHeight, kWidth});
        runtimeInternal.setCameraToSurfaceAngle(90);
        cameraInternal.setCameraFrameSize({kWidth, kHeight});
        appleCamera = std::make_unique<ovrix::apple::AppleCameraModuleInternal>(
            manager, system->createVideoCameraSystem(manager));
        system->connect(component, manager, *appleCamera, camera, runtime, tracking);
        component.runtime.system = system.get();
        ovrix::bench::camera_frames::deliverGreyNv21(system->getInputPluginCameraFrameRingBuffer(), kWidth, kHeight);
        trackingInternal.setProcessedFrameId(0);
        system->getCameraFrameRenderer()->setDataSource(
            system->createCameraFrameInputPluginModuleDataSource(runtime, camera));
    }
    ~ConnectedSystem() {
        system->disconnect();
        system->getCameraFrameRenderer()->setDataSource(nullptr);
    }
    ovrix::universal_sdk::RuntimeParametersInternal runtimeInternal;
    ovrix::universal_sdk::CameraParametersInternal cameraInternal;
    ovrix::universal_sdk::TrackingParametersInternal trackingInternal;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::CameraParameters camera;
    ovrix::sdk::TrackingParameters tracking;
    ovrix::apple::AppleSystemResourceManager manager;
    TickComponent component;
    std::shared_ptr<ovrix::apple::RenderingSystemInternal> system;
    std::unique_ptr<ovrix::apple::AppleCameraModuleInternal> appleCamera;
};

class NoInternalHandlers : public ovrix::sdk::InternalOpenGLESRenderingDataSource {
public:
    std::function<void()> getInternalUpdateHandler() override { return [] {}; }
    std::function<void(double, double)> getInternalDrawHandler() override { return [](double, double) {}; }
};

// A plug-in module that draws nothing: the pass itself is timed.
class IdleOpenGLESModule : public ovrix::sdk::OpenGLESRenderingPluginModule {
public:
    void startRender(ovrix::sdk::RenderableCameraFrameBucket&) override { benchmark::ClobberMemory(); }
    void endRender(ovrix::sdk::RenderableCameraFrameBucket&) override { benchmark::ClobberMemory(); }
};

void BM_InternalOpenGLESSystemFrame(benchmark::State& state) {
    GlesTarget target(state, kHeight, kWidth);
    if (!target.ready()) {
        return;
    }
    {
        ConnectedSystem connected(std::make_shared<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(
            ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3, 30, std::make_shared<NoInternalHandlers>()));
        IdleOpenGLESModule module;
        connected.system->addOpenGLESRenderingPluginModule(&module);
        timeWarm(state, "driver", [&] {
            connected.component.runtime.update();
            connected.component.runtime.draw();
        });
        gles().glFinish();
        connected.system->removeOpenGLESRenderingPluginModule(&module);
        connected.system->getCameraFrameRenderer()->destroy();
    }
}
BENCHMARK(BM_InternalOpenGLESSystemFrame)->Unit(benchmark::kMicrosecond);

class AppMetal : public ovrix::sdk::ExternalMetalRenderingDataSource {
public:
    AppMetal() : device(MTLCreateSystemDefaultDevice()), queue(device->newCommandQueue()) {}
    ovrix::sdk::Size<int> getMetalRenderingViewSize() override { return {kHeight, kWidth}; }
    std::shared_ptr<MTLDevice> getMetalDevice() override { return device; }
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() override { return queue; }
    MTLPixelFormat getMetalPixelFormat() override { return MTLPixelFormatBGRA8Unorm; }
    const std::shared_ptr<MTLDevice> device;
    const std::shared_ptr<MTLCommandQueue> queue;
};

class IdleMetalModule : public ovrix::sdk::MetalRenderingPluginModule {
public:
    void startRender(const ovrix::sdk::MetalRenderingObjects& objects, ovrix::sdk::RenderableCameraFrameBucket&) override {
        benchmark::DoNotOptimize(objects.getCommandEncoder().get());
    }
    void endRender(const ovrix::sdk::MetalRenderingObjects&, ovrix::sdk::RenderableCameraFrameBucket&) override {
        benchmark::ClobberMemory();
    }
};

void BM_ExternalMetalDraw(benchmark::State& state) {
    auto system = std::make_shared<ovrix::apple::ExternalMetalRenderingSystemInternal>(std::make_shared<AppMetal>());
    ConnectedSystem connected(system);
    IdleMetalModule module;
    system->addMetalRenderingPluginModule(&module);
    const std::function<void()> update = system->getExternalUpdateHandler();
    const std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> draw = system->getExternalDrawHandler();
    const std::shared_ptr<MTLRenderCommandEncoder> encoder = std::make_shared<DiscardingEncoder>();
    timeWarm(state, nullptr, [&] {
        update();
        draw(encoder);
    });
    system->removeMetalRenderingPluginModule(&module);
}
BENCHMARK(BM_ExternalMetalDraw)->Unit(benchmark::kMicrosecond);

}  // namespace rendering_system_bench
