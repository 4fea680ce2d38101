// The per-frame paths of the rendering modes in the public API: the internal render loop's update
// and draw handlers carried by a connector to the app's delegate (which hands out its block anew
// each frame), and the update and draw handlers an external mode gives the app (over its system
// before it connects: the system's own frame is benchmarked with the rendering systems). Reports
// time and heap allocations per frame as "allocs/iter" (goal: none). OpenCV has no counterpart.
#include "api/InternalMetalRenderingDataSourceConnector.h"
#include "api/InternalOpenGLESRenderingDataSourceConnector.h"
#include "api/OXExternalMetalRenderingMode.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"
#include "bench/support/AllocationCounter.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

// An app whose blocks count frames: small captures, as an app's blocks referring to its renderer.
class CountingInternalOpenGLESDelegate : public OXInternalOpenGLESRenderingProtocol {
public:
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*) override {
        return [this] { ++updates; };
    }
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK*) override {
        return [this] { ++draws; };
    }
    long updates = 0;
    long draws = 0;
};

class CountingInternalMetalDelegate : public OXInternalMetalRenderingProtocol {
public:
    std::function<void()> ovrixNativeSDKNeedsExternalMetalUpdateHandler(OXOvrixNativeSDK*) override {
        return [this] { ++updates; };
    }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ovrixNativeSDKNeedsExternalMetalDrawHandler(
        OXOvrixNativeSDK*) override {
        return [this](std::shared_ptr<MTLRenderCommandEncoder> encoder) { draws += encoder != nullptr; };
    }
    long updates = 0;
    long draws = 0;
};

// Keeps the handlers the external mode hands over.
class KeepingExternalMetalDelegate : public OXExternalMetalRenderingProtocol {
public:
    CGRect viewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return CGRectMake(0, 0, 375, 667);
    }
    std::shared_ptr<MTLDevice> metalDeviceForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override { return nullptr; }
    std::shared_ptr<MTLCommandQueue> metalCommandQueueForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return nullptr;
    }
    MTLPixelFormat metalPixelFormatForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return MTLPixelFormatBGRA8Unorm;
    }
    void ovrixNativeSDKDidCreateExternalMetalUpdateHandler(OXOvrixNativeSDK*, std::function<void()> handler) override {
        update = std::move(handler);
    }
    void ovrixNativeSDKDidCreateExternalMetalDrawHandler(
        OXOvrixNativeSDK*, std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> handler) override {
        draw = std::move(handler);
    }
    std::function<void()> update;
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> draw;
};

// An SDK object and a manager over it, neither with a rendering configuration: they build no
// platform component, so the handlers' own share is what is timed.
struct BenchSdk {
    std::shared_ptr<OXOvrixNativeSDK> sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(nullptr, {});
    std::shared_ptr<OXNativeSDKManager> manager = OXNativeSDKManager::initWithNativeSDK(sdk, {}, nullptr);
};

void BM_InternalOpenGLESHandlersViaConnector(benchmark::State& state) {
    BenchSdk sdk;
    const auto delegate = std::make_shared<CountingInternalOpenGLESDelegate>();
    const auto connector = std::make_shared<ovrix::ios::InternalOpenGLESRenderingDataSourceConnector>(delegate);
    connector->setNativeSDKManager(sdk.sdk);
    const std::function<void()> update = connector->getInternalUpdateHandler();
    const std::function<void(double, double)> draw = connector->getInternalDrawHandler();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            update();
            draw(0.0, 1.0 / 60.0);
        }
    }
    benchmark::DoNotOptimize(delegate->draws);
}
BENCHMARK(BM_InternalOpenGLESHandlersViaConnector);

void BM_InternalMetalHandlersViaConnector(benchmark::State& state) {
    BenchSdk sdk;
    const auto delegate = std::make_shared<CountingInternalMetalDelegate>();
    const auto connector = std::make_shared<ovrix::ios::InternalMetalRenderingDataSourceConnector>(delegate);
    connector->setNativeSDKManager(sdk.sdk);
    const auto update = connector->getInternalUpdateHandler();
    const auto draw = connector->getInternalDrawHandler();
    const auto encoder = std::make_shared<MTLRenderCommandEncoder>();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            update();
            draw(encoder);
        }
    }
    benchmark::DoNotOptimize(delegate->draws);
}
BENCHMARK(BM_InternalMetalHandlersViaConnector);

void BM_ExternalMetalHandlersViaMode(benchmark::State& state) {
    BenchSdk sdk;
    const auto delegate = std::make_shared<KeepingExternalMetalDelegate>();
    const auto mode = OXExternalMetalRenderingMode::initWithDelegate(delegate);
    // The mode's system, not connected: its handlers return at once, so this is the mode's share.
    ovrix::ios::iOSComponentConfigurationInternal componentInternal;
    ovrix::ios::iOSComponentConfiguration component(componentInternal);
    mode->createRenderingSystem(&component);
    mode->finishInitialization(sdk.manager);
    if (!mode->validate(sdk.manager)) {
        state.SkipWithError("the mode refused the view");
        return;
    }
    const auto encoder = std::make_shared<MTLRenderCommandEncoder>();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            delegate->update();
            delegate->draw(encoder);
        }
    }
}
BENCHMARK(BM_ExternalMetalHandlersViaMode);

}  // namespace
