#pragma once

// An object tracking module over an engine plug-in whose engine records its commands
// (RecordingObjectEngine), with object trackers paired with the module, one-map collection files
// "cup.oxo" and "bowl.oxo" of 30 points and a text file "notes.txt", and one log for what the
// trackers' observers and the completions handed to the module say.

#include "common/core/CallStatus.h"
#include "engine/map/MapCollection.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"
#include "sdk/tracking/trackers/ObjectTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/sdk/tracking/support/RecordingObjectEngine.h"
#include "tests/sdk/tracking/support/ObjectTrackerRecorders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace ovrix::universal_sdk::test {

class ObjectModuleFixture : public testing::Test {
protected:
    using Lines = std::vector<std::string>;

    ObjectModuleFixture() {
        auto engine = std::make_unique<RecordingObjectEngine>();
        _engine = engine.get();
        _plugin = std::make_unique<PaviskIrPlugin>(PaviskIrPlugin::ModuleMakers{}, std::move(engine));
        module = std::make_unique<PaviskIrObjectTrackingPluginModule>(*_plugin);
        keldra::test::saved(keldra::test::collectionOf({"cup"}, 30, 1), cupFile);
        keldra::test::saved(keldra::test::collectionOf({"bowl"}, 30, 2), bowlFile);
        ovrix::test::writeFile(textFile, "not a collection");
    }

    RecordingObjectEngine& engine() { return *_engine; }

    // An object tracker added to the module; `configure` sees its configuration first.
    ObjectTrackerInternal& addTracker(const std::function<void(ObjectTrackerConfigurationInternal&)>& configure = {}) {
        auto settings = std::make_shared<ObjectTrackerConfigurationInternal>(
            ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
            ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On);
        if (configure) {
            configure(*settings);
        }
        trackers.push_back(std::make_unique<ObjectTrackerInternal>(nullptr, settings, observer));
        module->addTracker(*trackers.back());
        return *trackers.back();
    }

    // A completion that logs "<name> ok" or "<name> failed ...".
    PaviskIrObjectTrackingPluginModule::Completion completion(const std::string& name) {
        return [this, name](ovrix::sdk::CallStatus status) {
            log.add(name + (status.success ? std::string(" ok") : " " + describeFailure(status.error)));
        };
    }

    // Loads `file` for `tracker` and runs the engine step that sets it: the dataset id.
    long load(ObjectTrackerInternal& tracker, const std::string& file) {
        module->createDataset(tracker, file, completion("load"));
        EXPECT_TRUE(engine().waitForSent("set-dataset"));
        const Lines sent = engine().takeSent();
        engine().processSync();
        module->update();
        EXPECT_EQ(log.take(), Lines{"load ok"});
        return std::stol(sent.back().substr(sent.back().rfind(' ') + 1));
    }

    // Runs the module's update until `done` holds; false after a minute.
    bool updateUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            module->update();
            if (done()) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }

    ovrix::test::TempDir dir;
    const std::string cupFile = dir.file("cup.oxo");
    const std::string bowlFile = dir.file("bowl.oxo");
    const std::string textFile = dir.file("notes.txt");
    TrackerEventLog log;
    std::shared_ptr<RecordingObjectTrackerObserver> observer = std::make_shared<RecordingObjectTrackerObserver>(log);

private:
    RecordingObjectEngine* _engine = nullptr;
    std::unique_ptr<PaviskIrPlugin> _plugin;

protected:
    std::unique_ptr<PaviskIrObjectTrackingPluginModule> module;
    // Go before the module whose handlers they hold.
    std::list<std::unique_ptr<ObjectTrackerInternal>> trackers;

    PaviskIrPlugin& plugin() { return *_plugin; }
};

}  // namespace ovrix::universal_sdk::test
