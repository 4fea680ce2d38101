// The render loop's per-frame work: one GCD-driver frame from a display-link refresh to the end of
// its block on the render queue (over a target that draws nothing), and one 1280 x 720 OpenGL ES
// target frame on Mesa's software rasteriser (clear, end, present with the read-back into the
// layer). Time and heap allocations per warm frame, ours apart from the GL driver's.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXOpenGLESRenderTarget.h"
#include "platform/ios/rendering/OXRenderTarget.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// Usable on any layer; its frame steps do nothing, so the driver's own work is what is timed.
class IdleTarget : public OXRenderTarget {
public:
    void setupBasis() override {}
    // Any layer handed in marks the target usable, so the driver accepts a bare 10 x 10 CALayer
    // without a real surface.
    void setLayer(std::shared_ptr<CALayer>) override { _usable = true; }
    bool setup(std::shared_ptr<CALayer>) override { return true; }
    void begin() override {}
    void end() override {}
    void present() override {}
    void clear() override {}
    void enableBasis() override {}
    void disableBasis() override {}
    void pauseRendering(bool) override {}
    void captureImage(std::function<void(std::shared_ptr<UIImage>)>) override {}
    bool isUsable() override { return _usable; }
    void setIsUsable(bool usable) override { _usable = usable; }

private:
    // Starts false: the target reports unusable until a layer is set or setIsUsable(true) is
    // called.
    std::atomic<bool> _usable{false};
};

// Spins with yields rather than sleeping, so a frame's end is seen soon after it happens; after 10
// seconds without done() it aborts the process instead of hanging the run.
template <typename Done>
void waitFor(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "render loop benchmark: the driver stalled\n");
            std::abort();
        }
        std::this_thread::yield();
    }
}

void BM_GCDDriverFrame(benchmark::State& state) {
    // A serial queue, so the driver's blocks on it run one at a time.
    dispatch_queue_t queue = dispatch_queue_create("com.ovrix.sdk.render_queue", DISPATCH_QUEUE_SERIAL);
    auto driver = std::make_shared<OXGCDDriver>(queue, std::make_shared<IdleTarget>(), 60);
    auto layer = std::make_shared<CALayer>();
    layer->setFrame(CGRectMake(0, 0, 10, 10));
    driver->setLayer(layer);
    std::atomic<long> frames{0};
    // The per-frame callback only counts, so the frames counter shows how many display-link
    // callbacks have finished.
    driver->startRenderingWithTargetFrameRate(60, nullptr, [&frames](const std::shared_ptr<CADisplayLink>&) { ++frames; },
                                              nullptr);
    // Frames are driven only once the driver reports itself initialized.
    waitFor([&] { return driver->isInitialized(); });
    double time = 0;
    // One frame: advance the display-link clock by 1/60 s and tick until at least one link fires,
    // then wait for the callback count to rise and the driver to stop reporting running. For
    // example, the clock reads 1/60, 2/60, 3/60 on successive ticks.
    auto frame = [&] {
        const long before = frames.load();
        // The clock advances on every retry too, so a tick that finds no link still moves time
        // forward.
        waitFor([&] { return ovrix::compat::tickDisplayLinks(time += 1.0 / 60) > 0; });
        waitFor([&] { return frames.load() > before && !driver->running(); });
    };
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        frame();
    }
    {
        // Only the timed loop is counted; the warm-up frames above are excluded.
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            frame();
        }
    }
    state.SetItemsProcessed(state.iterations());
    driver->pauseRendering(false);
}
BENCHMARK(BM_GCDDriverFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpenGLESTargetFrame1280x720(benchmark::State& state) {
    auto target = std::make_shared<OXOpenGLESRenderTarget>(kEAGLRenderingAPIOpenGLES3);
    target->setupBasis();
    auto layer = std::make_shared<CAEAGLLayer>();
    // 640 x 360 points at scale 2 gives the 1280 x 720 pixel surface the benchmark is named for.
    layer->setFrame(CGRectMake(0, 0, 640, 360));
    layer->setContentsScale(2);
    target->setLayer(layer);
    // isUsable stays false when no surface could be made, so the run is skipped with the
    // platform's reason.
    if (!target->isUsable()) {
        state.SkipWithError(("no OpenGL ES surface: " + ovrix::compat::eaglUnavailableReason()).c_str());
        return;
    }
    auto frame = [&] {
        target->begin();
        target->enableBasis();
        ovrix::compat::gles().glClearColor(0.2f, 0.4f, 0.6f, 1);
        ovrix::compat::gles().glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        target->end();
        target->present();
    };
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        frame();
    }
    // Static, so the libraries are named once per process; allocations made inside them are then
    // counted under "driver" below, apart from ours.
    static const int libraries = ovrix::bench::attributeAllocationsTo(
        {"libEGL", "libGLESv2", "libGLdispatch", "libglapi", "_dri.so", "libgallium", "libLLVM"});
    (void)libraries;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state, "driver");
        for (auto _ : state) {
            frame();
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Runs after the timed loop, so it adds nothing to the per-frame time or allocation counts.
    target->enableBasis();
    target->pauseRendering(false);
}
BENCHMARK(BM_OpenGLESTargetFrame1280x720)->Unit(benchmark::kMicrosecond);

}  // namespace
