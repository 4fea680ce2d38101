#pragma once

// The instant tracking module inside an engine plug-in whose engine records the commands it is
// sent ("StartMap 1 2", one line each, into the tracker log) and runs them, in order, in the
// plug-in's next step, answering as the test scripts. Trackers are the real instant trackers,
// their observers and load callbacks writing to the same log, so a test reads what the engine
// was asked and what the tracker and the app heard in one sequence.

#include "common/camera/ManagedCameraFrame.h"
#include "common/core/Point3D.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/service/PvBaseCommand.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleMaker.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/InstantTrackerFixture.h"
#include "tests/sdk/tracking/support/RecordingCommandFactory.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// What the recording engine answers; every command succeeds unless named in `failures`.
struct InstantEngineScript {
    // By command name, the first word of its line.
    std::map<std::string, keldra::ReturnStatus> failures;
    std::vector<keldra::PointXYZ> pointCloud;
    std::optional<ovrix::sdk::Point3D<float>> hit;

    keldra::ReturnStatus statusOf(const std::string& command) const {
        const auto failure = failures.find(command);
        return failure != failures.end() ? failure->second : keldra::ReturnStatus::ok();
    }
};

// The shared recording factory, and the arguments of the instant module's queries.
class InstantCommandFactory : public RecordingCommandFactory {
public:
    // Each orientation array an UpdateOrientation command carried, when it ran.
    std::vector<std::array<float, 16>> orientations;
    // The (x, y) of each GetPoint3d command, when it was made.
    std::vector<std::array<float, 2>> hitTests;
};

// The plug-in's engine: logs each command when it is sent and runs the queue at the start of
// each step, as the engine does. The commands the instant tracking module never sends say so
// when they are.
class RecordingInstantEngine : public RecordingEngineService {
public:
    explicit RecordingInstantEngine(TrackerEventLog& log) : RecordingEngineService(nullptr), _log(log) {
        factory.describe = [this](const RecordingCommandFactory::Operation& operation) { return lineOf(operation); };
        factory.answer = [this](const std::string& line) { return script.statusOf(line.substr(0, line.find(' '))); };
        factory.pointCloud = [this] { return script.pointCloud; };
        factory.hit = [this] { return script.hit; };
        factory.orientationApplied = [this](const std::array<float, 16>& values) {
            factory.orientations.push_back(values);
        };
    }

    keldra::PvBaseCommandFactory* getCommandFactory() override { return takesCommands ? &factory : nullptr; }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override {
        auto* recorded = dynamic_cast<RecordedCommand*>(command.get());
        const std::string line = recorded != nullptr ? recorded->line : "unknown command";
        _log.add(line);
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(std::move(command));
        }
        if (onSend) {
            onSend(line);
        }
    }
    void processSync() override {
        std::deque<std::unique_ptr<keldra::PvBaseCommand>> queued;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            queued.swap(_queue);
        }
        for (const std::unique_ptr<keldra::PvBaseCommand>& command : queued) {
            command->execute();
        }
        RecordingEngineService::processSync();
    }

    InstantEngineScript script;
    InstantCommandFactory factory;
    // Without it the engine offers no command factory: nothing can be sent.
    bool takesCommands = true;
    // Runs after a command was queued, on the sending thread.
    std::function<void(const std::string&)> onSend;

