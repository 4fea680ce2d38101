// The internal rendering systems' render loop when the SDK stops and starts again, or starts
// while it runs, as an app's host drives it: between two screen refreshes the main queue runs
// (the main run loop's turn, with the layouts views asked for), and nothing lays the view out by
// hand. A loop that starts again presents at the second refresh (one to initialise on the layer
// its view handed over, one to draw); a start that keeps the frame rate keeps the loop, which
// presents at the next refresh.

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/compat/quartzcore/CAMetalLayer.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/rendering/InternalMetalRenderer.h"
#include "platform/ios/rendering/InternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalOpenGLESRenderer.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/OXEAGLView.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXMetalView.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using ovrix::test::RenderingSystemRig;

// An app without blocks of its own: each frame is the SDK's.
class BlocklessGlesSource : public ovrix::sdk::InternalOpenGLESRenderingDataSource {
public:
    std::function<void()> getInternalUpdateHandler() override { return nullptr; }
    std::function<void(double, double)> getInternalDrawHandler() override { return nullptr; }
};

class BlocklessMetalSource : public ovrix::sdk::InternalMetalRenderingDataSource {
public:
    std::function<void()> getInternalUpdateHandler() override { return nullptr; }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getInternalDrawHandler() override {
        return nullptr;
    }
};

// One internal rendering system in its rig, with what the test reads of it.
struct InternalLoop {
    std::unique_ptr<RenderingSystemRig> rig;
    std::shared_ptr<UIView> view;
    std::shared_ptr<ovrix::apple::InternalRenderer> renderer;
    std::function<unsigned long()> presentCount;
    std::function<void(unsigned)> setPreferredFramesPerSecond;
};

InternalLoop openGLESLoop() {
    auto system = std::make_shared<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(
        ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3, 30, std::make_shared<BlocklessGlesSource>());
    InternalLoop loop;
    loop.rig = std::make_unique<RenderingSystemRig>(system);
    loop.rig->connect();
    const std::shared_ptr<OXEAGLView> view = system->getEAGLView();
    loop.view = view;
    loop.renderer = system->getRenderer();
    loop.presentCount = [view] { return view->eaglLayer()->presentCount(); };
    loop.setPreferredFramesPerSecond = [system](unsigned rate) { system->setPreferredFramesPerSecond(rate); };
    return loop;
}

InternalLoop metalLoop() {
    auto system =
        std::make_shared<ovrix::apple::InternalMetalRenderingSystemInternal>(30, std::make_shared<BlocklessMetalSource>());
    InternalLoop loop;
    loop.rig = std::make_unique<RenderingSystemRig>(system);
    loop.rig->connect();
    const std::shared_ptr<OXMetalView> view = system->getMetalView();
    loop.view = view;
    loop.renderer = system->getRenderer();
    loop.presentCount = [view] { return view->metalLayer()->presentCount(); };
    loop.setPreferredFramesPerSecond = [system](unsigned rate) { system->setPreferredFramesPerSecond(rate); };
    return loop;
}

struct LoopKind {
    const char* name;
    InternalLoop (*make)();
    bool needsEagl;
};

void PrintTo(const LoopKind& kind, std::ostream* out) {
    *out << kind.name;
}

class RenderLoopRestart : public ::testing::TestWithParam<LoopKind> {
protected:
    void SetUp() override {
        if (GetParam().needsEagl && !ovrix::compat::eaglUnavailableReason().empty()) {
            GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
        }
        loop = GetParam().make();
        renderQueue = loop.rig->manager.getGCDQueueManager()->queueWithIdentifier(
            OXGCDQueueIdentifier_RenderQueueIdentifier);
        loop.view->setFrame(CGRectMake(0, 0, 8, 8));
    }
    void TearDown() override {
        if (loop.rig) {
            loop.rig->rendering->doSuspend();
            loop.rig->rendering->doStop();
        }
        loop = InternalLoop{};
        ovrix::compat::drainMainQueue();
    }

