// The runtime core's share of one update tick: the tracking parameters' evaluation, the
// service manager's update of the running services (the scheduling service with its
// callbacks) and one notification of an observer list.
#include "sdk/runtime/support/ObserverManager.h"
#include "sdk/runtime/services/SchedulingService.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/parameters/TrackingParametersInternal.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using namespace ovrix::universal_sdk;

// Only the Scheduling service, which the factory makes itself, is registered here.
class NoPlatformServices : public ServiceFactoryInterface {
public:
    std::unique_ptr<Service> createCameraService(ServiceManager&) override { return nullptr; }
    std::unique_ptr<Service> createComputerVisionService(ServiceManager&) override { return nullptr; }
    std::unique_ptr<Service> createDeviceMotionService(ServiceManager&) override { return nullptr; }
};

// Times one manager.update() with Scheduling holding state.range(0) callbacks (0, 1 or 8), each
// scheduled 1000 milliseconds out; runs counts how many times the callbacks are called.
void BM_ServiceManagerUpdate(benchmark::State& state) {
    NoPlatformServices sdk;
    UniversalSDKServiceManagerWorker worker(sdk);
    ServiceManager manager(worker);
    manager.registerService(ServiceIdentifier::Scheduling);
    long runs = 0;
    manager.performOnService<SchedulingService>(ServiceIdentifier::Scheduling, [&](SchedulingService& scheduling) {
        // Each callback gets its own id, from 0 up to state.range(0) - 1.
        for (unsigned long id = 0; id < static_cast<unsigned long>(state.range(0)); ++id) {
            scheduling.scheduleCallback(id, [&runs] { ++runs; }, std::chrono::milliseconds(1000));
        }
    });
    for (auto _ : state) {
        manager.update();
    }
    // Keeps runs observed, so the callbacks' increments are not optimized away.
    benchmark::DoNotOptimize(runs);
    manager.unregisterAllServices();
}
BENCHMARK(BM_ServiceManagerUpdate)->Arg(0)->Arg(1)->Arg(8);

// Four handlers with ids 0 to 3 are registered on the processed frame id, and then each iteration
// times one set and one evaluate.
void BM_TrackingParametersEvaluate(benchmark::State& state) {
    TrackingParametersInternal tracking;
    long last = 0;
    for (unsigned long id = 0; id < 4; ++id) {
        tracking.addProcessedFrameIdChangedHandler(id, [&last](long frameId) { last = frameId; });
    }
    long frameId = 0;
    for (auto _ : state) {
        // The pre-increment gives every set a fresh value (1, 2, 3, …), so no evaluate sees the
        // same id as the one before it.
        tracking.setProcessedFrameId(++frameId);
        tracking.evaluate();
    }
    benchmark::DoNotOptimize(last);
}
BENCHMARK(BM_TrackingParametersEvaluate);

struct Listener {
    long calls = 0;
};

// Times one pass over state.range(0) observers (3 or 16), each getting one increment of its calls.
void BM_ObserverNotification(benchmark::State& state) {
    ovrix::common_code::ObserverManager<Listener> list;
    // The vector is sized once and never resized, so the listeners handed to addObserver keep
    // their addresses for the whole run.
    std::vector<Listener> listeners(static_cast<size_t>(state.range(0)));
    for (Listener& listener : listeners) {
        list.addObserver(listener);
    }
    for (auto _ : state) {
        list.iterateObservers([](Listener* listener) { ++listener->calls; });
    }
    // Keeps the listeners' counts observed, so the increments are not optimized away.
    benchmark::DoNotOptimize(listeners.data());
}
BENCHMARK(BM_ObserverNotification)->Arg(3)->Arg(16);

}  // namespace
