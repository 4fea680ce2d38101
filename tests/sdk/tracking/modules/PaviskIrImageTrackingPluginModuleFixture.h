#pragma once

// The image tracking module inside an engine plug-in over the recording engine, with image
// trackers over local resources (a textured picture, or a text file) and over cloud services
// without a server, from the image tracker tests' fixture.

#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"
#include "tests/engine/recognition/support/TargetPictures.h"
#include "tests/sdk/tracking/modules/PaviskIrImageTrackingPluginModuleEngine.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/ImageTrackerFixture.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class PaviskIrImageTrackingPluginModuleFixture : public ImageTrackerFixture {
protected:
    using Sent = std::vector<std::string>;

    static void SetUpTestSuite() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    static void TearDownTestSuite() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }

    void SetUp() override {
        PaviskIrPlugin::ModuleMakers makers;
        makers.image = [](PaviskIrPlugin& owner, const std::string& directory) {
            return std::make_unique<PaviskIrImageTrackingPluginModule>(owner, directory);
        };
        auto service = std::make_unique<CommandRecordingEngine>();
        engine = service.get();
        plugin = std::make_unique<PaviskIrPlugin>(std::move(makers), std::move(service));
        plugin->initialize(_dir.path(), parameters.collection);
        imageModule = dynamic_cast<PaviskIrImageTrackingPluginModule*>(plugin->getImageTrackingPluginModule());
        ASSERT_NE(imageModule, nullptr);
    }

    // The trackers and resources of a test go before the plug-in.
    void TearDown() override {
        plugin.reset();
        ImageTrackerFixture::TearDown();
    }

    // A loaded resource over a file of `bytes` named `name`.
    std::shared_ptr<TargetCollectionResourceInternal> resourceOver(const std::string& name, const std::string& bytes) {
        const std::string path = _dir.file(name);
        ovrix::test::writeFile(path, bytes);
        return resourceAt(path);
    }
    // A loaded resource over the file at `path`.
    std::shared_ptr<TargetCollectionResourceInternal> resourceAt(const std::string& path) {
        auto resource = std::make_shared<TargetCollectionResourceInternal>(manager(), "file://" + path);
        resource->load([this](bool success, std::unique_ptr<ovrix::sdk::Error>) {
            log.add(success ? "loaded" : "not loaded");
        });
        EXPECT_TRUE(log.waitFor("loaded"));
        log.take();
        return resource;
    }
    // A textured 320 x 240 picture.
    std::shared_ptr<TargetCollectionResourceInternal> pictureResource(const std::string& name,
                                                                      std::uint32_t seed = 1) {
        return resourceOver(name + ".jpg", keldra::test::asString(keldra::test::squaresPicture(320, 240, seed)));
    }
    std::shared_ptr<TargetCollectionResourceInternal> textResource(const std::string& name) {
        return resourceOver(name + ".txt", "no picture and no collection");
    }

    // A tracker over `resource`, taken by the module: a loaded resource has its dataset set.
    std::unique_ptr<ImageTrackerInternal> addedTracker(
        std::shared_ptr<TargetCollectionResourceInternal> resource,
        std::shared_ptr<ImageTrackerConfigurationInternal> settings = configuration()) {
        auto tracker = std::make_unique<ImageTrackerInternal>(std::move(resource), std::move(settings), observer);
        imageModule->addTracker(*tracker);
        return tracker;
    }
    std::unique_ptr<ImageTrackerInternal> addedCloudTracker(std::shared_ptr<CloudRecognitionServiceInternal> service) {
        auto tracker = std::make_unique<ImageTrackerInternal>(std::move(service), configuration(), observer);
        imageModule->addTracker(*tracker);
        return tracker;
    }

    // One update tick: the engine's step (queued commands, then the state), then the modules'
    // update.
    void tick() {
        plugin->prepareUpdate();
        plugin->update(bucket);
    }

    // The engine's state in the next steps: the names tracked per dataset.
    void trackInSteps(const std::map<long, std::vector<std::string>>& targets) {
        engine->stepState.targets.clear();
        for (const auto& [datasetId, names] : targets) {
            for (const std::string& name : names) {
                engine->stepState.targets[datasetId][name] = trackedTargetState(name);
            }
        }
    }

    EnginePluginParameters parameters;
    RecognizedTargetsBucketInternal bucket;
    CommandRecordingEngine* engine = nullptr;
    std::unique_ptr<PaviskIrPlugin> plugin;
    PaviskIrImageTrackingPluginModule* imageModule = nullptr;
};

}  // namespace ovrix::universal_sdk::test