    const std::shared_ptr<OXGCDDriver>& driver() const { return loop.renderer->getDriver(); }

    void start() {
        ASSERT_TRUE(loop.rig->rendering->doStart().success);
        loop.rig->rendering->doResume();
    }
    // The first start finds the layer the view handed over when it was made.
    void startAndPresent() {
        start();
        ASSERT_TRUE(ovrix::test::eventually([&] { return driver()->isInitialized(); }));
        ASSERT_EQ(refreshesUntilPresented(1), 1);
    }
    void stop() {
        loop.rig->rendering->doSuspend();
        loop.rig->rendering->doStop();
    }

    // What follows a start on the device before the first refresh: the loop's first attempt to
    // initialise finds no usable layer and asks for a layout of the view, and the main run loop's
    // next turn runs it. (Waits, bounded, for the render thread to ask.)
    bool mainRunLoopTurnAfterTheStart() {
        const unsigned long asked = loop.view->layer()->needsLayoutCount();
        const bool askedAgain = ovrix::test::eventually([&] {
            ovrix::compat::drainMainQueue();
            return loop.view->layer()->needsLayoutCount() > asked;
        });
        // The layer the layout handed over reaches the render queue.
        dispatch_sync(renderQueue, [] {});
        return askedAgain;
    }

    // Screen refreshes, each followed by what the render thread and the render queue make of it
    // and the main run loop's turn, until the loop presents; how many refreshes fired the loop's
    // link by then (0 when it presented nothing within `limit` of them).
    int refreshesUntilPresented(int limit) {
        const unsigned long presented = loop.presentCount();
        for (int fired = 1; fired <= limit; ++fired) {
            const uint64_t dropped = driver()->frameDropCounter();
            // A refresh fires the link once the render thread has added it to its run loop.
            if (!ovrix::test::eventually([&] { return ovrix::compat::tickDisplayLinks(time += 1.0 / 60) > 0; })) {
                return 0;
            }
            // The tick was taken: a frame posted (and presented), or the tick dropped.
            if (!ovrix::test::eventually([&] {
                    return (loop.presentCount() > presented && !driver()->running()) ||
                           driver()->frameDropCounter() > dropped;
                })) {
                return 0;
            }
            dispatch_sync(renderQueue, [] {});
            if (loop.presentCount() > presented) {
                return fired;
            }
            ovrix::compat::drainMainQueue();
            dispatch_sync(renderQueue, [] {});
        }
        return 0;
    }

    InternalLoop loop;
    dispatch_queue_t renderQueue;
    double time = 300;
};

TEST_P(RenderLoopRestart, AStopThenAStartPresentsAgainAtTheSecondRefreshWithoutALayoutByHand) {
    startAndPresent();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        stop();
        start();
        ASSERT_TRUE(mainRunLoopTurnAfterTheStart());
        EXPECT_EQ(refreshesUntilPresented(2), 2);
    }
}

TEST_P(RenderLoopRestart, AStartAtTheRateTheLoopRunsAtKeepsTheLoopAndItsNextRefreshPresents) {
    startAndPresent();
    const std::shared_ptr<NSThread> renderThread = driver()->renderThread();

    // What an app's start while the SDK runs hands the rendering system: the frame rate again.
    loop.setPreferredFramesPerSecond(loop.renderer->getPreferredFramesPerSecond());
    EXPECT_EQ(driver()->renderThread(), renderThread) << "the loop was not started again";
    EXPECT_TRUE(driver()->isInitialized());
    EXPECT_EQ(refreshesUntilPresented(2), 1);
}

INSTANTIATE_TEST_SUITE_P(InternalSystems, RenderLoopRestart,
                         ::testing::Values(LoopKind{"OpenGLES", &openGLESLoop, true},
                                           LoopKind{"Metal", &metalLoop, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
