#pragma once

// The engine as the image tracking module meets it, through the engine plug-in's test seam: it
// records the commands it is sent as short texts ("Set(1)", "Properties(1, A, on)",
// "SetMax(1, 3)", "HD(true)") and runs them at the start of the next step, as the engine does,
// answering each with what the test scripts (success unless told). The bounding-box query
// executes at once with the boxes the test sets. The commands come from the shared recording
// factory.

#include "engine/image_tracking/State.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "tests/sdk/tracking/support/RecordingCommandFactory.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class CommandRecordingEngine : public RecordingEngineService {
public:
    using Boxes = RecordingCommandFactory::Boxes;

    CommandRecordingEngine() : RecordingEngineService(nullptr) {
        _factory.describe = [this](const RecordingCommandFactory::Operation& operation) { return lineOf(operation); };
        _factory.answer = [this](const std::string& line) { return answerFor(line); };
        _factory.boxes = [this] { return boxes(); };
    }

    keldra::PvBaseCommandFactory* getCommandFactory() override { return &_factory; }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override {
        const std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back(static_cast<RecordedCommand&>(*command).line);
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

private:
    keldra::ReturnStatus answerFor(const std::string& text) const {
        const std::lock_guard<std::mutex> lock(_mutex);
        const auto refused = _refusals.find(text);
        return refused == _refusals.end() ? keldra::ReturnStatus::ok() : keldra::ReturnStatus::failure(refused->second);
    }
    Boxes boxes() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _boxes;
    }
    // The commands the image module does not send answer as a default command would and read
    // "Other".
    std::string lineOf(const RecordingCommandFactory::Operation& operation) {
        const std::string& name = operation.name;
        const std::string id = std::to_string(operation.datasetId);
        const std::string on = operation.enabled ? "true" : "false";
        if (name == "SetDataset") return "Set(" + id + ")";
        if (name == "ActivateDataset") return "Activate(" + id + ")";
        if (name == "DeactivateDataset") return "Deactivate(" + id + ")";
        if (name == "DestroyDataset") return "Destroy(" + id + ")";
        if (name == "StopExtendedTracking") return "StopExtended(" + id + ")";
        if (name == "SetLowPowerMode") return "LowPower(" + on + ")";
        if (name == "SetHDRecognition") return "HD(" + on + ")";
        if (name == "SetMaxNumberOfTargets") return "SetMax(" + id + ", " + std::to_string(operation.number) + ")";
        if (name == "GetBoundingBoxes") return "Boxes";
        if (name == "ChangeDatasetPropertiesForTarget") {
            const keldra::DatasetProperties& properties = *operation.properties;
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                _properties.push_back(properties);
            }
            return "Properties(" + id + ", " + properties.name + ", " + (properties.extended ? "on" : "off") + ")";
        }
        return "Other";
    }

    RecordingCommandFactory _factory;
    mutable std::mutex _mutex;
    // Guarded by _mutex.
    std::vector<std::string> _sent;
    std::vector<std::unique_ptr<keldra::PvBaseCommand>> _queued;
    std::vector<keldra::DatasetProperties> _properties;
    Boxes _boxes;
    std::map<std::string, std::string> _refusals;
};

// An engine target state named `name`, tracked.
inline keldra::TargetState trackedTargetState(const std::string& name) {
    keldra::TargetState target;
    target.isTracked = true;
    target.isValid = true;
    target.targetProperties.name = name;
    return target;
}

}  // namespace ovrix::universal_sdk::test
