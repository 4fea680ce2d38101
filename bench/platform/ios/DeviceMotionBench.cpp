// One motion sample on its whole road: the sensor rig posts it to the rotation stream's
// operation queue, where the manager hands it to the connector, the attitude becomes the
// rotation matrix and the event reaches the core's device-motion bridge and a handler that only
// notes it. Time (until the queue has run it) and heap allocations per warm sample; the goal is
// none (the event's matrix is a new shared array by the core's event type, and posting to an
// operation queue takes its own allocations).
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/ios/OXDeviceMotionManager.h"
#include "platform/ios/iOSDeviceMotionModule.h"
#include "platform/ios/iOSDeviceMotionModuleInternal.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

void BM_DeviceMotionSample(benchmark::State& state) {
    ovrix::compat::SensorRig& rig = ovrix::compat::SensorRig::shared();
    rig.reset();
    std::atomic<long> events{0};
    ovrix::universal_sdk::UniversalDeviceMotionInterface bridge;
    bridge.setNotifyNewRotationEventHandler([&](ovrix::sdk::DeviceRotationEvent) { ++events; });
    {
        ovrix::ios::iOSDeviceMotionModule module;
        module.setDeviceMotionInterface(&bridge);
        module.connect();
        bridge.setupRotationEventUpdates();
        bool running = false;
        bridge.startRotationEventUpdates([&](bool started) { running = started; });
        const auto manager = module.internal().rotationMotionManager();
        if (!running || !manager) {
            state.SkipWithError("rotation updates did not start on the rig");
            return;
        }
        const std::shared_ptr<NSOperationQueue> queue = manager->deviceMotionOperationQueue();
        const auto motion = std::make_shared<CMDeviceMotion>(std::make_shared<CMAttitude>(CMRotationMatrix{}),
                                                             CMCalibratedMagneticField{});
        long sent = 0;
        for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
            rig.deliverDeviceMotion(motion);
            ++sent;
        }
        queue->waitUntilAllOperationsAreFinished();
        {
            ovrix::bench::AllocationsPerIteration allocations(state);
            for (auto _ : state) {
                rig.deliverDeviceMotion(motion);
                queue->waitUntilAllOperationsAreFinished();
                ++sent;
            }
        }
        if (events.load() != sent) {
            state.SkipWithError("a sample did not reach the bridge");
        }
        bridge.teardownRotationEventUpdates();
        module.disconnect();
    }
    rig.reset();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceMotionSample)->UseRealTime();

}  // namespace
