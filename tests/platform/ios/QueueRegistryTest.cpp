/*
 * Tests the registry that maps identifier strings to serial dispatch queues, and the resource
 * manager that holds a Metal device, command queue, pixel format and a registry of its own. runOn
 * runs a block synchronously on a queue and reports the label and QoS class seen from inside it,
 * which shows that queues dropped from the registry still run. Other tests hit the registry from
 * several threads at once, and check that removing a queue's last handle waits for its blocks
 * without holding the registry. The availability of the system's default Metal device is switched
 * through the compat layer.
 */
#include "platform/compat/dispatch/dispatch.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::apple::AppleSystemResourceManager;

// What code running on `queue` sees of it, from one of its blocks.
struct SeenOnQueue {
    std::string label;
    qos_class_t qos = QOS_CLASS_UNSPECIFIED;
};

// dispatch_sync returns only after the block has finished, so `seen` is filled in by the time it
// is returned. The current-queue label is read from inside the block, so it is the label of the
// queue that runs it.
SeenOnQueue runOn(const dispatch_queue_t& queue) {
    SeenOnQueue seen;
    dispatch_sync(queue, [&] {
        seen.label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        seen.qos = qos_class_self();
    });
    return seen;
}

// Creating the same identifier twice makes a second, distinct queue that replaces the first in the
// registry, so the count stays 1.
TEST(OXACSGCDQueueManager, MakesANewSerialQueueForEachCreationAndKeepsTheLast) {
    OXACSGCDQueueManager queues;
    EXPECT_EQ(queues.numberOfQueues(), 0u);
    const dispatch_queue_t first = queues.createQueueWithIdentifier("com.ovrix.camera_lifecycle_queue");
    const dispatch_queue_t second = queues.createQueueWithIdentifier("com.ovrix.camera_lifecycle_queue");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(queues.queueWithIdentifier("com.ovrix.camera_lifecycle_queue"), second);
    EXPECT_EQ(queues.numberOfQueues(), 1u);
    for (const dispatch_queue_t& queue : {first, second}) {
        const SeenOnQueue seen = runOn(queue);
        EXPECT_EQ(seen.label, "com.ovrix.camera_lifecycle_queue") << "the replaced queue still runs blocks";
        EXPECT_EQ(seen.qos, 33);
        EXPECT_EQ(dispatch_queue_get_qos_class(queue, nullptr), QOS_CLASS_USER_INTERACTIVE);
    }
}

// Removing an identifier that was never created does nothing. A removed queue stays usable through
// the handle the caller kept.
TEST(OXACSGCDQueueManager, UnknownAndRemovedIdentifiersHaveNoQueue) {
    OXACSGCDQueueManager queues;
    EXPECT_EQ(queues.queueWithIdentifier(OXGCDQueueIdentifier_RenderQueueIdentifier), nullptr);
    const dispatch_queue_t capture = queues.createQueueWithIdentifier(OXASCGCDQueueIdentifier_CameraQueueIdentifier);
    const dispatch_queue_t render = queues.createQueueWithIdentifier(OXGCDQueueIdentifier_RenderQueueIdentifier);
    EXPECT_EQ(queues.numberOfQueues(), 2u);
    queues.removeQueueWithIdentifier(OXASCGCDQueueIdentifier_CameraQueueIdentifier);
    queues.removeQueueWithIdentifier("never.created");
    EXPECT_EQ(queues.queueWithIdentifier(OXASCGCDQueueIdentifier_CameraQueueIdentifier), nullptr);
    EXPECT_EQ(queues.queueWithIdentifier(OXGCDQueueIdentifier_RenderQueueIdentifier), render);
    EXPECT_EQ(queues.numberOfQueues(), 1u);
    EXPECT_EQ(runOn(capture).label, "com.ovrix.sdk.camera_capture") << "a removed queue still runs blocks";
    EXPECT_EQ(runOn(render).label, "com.ovrix.sdk.render_queue");
}

