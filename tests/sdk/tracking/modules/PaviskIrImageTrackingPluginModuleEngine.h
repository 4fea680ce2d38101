#pragma once

// The engine as the image tracking module meets it, through the engine plug-in's test seam: it
// records the commands it is sent as short texts ("Set(1)", "Properties(1, A, on)",
// "SetMax(1, 3)", "HD(true)") and runs them at the start of the next step, as the engine does,
// answering each with what the test scripts (success unless told). The bounding-box query
// executes at once with the boxes the test sets.

#include "engine/image_tracking/State.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class CommandRecordingEngine;

// A command of the recording factory: its text, and what executing it does.
class RecordedCommand : public keldra::PvBaseCommand {
public:
    RecordedCommand(std::string text, std::function<void()> run) : _text(std::move(text)), _run(std::move(run)) {}
    void execute() override { _run(); }
    const std::string& text() const { return _text; }

private:
    std::string _text;
    std::function<void()> _run;
};

// Makes recorded commands whose completions get the engine's scripted answer; the commands the
// image module does not send answer as a default command would and read "Other".
class RecordingCommandFactory : public keldra::PvBaseCommandFactory {
public:
    explicit RecordingCommandFactory(CommandRecordingEngine& engine) : _engine(engine) {}

    std::unique_ptr<keldra::PvBaseCommand> createSetDatasetCommand(long id, std::shared_ptr<keldra::DatasetBase>,
                                                                   StatusCompletion done) override {
        return status("Set(" + std::to_string(id) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetInstantMapCommand(long id, std::shared_ptr<keldra::DatasetBase>,
                                                                      StatusCompletion done) override {
        return status("SetInstantMap(" + std::to_string(id) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createActivateDatasetCommand(long id, StatusCompletion done) override {
        return status("Activate(" + std::to_string(id) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createDeactivateDatasetCommand(long id, StatusCompletion done) override {
        return status("Deactivate(" + std::to_string(id) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createDestroyDatasetCommand(long id, StatusCompletion done) override {
        return status("Destroy(" + std::to_string(id) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSaveDatasetCommand(long, std::string, StatusCompletion done) override {
        return status("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createStopExtendedTrackingCommand(long id, StatusCompletion done) override {
        return status("StopExtended(" + std::to_string(id) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetLowPowerModeCommand(bool enabled, Completion done) override {
        return plain(std::string("LowPower(") + (enabled ? "true" : "false") + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createChangeDatasetPropertiesForTargetCommand(
        long id, const keldra::DatasetProperties& properties, StatusCompletion done) override;
    std::unique_ptr<keldra::PvBaseCommand> createStartMapCommand(long, keldra::TrackMode, Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createResetCommand(Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetRecognitionOnlyCommand(bool, Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPointCloudCommand(long, PointCloudCompletion) override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPoint3dCommand(long, float, float, Point3dCompletion) override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetInstantTrackingPlaneOrientationCommand(double,
                                                                                           Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createUpdateOrientationCommand(std::unique_ptr<float[]>,
                                                                          Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4,
                                                                            Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetHDTrackingCommand(bool, Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetHDRecognitionCommand(bool enabled, Completion done) override {
        return plain(std::string("HD(") + (enabled ? "true" : "false") + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetMaxNumberOfTargetsCommand(long id, int maximum,
                                                                              StatusCompletion done) override {
        return status("SetMax(" + std::to_string(id) + ", " + std::to_string(maximum) + ")", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPropertiesForTargetCommand(long, std::string,
                                                                               TargetPropertiesCompletion) override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetBoundingBoxesCommand(BoundingBoxesCompletion done) override;
    std::unique_ptr<keldra::PvBaseCommand> createResetPlaneDetectionCommand(Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetPlaneDetectionModeCommand(keldra::PlaneDetection::Mode,
                                                                              StatusCompletion done) override {
        return status("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPlaneDetectionModeCommand(
        PlaneDetectionModeCompletion) const override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetPlaneFilterCommand(keldra::PlaneType, Completion done) override {
        return plain("Other", std::move(done));
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPlaneFilterCommand(PlaneFilterCompletion) const override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetTimeBudgetCommand(float, StatusCompletion) const override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPredictedPoseCommand(long long, std::string,
                                                                         PoseCompletion) const override {
        return plain("Other", nullptr);
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPlanesCommand(PlanesCompletion) const override {
        return plain("Other", nullptr);
    }

private:
    std::unique_ptr<keldra::PvBaseCommand> status(std::string text, StatusCompletion done);
    static std::unique_ptr<keldra::PvBaseCommand> plain(std::string text, Completion done) {
        return std::make_unique<RecordedCommand>(std::move(text), [done = std::move(done)] {
            if (done) {
                done();
            }
        });
    }

    CommandRecordingEngine& _engine;
};

class CommandRecordingEngine : public RecordingEngineService {
public:
    using Boxes = std::map<std::string, ovrix::sdk::Rectangle<int>>;

    CommandRecordingEngine() : RecordingEngineService(nullptr) {}

    keldra::PvBaseCommandFactory* getCommandFactory() override { return &_factory; }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override {
        const std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back(static_cast<RecordedCommand&>(*command).text());
        _queued.push_back(std::move(command));
    }
    void executeCommandSync(std::unique_ptr<keldra::PvBaseCommand> command) override { command->execute(); }
    // The queued commands run first, as in the engine's step.
    void processSync() override {
        std::vector<std::unique_ptr<keldra::PvBaseCommand>> queued;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            queued.swap(_queued);
        }
        for (const std::unique_ptr<keldra::PvBaseCommand>& command : queued) {
            command->execute();
        }
        RecordingEngineService::processSync();
    }

    // The texts of the commands sent so far, which the engine then forgets.
    std::vector<std::string> takeSent() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return std::exchange(_sent, {});
    }
    // The properties of every properties command made so far, in order.
    std::vector<keldra::DatasetProperties> properties() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _properties;
    }
    void setBoxes(Boxes boxes) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _boxes = std::move(boxes);
    }
    // What a command of that text answers; success unless set.
    void refuse(std::string text, std::string message) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _refusals[std::move(text)] = std::move(message);
    }

    keldra::ReturnStatus answerFor(const std::string& text) const {
        const std::lock_guard<std::mutex> lock(_mutex);
        const auto refused = _refusals.find(text);
        return refused == _refusals.end() ? keldra::ReturnStatus::ok() : keldra::ReturnStatus::failure(refused->second);
    }
    Boxes boxes() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _boxes;
    }
    void noteProperties(const keldra::DatasetProperties& properties) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _properties.push_back(properties);
    }

private:
    RecordingCommandFactory _factory{*this};
    mutable std::mutex _mutex;
    // Guarded by _mutex.
    std::vector<std::string> _sent;
    std::vector<std::unique_ptr<keldra::PvBaseCommand>> _queued;
    std::vector<keldra::DatasetProperties> _properties;
    Boxes _boxes;
    std::map<std::string, std::string> _refusals;
};

inline std::unique_ptr<keldra::PvBaseCommand> RecordingCommandFactory::status(std::string text, StatusCompletion done) {
    return std::make_unique<RecordedCommand>(text, [this, text, done = std::move(done)] {
        if (done) {
            done(_engine.answerFor(text));
        }
    });
}

inline std::unique_ptr<keldra::PvBaseCommand> RecordingCommandFactory::createChangeDatasetPropertiesForTargetCommand(
    long id, const keldra::DatasetProperties& properties, StatusCompletion done) {
    _engine.noteProperties(properties);
    return status("Properties(" + std::to_string(id) + ", " + properties.name + ", " +
                      (properties.extended ? "on" : "off") + ")",
                  std::move(done));
}

inline std::unique_ptr<keldra::PvBaseCommand> RecordingCommandFactory::createGetBoundingBoxesCommand(
    BoundingBoxesCompletion done) {
    return std::make_unique<RecordedCommand>("Boxes", [this, done = std::move(done)] { done(_engine.boxes()); });
}

// An engine target state named `name`, tracked.
inline keldra::TargetState trackedTargetState(const std::string& name) {
    keldra::TargetState target;
    target.isTracked = true;
    target.isValid = true;
    target.targetProperties.name = name;
    return target;
}

}  // namespace ovrix::universal_sdk::test