private:
    // "StartMap 1 2", "Properties 1 0 1 0 instantTracker 2", "PlaneOrientation 90", ...
    std::string lineOf(const RecordingCommandFactory::Operation& operation) {
        const std::string& name = operation.name;
        const std::string id = std::to_string(operation.datasetId);
        if (name == "SetDataset") return "SetDataset " + id + (operation.enabled ? "" : " none");
        if (name == "SetInstantMap") return "SetInstantMap " + id + (operation.enabled ? "" : " none");
        if (name == "ActivateDataset") return "Activate " + id;
        if (name == "DeactivateDataset") return "Deactivate " + id;
        if (name == "DestroyDataset") return "Destroy " + id;
        if (name == "SaveDataset") return "Save " + id + " " + operation.text;
        if (name == "SetLowPowerMode") return "LowPower " + std::to_string(operation.enabled);
        if (name == "StartMap") return "StartMap " + id + " " + std::to_string(operation.number);
        if (name == "Reset") return "Reset";
        if (name == "GetPointCloud") return "GetPointCloud " + id;
        if (name == "UpdateOrientation") return "UpdateOrientation";
        if (name == "SetPlaneDetectionMode") return "PlaneMode " + std::to_string(operation.number);
        if (name == "SetPlaneFilter") return "PlaneFilter " + std::to_string(operation.number);
        if (name == "GetPoint3d") {
            factory.hitTests.push_back({operation.x, operation.y});
            return "GetPoint3d " + id;
        }
        if (name == "SetInstantTrackingPlaneOrientation") {
            char line[64];
            std::snprintf(line, sizeof line, "PlaneOrientation %g", operation.degrees);
            return line;
        }
        if (name == "ChangeDatasetPropertiesForTarget") {
            const keldra::DatasetProperties& properties = *operation.properties;
            return "Properties " + id + " " + std::to_string(properties.colorInvariant) + " " +
                   std::to_string(properties.extended) + " " + std::to_string(properties.spareFlag) + " " +
                   properties.name + " " + std::to_string(properties.type);
        }
        return "";
    }

    TrackerEventLog& _log;
    std::mutex _mutex;
    std::deque<std::unique_ptr<keldra::PvBaseCommand>> _queue;
};

class InstantModuleFixture : public InstantTrackerFixture {
protected:
    InstantModuleFixture() {
        parameters.runtime.setInternalRuntimeParameters(&runtimeValues);
        auto made = std::make_unique<RecordingInstantEngine>(log);
        engine = made.get();
        plugin = std::make_unique<PaviskIrPlugin>(instantModuleMakers(instant), std::move(made));
        plugin->initialize("", parameters.collection);
    }

    void TearDown() override {
        plugin.reset();
        InstantTrackerFixture::TearDown();
    }

    // One update tick: the engine runs what was sent, then the module delivers the answers.
    void tick() {
        plugin->prepareUpdate();
        plugin->update(bucket);
    }

    // Frames with or without a device pose, as the camera delivers them.
    void deliverFrames(bool withPose) {
        const ovrix::sdk::CameraFrame plain = frames.frame(++frameId);
        const ovrix::sdk::CameraFrame posed(plain.getId(), plain.getColorTimestamp(), plain.getColorMetadata(),
                                            plain.getColorData(), ovrix::sdk::Matrix4());
        std::vector<ovrix::sdk::ManagedCameraFrame> delivery{ovrix::sdk::ManagedCameraFrame(withPose ? posed : plain)};
        plugin->cameraFramesAvailable(delivery);
    }

    // Taken by the module, its first state answered.
    std::unique_ptr<InstantTrackerInternal> addedTracker(
        std::shared_ptr<InstantTrackerConfigurationInternal> settings = configuration()) {
        std::unique_ptr<InstantTrackerInternal> made = tracker(std::move(settings));
        instant->addTracker(*made);
        tick();
        log.take();
        return made;
    }

    // Added and switched to Tracking: its map is started under the dataset id it returns.
    std::unique_ptr<InstantTrackerInternal> trackingTracker(long& datasetId) {
        std::unique_ptr<InstantTrackerInternal> made = addedTracker();
        datasetId = plugin->getDatasetId();
        made->setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState::Tracking);
        tick();
        EXPECT_EQ(log.take(),
                  (std::vector<std::string>{"StartMap " + std::to_string(datasetId) + " 2", "state Tracking"}));
        return made;
    }

    // A local resource over `path`, fetched, so that a load reaches the module at once.
    std::shared_ptr<TargetCollectionResourceInternal> fetchedResource(const std::string& path) {
        auto resource = std::make_shared<TargetCollectionResourceInternal>(manager(), "file://" + path);
        resource->load([this](bool success, std::unique_ptr<ovrix::sdk::Error>) {
            log.add(success ? "fetched" : "not fetched");
        });
        EXPECT_TRUE(log.waitFor("fetched"));
        log.take();
        return resource;
    }

    EnginePluginParameters parameters;
    RuntimeParametersInternal runtimeValues;
    RecordingInstantEngine* engine = nullptr;
    PaviskIrInstantTrackingPluginModule* instant = nullptr;
    std::unique_ptr<PaviskIrPlugin> plugin;
    RecognizedTargetsBucketInternal bucket;
    ovrix::test::FrameSource frames{64, 48};
    long frameId = 0;
};

}  // namespace ovrix::universal_sdk::test
