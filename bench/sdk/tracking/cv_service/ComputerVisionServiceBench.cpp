// One update tick of the ComputerVision service with one image, one object and one instant
// tracker (Initializing) over modules that answer with steady states holding no targets: the
// bucket reset, the three kinds' locks, the trackers' processState and the processed frame id.
// Reports time and heap allocations per tick ("allocs/iter"): the goal is none from the
// service; the instant module hands its state back by value, and copying its one target record
// is the tick's only allocation (none when that state is empty). OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/ScratchSdk.h"
#include "bench/support/SmokeRun.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/runtime/plugins/ObjectTrackingPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/cv_service/ComputerVisionService.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/state/ObjectState.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using ovrix::sdk::Matrix4;
using namespace ovrix::universal_sdk;

// An image module that keeps no trackers and gives back the same state on every call, by value or
// by assignment into the caller's record, so every tick sees identical input.
class SteadyImageModule : public ovrix::sdk::ImageTrackingPluginModule {
public:
    std::string getIdentifier() const override { return "com.ovrix.paviskir_image_tracking_module"; }
    void addTracker(BaseTracker&) override {}
    void removeTracker(BaseTracker&) override {}
    ImageState getTrackingState(ovrix::sdk::ImageTracker&) const override { return state; }
    void getTrackingState(ovrix::sdk::ImageTracker&, ImageState& into) const override { into = state; }
    Matrix4 getViewMatrix() const override { return Matrix4(); }
    ImageState state;
};

// Like SteadyImageModule, but for object tracking, with only the by-value state query.
class SteadyObjectModule : public ovrix::sdk::ObjectTrackingPluginModule {
public:
    std::string getIdentifier() const override { return "com.ovrix.paviskir_object_tracking_module"; }
    void addTracker(BaseTracker&) override {}
    void removeTracker(BaseTracker&) override {}
    ObjectState getTrackingState(ovrix::sdk::ObjectTracker&) const override { return state; }
    Matrix4 getViewMatrix() const override { return Matrix4(); }
    ObjectState state;
};

// Answers both the initialization query and the tracking query with its one stored state.
class SteadyInstantModule : public ovrix::sdk::InstantTrackingPluginModule {
public:
    std::string getIdentifier() const override { return "com.ovrix.paviskir_instant_tracking_module"; }
    void addTracker(BaseTracker&) override {}
    void removeTracker(BaseTracker&) override {}
    InstantState getInitializationState() const override { return state; }
    InstantState getTrackingState() const override { return state; }
    // Brace-initializes the members in declaration order; the empty braces leave the second member
    // empty.
    InstantState state{3, {}, Matrix4(), Matrix4(), false};
};

class SteadyPlugin : public ovrix::sdk::Plugin {
public:
    // The modules are created here, and the plugin takes them over through the three setters.
    SteadyPlugin() : Plugin("com.ovrix.bench.steady") {
        auto image = std::make_unique<SteadyImageModule>();
        // The frame ids are set through the local pointers before the pointers are moved into the
        // plugin; after the move they can no longer reach the modules.
        image->state.frameId = 5;
        auto object = std::make_unique<SteadyObjectModule>();
        object->state.frameId = 6;
        setImageTrackingPluginModule(std::move(image));
        setObjectTrackingPluginModule(std::move(object));
        setInstantTrackingPluginModule(std::make_unique<SteadyInstantModule>());
    }
};

void BM_ComputerVisionServiceTick(benchmark::State& state) {
    ovrix::bench::ScratchSdk scratch;
    if (!scratch.isReady()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    auto& sdk = scratch.sdk();
    ServiceManager& manager = sdk.getServiceManager();
    // Short-circuit: if adding the plugin fails, the service is never built or registered. Either
    // failure skips the benchmark before any timing.
    if (!sdk.getPluginManager().addPlugin(std::make_shared<SteadyPlugin>()).success ||
        !manager.registerService(new ComputerVisionService(manager, sdk))) {
        state.SkipWithError("no service");
        return;
    }
    // Looks up the service again through the manager, by its identifier, to reach its tracker
    // methods.
    auto* service = dynamic_cast<ComputerVisionService*>(manager.getServiceForName(ServiceIdentifier::ComputerVision));
    ImageTrackerInternal image(std::shared_ptr<TargetCollectionResourceInternal>(), nullptr, nullptr);
    ObjectTrackerInternal object(nullptr, nullptr, nullptr);
    // The identifier matches what SteadyInstantModule::getIdentifier returns.
    InstantTrackerInternal instant("com.ovrix.paviskir_instant_tracking_module", nullptr, nullptr);
    service->addImageTracker(image);
    service->addObjectTracker(object);
    service->addInstantTracker(instant);
    // The warm-up ticks run outside the counter's scope, so allocations made on first use are not
    // counted.
    for (int i = 0; i < 2 * ovrix::bench::warmUpCalls(); ++i) {
        service->update();
    }
    {
        // The inner scope ends right after the loop, so "allocs/iter" is written before teardown.
        // The removals and the unregistering below add nothing to it.
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            service->update();
        }
    }
    // The trackers are locals handed to the service by reference. They are taken off before the
    // service is unregistered and before they are destroyed on return.
    service->removeImageTracker(image);
    service->removeObjectTracker(object);
    service->removeInstantTracker(instant);
    manager.unregisterService(ServiceIdentifier::ComputerVision);
}
BENCHMARK(BM_ComputerVisionServiceTick);

}  // namespace