TEST(OXACSGCDQueueManager, QueuesComeAndGoFromSeveralThreadsAtOnce) {
    auto queues = std::make_shared<OXACSGCDQueueManager>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([queues, t] {
            const std::string own = "test.queue." + std::to_string(t);
            for (int round = 0; round < 50; ++round) {
                const dispatch_queue_t made = queues->createQueueWithIdentifier(own);
                queues->createQueueWithIdentifier("test.queue.shared");
                EXPECT_EQ(queues->queueWithIdentifier(own), made);
                queues->removeQueueWithIdentifier(own);
                queues->queueWithIdentifier("test.queue.shared");
            }
            queues->createQueueWithIdentifier(own);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(queues->numberOfQueues(), 5u) << "four own queues and the shared one";
}

TEST(OXACSGCDQueueManager, RemovingAQueuesLastHandleWaitsForItsBlocksWithoutHoldingTheRegistry) {
    auto queues = std::make_shared<OXACSGCDQueueManager>();
    ovrix::test::Gate started;
    // The value 99 is only a starting value, so a missing write by the block would show up as 99.
    NSUInteger countSeenByTheBlock = 99;
    dispatch_async(queues->createQueueWithIdentifier("test.ending"), [&] {
        started.open();
        // The block polls until its own queue is gone from the registry, then records how many
        // queues are left.
        while (queues->queueWithIdentifier("test.ending")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        countSeenByTheBlock = queues->numberOfQueues();
    });
    // This waits until the block is running, so the removal below really has a busy queue to wait
    // on.
    started.wait();
    // The registry holds the queue's last handle: releasing it waits for the block, which asks
    // the registry; holding the registry's lock meanwhile would deadlock.
    ovrix::test::runOnOwnThread([&] { queues->removeQueueWithIdentifier("test.ending"); });
    // The count can be read here without more waiting only because the removal returned after the
    // block had finished and written it.
    EXPECT_EQ(countSeenByTheBlock, 0u);
}

// This is an app-supplied device that yields no command queue of its own.
class AppDevice : public MTLDevice {
public:
    std::shared_ptr<MTLCommandQueue> newCommandQueue() override { return nullptr; }
};

// The default device is turned off only while the manager is built, then turned back on so later
// tests see it. The nulls below show that the device is captured when the manager is constructed.
// The registry still works without a device.
TEST(AppleSystemResourceManager, WithoutAMetalDeviceDeviceAndCommandQueueAreNil) {
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    const AppleSystemResourceManager resources;
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(true);
    EXPECT_EQ(resources.getMetalDevice(), nullptr);
    EXPECT_EQ(resources.getMetalCommandQueue(), nullptr);
    EXPECT_EQ(resources.getMetalPixelFormat(), MTLPixelFormatBGRA8Unorm);
    ASSERT_NE(resources.getGCDQueueManager(), nullptr);
    EXPECT_EQ(runOn(resources.getGCDQueueManager()->createQueueWithIdentifier("q")).label, "q");
}

// Setting an app device swaps only the device: the command queue made from the system device
// stays. The pixel format is stored and returned exactly as it was set.
TEST(AppleSystemResourceManager, AnAppDeviceReplacesTheDefaultWhileTheCommandQueueStays) {
    AppleSystemResourceManager resources;
    const std::shared_ptr<MTLDevice> systemDevice = resources.getMetalDevice();
    ASSERT_NE(systemDevice, nullptr);
    EXPECT_EQ(systemDevice, MTLCreateSystemDefaultDevice());
    const std::shared_ptr<MTLCommandQueue> commandQueue = resources.getMetalCommandQueue();
    ASSERT_NE(commandQueue, nullptr);
    const auto appDevice = std::make_shared<AppDevice>();
    resources.setMetalDevice(appDevice);
    resources.setMetalPixelFormat(static_cast<MTLPixelFormat>(81));
    EXPECT_EQ(resources.getMetalDevice(), appDevice);
    EXPECT_EQ(resources.getMetalCommandQueue(), commandQueue);
    EXPECT_EQ(resources.getMetalPixelFormat(), 81u);
    // Each platform component has its own registry.
    const AppleSystemResourceManager other;
    EXPECT_NE(other.getGCDQueueManager(), resources.getGCDQueueManager());
}

}  // namespace
