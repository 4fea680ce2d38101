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
#include "engine/service/PvBaseCommandFactory.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleMaker.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/InstantTrackerFixture.h"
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

class ScriptedInstantEngineCommand : public keldra::PvBaseCommand {
public:
    ScriptedInstantEngineCommand(std::string line, std::function<void()> run)
        : line(std::move(line)), _run(std::move(run)) {}
    void execute() override { _run(); }

    const std::string line;

private:
    std::function<void()> _run;
};

// The commands the instant tracking module sends, as lines; the others are never sent by it
// and say so when they are.
class RecordingInstantCommandFactory : public keldra::PvBaseCommandFactory {
public:
    using Command = std::unique_ptr<keldra::PvBaseCommand>;

    explicit RecordingInstantCommandFactory(const InstantEngineScript& script) : _script(script) {}

    // Each orientation array an UpdateOrientation command carried, when it ran.
    std::vector<std::array<float, 16>> orientations;
    // The (x, y) of each GetPoint3d command, when it was made.
    std::vector<std::array<float, 2>> hitTests;

    Command createSetDatasetCommand(long id, std::shared_ptr<keldra::DatasetBase> dataset,
                                    StatusCompletion completion) override {
        return status("SetDataset " + std::to_string(id) + (dataset ? "" : " none"), std::move(completion));
    }
    Command createSetInstantMapCommand(long id, std::shared_ptr<keldra::DatasetBase> dataset,
                                       StatusCompletion completion) override {
        return status("SetInstantMap " + std::to_string(id) + (dataset ? "" : " none"), std::move(completion));
    }
    Command createActivateDatasetCommand(long id, StatusCompletion completion) override {
        return status("Activate " + std::to_string(id), std::move(completion));
    }
    Command createDeactivateDatasetCommand(long id, StatusCompletion completion) override {
        return status("Deactivate " + std::to_string(id), std::move(completion));
    }
    Command createDestroyDatasetCommand(long id, StatusCompletion completion) override {
        return status("Destroy " + std::to_string(id), std::move(completion));
    }
    Command createSaveDatasetCommand(long id, std::string path, StatusCompletion completion) override {
        return status("Save " + std::to_string(id) + " " + path, std::move(completion));
    }
    Command createSetLowPowerModeCommand(bool enabled, Completion completion) override {
        return plain("LowPower " + std::to_string(enabled), std::move(completion));
    }
    Command createChangeDatasetPropertiesForTargetCommand(long id, const keldra::DatasetProperties& properties,
                                                          StatusCompletion completion) override {
        return status("Properties " + std::to_string(id) + " " + std::to_string(properties.colorInvariant) + " " +
                          std::to_string(properties.extended) + " " + std::to_string(properties.spareFlag) + " " +
                          properties.name + " " + std::to_string(properties.type),
                      std::move(completion));
    }
    Command createStartMapCommand(long id, keldra::TrackMode mode, Completion completion) override {
        return plain("StartMap " + std::to_string(id) + " " + std::to_string(static_cast<int>(mode)),
                     std::move(completion));
    }
    Command createResetCommand(Completion completion) override { return plain("Reset", std::move(completion)); }
    Command createGetPointCloudCommand(long id, PointCloudCompletion completion) override {
        return std::make_unique<ScriptedInstantEngineCommand>(
            "GetPointCloud " + std::to_string(id), [this, completion = std::move(completion)] {
                std::vector<keldra::PointXYZ> points = _script.pointCloud;
                completion(points);
            });
    }
    Command createGetPoint3dCommand(long id, float x, float y, Point3dCompletion completion) override {
        hitTests.push_back({x, y});
        return std::make_unique<ScriptedInstantEngineCommand>(
            "GetPoint3d " + std::to_string(id), [this, completion = std::move(completion)] {
                completion(_script.hit, ovrix::sdk::Point3D<float>{0.0f, 1.0f, 0.0f});
            });
    }
    Command createSetInstantTrackingPlaneOrientationCommand(double degrees, Completion completion) override {
        char line[64];
        std::snprintf(line, sizeof line, "PlaneOrientation %g", degrees);
        return plain(line, std::move(completion));
    }
    Command createUpdateOrientationCommand(std::unique_ptr<float[]> orientation, Completion completion) override {
        std::array<float, 16> values{};
        std::copy(orientation.get(), orientation.get() + 16, values.begin());
        return std::make_unique<ScriptedInstantEngineCommand>(
            "UpdateOrientation", [this, values, completion = std::move(completion)] {
                orientations.push_back(values);
                completion();
            });
    }
    Command createSetPlaneDetectionModeCommand(keldra::PlaneDetection::Mode mode,
                                               StatusCompletion completion) override {
        return status("PlaneMode " + std::to_string(static_cast<int>(mode)), std::move(completion));
    }
    Command createSetPlaneFilterCommand(keldra::PlaneType filter, Completion completion) override {
        return plain("PlaneFilter " + std::to_string(static_cast<int>(filter)), std::move(completion));
    }

