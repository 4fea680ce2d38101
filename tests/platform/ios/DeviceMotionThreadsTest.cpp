// Motion samples arrive on the sensors' side while the SDK's side sets its streams up, starts,
// stops and tears them down: no sample reaches the bridge after a teardown has returned, and
// nothing races.
#include "platform/compat/coremotion/SensorRig.h"
#include "platform/ios/iOSDeviceMotionModule.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using ovrix::compat::SensorRig;

// Thirty rounds set up, start, stop, restart and tear down both streams, while a second thread
// keeps pushing the same sample through the rig.
TEST(DeviceMotionThreads, SamplesDuringStartsStopsAndTeardowns) {
    SensorRig::shared().reset();
    std::atomic<int> events{0};
    std::atomic<bool> tornDown{false};
    // Counts the events seen while tornDown is true, which the test expects to stay 0.
    std::atomic<int> afterTeardown{0};
    ovrix::universal_sdk::UniversalDeviceMotionInterface bridge;
    bridge.setNotifyNewRotationEventHandler([&](ovrix::sdk::DeviceRotationEvent) {
        ++events;
        afterTeardown += tornDown.load() ? 1 : 0;
    });
    bridge.setNotifyNewOrientationEventHandler([&](ovrix::sdk::DeviceOrientationEvent) {
        ++events;
        afterTeardown += tornDown.load() ? 1 : 0;
    });
    {
        // The module lives only in this block, so it is destroyed before the final check, while
        // the bridge and its handlers outlive it.
        ovrix::ios::iOSDeviceMotionModule module;
        module.setDeviceMotionInterface(&bridge);
        module.connect();

        std::atomic<bool> done{false};
        std::thread sensors([&] {
            const auto motion = std::make_shared<CMDeviceMotion>(std::make_shared<CMAttitude>(CMRotationMatrix{}),
                                                                 CMCalibratedMagneticField{});
            while (!done.load()) {
                SensorRig::shared().deliverDeviceMotion(motion);
                std::this_thread::yield();
            }
        });
        for (int round = 0; round < 30; ++round) {
            // Cleared at the start of each round, because events after this round's setup are
            // allowed.
            tornDown.store(false);
            bridge.setupRotationEventUpdates();
            bridge.setupOrientationEventUpdates();
            bridge.startRotationEventUpdates([](bool) {});
            bridge.startOrientationEventUpdates([](bool) {});
            std::this_thread::yield();
            bridge.stopRotationEventUpdates([](bool) {});
            bridge.startRotationEventUpdates([](bool) {});
            bridge.teardownRotationEventUpdates();
            bridge.teardownOrientationEventUpdates();
            // Set only after both teardowns have returned, so any event counted from here on
            // arrived after a teardown.
            tornDown.store(true);
            std::this_thread::yield();
        }
        done.store(true);
        // The sensor thread is joined before the disconnect, so no delivery overlaps it.
        sensors.join();
        module.disconnect();
    }
    EXPECT_EQ(afterTeardown.load(), 0);
    SensorRig::shared().reset();
}

}  // namespace
