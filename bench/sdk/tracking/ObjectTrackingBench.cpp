// Object tracking's share of the update tick. First the object tracking module's: the engine's
// per-frame state copied into its object state (PaviskIr_onUpdate), then each of two trackers
// reading the objects of its own dataset (getTrackingState), three objects per dataset; the
// engine is a recording stand-in, and the two datasets were loaded from one-map collection
// files beforehand. The copy refills the module's record in place; each tracker's read returns
// its list by value, one allocation per tracker. Then an object tracker's tick (processState)
// with three tracked objects: sorted into new, tracked and lost and reported to an observer
// that does nothing; the incoming list's nodes, one per object, are its allocations. Reports
// time and heap allocations per frame ("allocs/iter"). OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "engine/image_tracking/State.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/MapCollection.h"
#include "sdk/tracking/ObjectTrackerObserver.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"
#include "sdk/tracking/state/ObjectState.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"
#include "tests/engine/map/support/CollectionScene.h"
#include "tests/sdk/tracking/support/RecordingObjectEngine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using ovrix::sdk::CameraPosition;
using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::ObjectState;
using ovrix::universal_sdk::ObjectTargetState;
using ovrix::universal_sdk::ObjectTrackerInternal;
using ovrix::universal_sdk::PaviskIrObjectTrackingPluginModule;
using ovrix::universal_sdk::PaviskIrPlugin;

class SilentObjectObserver : public ovrix::sdk::ObjectTrackerObserver {
public:
    void recognizedTarget(ovrix::sdk::ObjectTarget&) override {}
    void trackedTarget(ovrix::sdk::ObjectTarget&) override {}
    void lostTarget(ovrix::sdk::ObjectTarget&) override {}
};

// A one-map collection file in a directory of its own, removed with it.
class ObjectCollectionFile {
public:
    explicit ObjectCollectionFile(const std::string& name) {
        char pattern[] = "/tmp/ovrix-object-bench-XXXXXX";
        _directory = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        path = _directory + "/" + name + ".oxo";
        auto collection = std::make_shared<keldra::MapCollection>();
        std::mt19937 random(1);
        keldra::test::fillMap((*collection)[collection->expand()], name, 30, random);
        std::shared_ptr<keldra::DatasetBase> dataset = collection;
        keldra::PaviskIrResourceLoader::saveMapCollection(dataset, path);
    }
    ~ObjectCollectionFile() {
        std::remove(path.c_str());
        rmdir(_directory.c_str());
    }

    std::string path;

private:
    std::string _directory;
};

keldra::State objectEngineState(long first, long second) {
    keldra::State state;
    state.id = 1;
    for (const long datasetId : {first, second}) {
        for (const char* name : {"cup", "lid", "handle"}) {
            keldra::TargetState& target = state.targets[datasetId][name];
            target.isTracked = true;
            target.targetProperties.name = name;
            target.poseMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -2, 1};
        }
    }
    return state;
}

void BM_ObjectModuleStateAndTwoTrackers(benchmark::State& state) {
    auto owned = std::make_unique<ovrix::universal_sdk::test::RecordingObjectEngine>();
    ovrix::universal_sdk::test::RecordingObjectEngine& engine = *owned;
    PaviskIrPlugin plugin(PaviskIrPlugin::ModuleMakers{}, std::move(owned));
    PaviskIrObjectTrackingPluginModule module(plugin);
    ObjectTrackerInternal first(nullptr, nullptr, nullptr);
    ObjectTrackerInternal second(nullptr, nullptr, nullptr);
    const ObjectCollectionFile cup("cup");
    const ObjectCollectionFile bowl("bowl");
    long ids[2] = {0, 0};
    int index = 0;
    for (ObjectTrackerInternal* tracker : {&first, &second}) {
        module.addTracker(*tracker);
        ids[index] = plugin.getDatasetId();
        module.createDataset(*tracker, index == 0 ? cup.path : bowl.path, nullptr);
        if (!engine.waitForSent("set-dataset")) {
            state.SkipWithError("the collection did not load");
            return;
        }
        engine.takeSent();
        ++index;
    }
    engine.processSync();
    module.update();
    keldra::State frame = objectEngineState(ids[0], ids[1]);
    std::size_t objects = 0;
    for (int i = 0; i < 1 + ovrix::bench::warmUpCalls(); ++i) {
        module.PaviskIr_onUpdate(frame);
        objects = module.getTrackingState(first).targetStates.size() + module.getTrackingState(second).targetStates.size();
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            module.PaviskIr_onUpdate(frame);
            ObjectState firstState = module.getTrackingState(first);
            ObjectState secondState = module.getTrackingState(second);
            benchmark::DoNotOptimize(firstState);
            benchmark::DoNotOptimize(secondState);
        }
    }
    state.counters["objects"] = static_cast<double>(objects);
    module.removeTracker(first);
    module.removeTracker(second);
}
BENCHMARK(BM_ObjectModuleStateAndTwoTrackers);

void BM_ObjectTrackerTick(benchmark::State& state) {
    ObjectTrackerInternal tracker(nullptr, nullptr, std::make_shared<SilentObjectObserver>());
    ObjectState frame;
    frame.frameId = 1;
    std::int64_t uniqueId = 0;
    for (const char* name : {"cup", "lid", "handle"}) {
        ObjectTargetState target;
        target.datasetId = 1;
        target.name = name;
        target.uniqueId = ++uniqueId;
        target.tracked = true;
        target.modelMatrix = Matrix4().translate(static_cast<float>(uniqueId), 0.0f, -2.0f);
        frame.targetStates.push_back(target);
    }
    const ovrix::sdk::CameraRenderingParameters parameters(90.0f, CameraPosition::Back);
    Matrix4 view;
    for (int i = 0; i < 2 + ovrix::bench::warmUpCalls(); ++i) {
        tracker.processState(frame, view, parameters);
    }
    std::size_t tracked = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            tracked = tracker.processState(frame, view, parameters).size();
        }
    }
    state.counters["tracked"] = static_cast<double>(tracked);
}
BENCHMARK(BM_ObjectTrackerTick);

}  // namespace