    Command createStopExtendedTrackingCommand(long, StatusCompletion) override { return unexpected("StopExtended"); }
    Command createSetRecognitionOnlyCommand(bool, Completion) override { return unexpected("RecognitionOnly"); }
    Command createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4, Completion) override {
        return unexpected("AlignmentPose");
    }
    Command createSetHDTrackingCommand(bool, Completion) override { return unexpected("HDTracking"); }
    Command createSetHDRecognitionCommand(bool, Completion) override { return unexpected("HDRecognition"); }
    Command createSetMaxNumberOfTargetsCommand(long, int, StatusCompletion) override {
        return unexpected("MaxTargets");
    }
    Command createGetPropertiesForTargetCommand(long, std::string, TargetPropertiesCompletion) override {
        return unexpected("TargetProperties");
    }
    Command createGetBoundingBoxesCommand(BoundingBoxesCompletion) override { return unexpected("BoundingBoxes"); }
    Command createResetPlaneDetectionCommand(Completion) override { return unexpected("ResetPlanes"); }
    Command createGetPlaneDetectionModeCommand(PlaneDetectionModeCompletion) const override {
        return unexpected("GetPlaneMode");
    }
    Command createGetPlaneFilterCommand(PlaneFilterCompletion) const override { return unexpected("GetPlaneFilter"); }
    Command createSetTimeBudgetCommand(float, StatusCompletion) const override { return unexpected("TimeBudget"); }
    Command createGetPredictedPoseCommand(long long, std::string, PoseCompletion) const override {
        return unexpected("PredictedPose");
    }
    Command createGetPlanesCommand(PlanesCompletion) const override { return unexpected("GetPlanes"); }

private:
    Command status(std::string line, StatusCompletion completion) {
        const std::string name = line.substr(0, line.find(' '));
        return std::make_unique<ScriptedInstantEngineCommand>(
            std::move(line), [this, name, completion = std::move(completion)] { completion(_script.statusOf(name)); });
    }
    static Command plain(std::string line, Completion completion) {
        return std::make_unique<ScriptedInstantEngineCommand>(std::move(line), std::move(completion));
    }
    static Command unexpected(const char* name) {
        return std::make_unique<ScriptedInstantEngineCommand>(std::string("unexpected ") + name, [] {});
    }

    const InstantEngineScript& _script;
};

// The plug-in's engine: logs each command when it is sent and runs the queue at the start of
// each step, as the engine does.
class RecordingInstantEngine : public RecordingEngineService {
public:
    explicit RecordingInstantEngine(TrackerEventLog& log) : RecordingEngineService(nullptr), _log(log) {}

    keldra::PvBaseCommandFactory* getCommandFactory() override { return &factory; }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override {
        auto* scripted = dynamic_cast<ScriptedInstantEngineCommand*>(command.get());
        const std::string line = scripted != nullptr ? scripted->line : "unknown command";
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
    RecordingInstantCommandFactory factory{script};
    // Runs after a command was queued, on the sending thread.
    std::function<void(const std::string&)> onSend;

private:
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
