// The image tracking module's share of a processed frame: the engine's state (5 tracked targets,
// 3 in one tracker's dataset and 2 in another's, each with a box) turned into the module's image
// state through the synchronous bounding-box query, and then the two trackers reading their
// datasets' targets. The datasets are made as the SDK makes them, of a textured picture file
// through a target collection resource. The engine is a recording stand-in whose box query
// hands over a copy of its box map, as the engine's does. Reports time and heap allocations
// per frame ("allocs/iter"); the goal is none beyond the query (the command and its box map) and
// one copy of the state per tracker. OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "bench/support/SyntheticImage.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFrameConverter.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/files/FileManager.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/runtime/resources/ResourceManager.h"
#include "sdk/runtime/resources/ResourceManagerWorker.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"
#include "sdk/tracking/trackers/ImageTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "tests/sdk/tracking/modules/PaviskIrImageTrackingPluginModuleEngine.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::universal_sdk::ImageState;
using ovrix::universal_sdk::ImageTrackerInternal;
using ovrix::universal_sdk::PaviskIrImageTrackingPluginModule;
using ovrix::universal_sdk::PaviskIrPlugin;
using ovrix::universal_sdk::TargetCollectionResourceInternal;
namespace test = ovrix::universal_sdk::test;

// A fresh temporary directory, removed with what it holds.
class ImageModuleBenchDirectory : public ovrix::universal_sdk::ResourceManagerWorker {
public:
    ImageModuleBenchDirectory() {
        char pattern[] = "/tmp/ovrix-bench-XXXXXX";
        if (const char* made = mkdtemp(pattern)) {
            path = made;
        }
    }
    ~ImageModuleBenchDirectory() override {
        if (!path.empty()) {
            ovrix::common_code::FileManager::removeDirectory(path,
                                                             ovrix::common_code::FileManager::RemoveDirectoryItself);
        }
    }
    std::string getCacheDirectoryURL() override { return path + "/cache"; }
    void resourceManagerShutsDown() override {}

    std::string path;
};

// A JPEG of a textured grey scene, encoded as the SDK encodes camera frames.
void writePicture(const std::string& path, int width, int height, std::uint32_t seed) {
    std::vector<unsigned char> pixels = ovrix::bench::sceneImage(width, height, seed);
    ovrix::sdk::ManagedCameraFrame frame(ovrix::sdk::CameraFrame(
        1, 0,
        ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{width, height},
                                             ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Grayscale, 0),
        {ovrix::sdk::CameraFramePlane(pixels.data(), static_cast<unsigned>(pixels.size()), 1, width)}));
    frame.addRequestor();
    ovrix::common_code::CameraFrameConverter converter;
    long length = 0;
    const std::uint8_t* jpeg = converter.convertToJPEGData(frame, length, height, width);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(length));
}

// A resource over the picture, loaded.
std::shared_ptr<TargetCollectionResourceInternal> loadedPicture(ovrix::universal_sdk::ResourceManager& manager,
                                                                const std::string& path) {
    auto resource = std::make_shared<TargetCollectionResourceInternal>(manager, "file://" + path);
    std::promise<bool> loaded;
    resource->load([&loaded](bool success, std::unique_ptr<ovrix::sdk::Error>) { loaded.set_value(success); });
    return loaded.get_future().get() ? resource : nullptr;
}

// Two trackers over pictures, their datasets set and activated, and the engine's state.
class ImageModuleBenchScene {
public:
    ImageModuleBenchScene() : _manager(_directory) {
        if (_directory.path.empty()) {
            return;
        }
        PaviskIrPlugin::ModuleMakers makers;
        makers.image = [](PaviskIrPlugin& owner, const std::string& temporaryDirectory) {
            return std::make_unique<PaviskIrImageTrackingPluginModule>(owner, temporaryDirectory);
        };
        auto service = std::make_unique<test::CommandRecordingEngine>();
        _engine = service.get();
        _plugin = std::make_unique<PaviskIrPlugin>(std::move(makers), std::move(service));
        _plugin->initialize(_directory.path, _parameters.collection);
        module = static_cast<PaviskIrImageTrackingPluginModule*>(_plugin->getImageTrackingPluginModule());
        for (std::uint32_t seed : {1u, 2u}) {
            const std::string path = _directory.path + "/poster" + std::to_string(seed) + ".jpg";
            writePicture(path, 320, 240, seed);
            const std::shared_ptr<TargetCollectionResourceInternal> resource = loadedPicture(_manager, path);
            if (!resource) {
                return;
            }
            trackers.push_back(std::make_unique<ImageTrackerInternal>(resource, nullptr, nullptr));
            module->addTracker(*trackers.back());
        }
        // The datasets set, then activated, then the activation's state passed.
        ovrix::universal_sdk::RecognizedTargetsBucketInternal bucket;
        for (int tick = 0; tick < 3; ++tick) {
            _plugin->prepareUpdate();
            _plugin->update(bucket);
        }
        test::CommandRecordingEngine::Boxes boxes;
        for (int target = 0; target < 5; ++target) {
            const std::string name = "target_" + std::to_string(target);
            engineState().targets[target < 3 ? 1 : 2][name] = test::trackedTargetState(name);
            boxes[name] = {10 * target, 20, 100, 80};
        }
        _engine->setBoxes(boxes);
        module->PaviskIr_onUpdate(engineState());
        ready = module->getTrackingState(*trackers.back()).targetStates.size() == 2;
    }
    ~ImageModuleBenchScene() {
        for (const auto& tracker : trackers) {
            module->removeTracker(*tracker);
        }
        trackers.clear();
        _plugin.reset();
    }
    ImageModuleBenchScene(const ImageModuleBenchScene&) = delete;
    ImageModuleBenchScene& operator=(const ImageModuleBenchScene&) = delete;

    keldra::State& engineState() { return _engine->stepState; }

    bool ready = false;
    PaviskIrImageTrackingPluginModule* module = nullptr;
    std::vector<std::unique_ptr<ImageTrackerInternal>> trackers;

private:
    ImageModuleBenchDirectory _directory;
    ovrix::universal_sdk::ResourceManager _manager;
    test::EnginePluginParameters _parameters;
    test::CommandRecordingEngine* _engine = nullptr;
    std::unique_ptr<PaviskIrPlugin> _plugin;
};

void BM_ImageModuleStateFromEngine(benchmark::State& state) {
    ImageModuleBenchScene scene;
    if (!scene.ready) {
        state.SkipWithError("the trackers' datasets were not made");
        return;
    }
    keldra::State& engineState = scene.engineState();
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        scene.module->PaviskIr_onUpdate(engineState);
    }
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        ++engineState.id;
        scene.module->PaviskIr_onUpdate(engineState);
    }
}
BENCHMARK(BM_ImageModuleStateFromEngine);

void BM_ImageModuleTrackingStatesOfTwoTrackers(benchmark::State& state) {
    ImageModuleBenchScene scene;
    if (!scene.ready) {
        state.SkipWithError("the trackers' datasets were not made");
        return;
    }
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        for (const auto& tracker : scene.trackers) {
            const ImageState mine = scene.module->getTrackingState(*tracker);
            benchmark::DoNotOptimize(mine.targetStates.data());
        }
    }
}
BENCHMARK(BM_ImageModuleTrackingStatesOfTwoTrackers);

}  // namespace
