// Rendering plug-in modules added and removed on one thread while an app's render thread draws
// through an external Metal rendering system: every pass sees a whole set (each module's start
// matched by its end) and a module is never called once its removal has returned.
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Source with no device and no queue, so passes run without a real Metal device and the test only
// exercises the module list.
class NoMetalSource : public ovrix::sdk::ExternalMetalRenderingDataSource {
public:
    ovrix::sdk::Size<int> getMetalRenderingViewSize() override { return {0, 0}; }
    std::shared_ptr<MTLDevice> getMetalDevice() override { return nullptr; }
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() override { return nullptr; }
    MTLPixelFormat getMetalPixelFormat() override { return MTLPixelFormatBGRA8Unorm; }
};

// Counts starts and ends. The test thread sets registered around each add and remove, and any call
// seen while it is false counts as a call after removal.
class CountingModule : public ovrix::sdk::MetalRenderingPluginModule {
public:
    void startRender(const ovrix::sdk::MetalRenderingObjects&, ovrix::sdk::RenderableCameraFrameBucket&) override {
        if (!registered.load()) {
            ++callsWhileRemoved;
        }
        ++starts;
    }
    void endRender(const ovrix::sdk::MetalRenderingObjects&, ovrix::sdk::RenderableCameraFrameBucket&) override {
        if (!registered.load()) {
            ++callsWhileRemoved;
        }
        ++ends;
    }

    std::atomic<bool> registered{false};
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    std::atomic<int> callsWhileRemoved{0};
};

// The main thread runs 300 rounds while the render thread draws. Each round adds modules[round %
// 3], and odd rounds also remove the next module; for example, round 1 adds modules[1] and removes
// modules[2].
TEST(RenderingSystemThreads, ModulesAddedAndRemovedWhileTheAppDraws) {
    auto system = std::make_shared<ovrix::apple::ExternalMetalRenderingSystemInternal>(std::make_shared<NoMetalSource>());
    ovrix::test::RenderingSystemRig rig(system);
    rig.connect();
    auto update = system->getExternalUpdateHandler();
    auto draw = system->getExternalDrawHandler();
    CountingModule modules[3];

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread renderThread([&] {
        auto encoder = std::make_shared<MTLRenderCommandEncoder>();
        while (!stop.load()) {
            update();
            draw(encoder);
            ++frames;
        }
    });
    for (int round = 0; round < 300; ++round) {
        CountingModule& module = modules[round % 3];
        // Set before the add, so a pass that sees the module right after it is added is not
        // miscounted.
        module.registered = true;
        system->addMetalRenderingPluginModule(&module);
        if (round % 2 == 1) {
            CountingModule& other = modules[(round + 1) % 3];
            system->removeMetalRenderingPluginModule(&other);
            // Cleared only after removal returns, so any call counted from here on happened after
            // removal.
            other.registered = false;
        }
        std::this_thread::yield();
    }
    // Guarantees that at least ten passes overlapped the add and remove rounds.
    while (frames.load() < 10) {
        std::this_thread::yield();
    }
    for (CountingModule& module : modules) {
        system->removeMetalRenderingPluginModule(&module);
        module.registered = false;
    }
    const int framesAfterRemoval = frames.load();
    // Two more frames after the final removals, so at least one whole pass starts after every
    // removal has returned.
    while (frames.load() < framesAfterRemoval + 2) {
        std::this_thread::yield();
    }
    stop = true;
    renderThread.join();

    for (const CountingModule& module : modules) {
        // Equal counts show that no pass called a module's start without its end.
        EXPECT_EQ(module.starts.load(), module.ends.load());
        EXPECT_EQ(module.callsWhileRemoved.load(), 0);
    }
}

}  // namespace
