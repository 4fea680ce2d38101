#pragma once

// The engine service through the engine plug-in's test seam, with the shared recording command
// factory: every command it makes is logged as a short line when it is sent ("set-dataset 3",
// "properties 3 cup on 1", ...), queued, and executed at the start of the next step, where its
// completion gets the status `answer` gives for that line (success unless set).

#include "common/math/Matrix4.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/service/PvBaseCommand.h"
#include "tests/sdk/tracking/support/RecordingCommandFactory.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class RecordingObjectEngine : public RecordingEngineService {
public:
    RecordingObjectEngine() : RecordingEngineService(nullptr) {
        _factory.describe = [this](const RecordingCommandFactory::Operation& operation) { return lineOf(operation); };
        _factory.answer = [this](const std::string& line) {
            return answer ? answer(line) : keldra::ReturnStatus::ok();
        };
    }

    keldra::PvBaseCommandFactory* getCommandFactory() override {
        if (onGetCommandFactory) {
            onGetCommandFactory();
        }
        return &_factory;
    }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override {
        auto* recorded = dynamic_cast<RecordedCommand*>(command.get());
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back(recorded != nullptr ? recorded->line : "foreign command");
        _queue.push_back(std::move(command));
        _changed.notify_all();
    }
    // Runs the queued commands, then hands the step's state on.
    void processSync() override {
        for (;;) {
            std::unique_ptr<keldra::PvBaseCommand> command;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_queue.empty()) {
                    break;
                }
                command = std::move(_queue.front());
                _queue.pop_front();
            }
            command->execute();
        }
        RecordingEngineService::processSync();
    }

    // The lines sent so far, which the engine then forgets.
    std::vector<std::string> takeSent() {
        std::lock_guard<std::mutex> lock(_mutex);
        return std::exchange(_sent, {});
    }
    // Blocks until a line starting with `prefix` is among the lines not taken; false after a
    // minute.
    bool waitForSent(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [&] {
            for (const std::string& line : _sent) {
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    return true;
                }
            }
            return false;
        });
    }
    ovrix::sdk::Matrix4 lastAlignmentPose() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _alignmentPose;
    }

    // Runs whenever the factory is asked for, on the asking thread; set before anyone asks.
    std::function<void()> onGetCommandFactory;
    // The status of an executed command, by its line; set before commands run.
    std::function<keldra::ReturnStatus(const std::string& line)> answer;

private:
    // What the tracking modules send; any other command reads "unexpected <operation>".
    std::string lineOf(const RecordingCommandFactory::Operation& operation) {
        const std::string& name = operation.name;
        const std::string id = std::to_string(operation.datasetId);
        const char* on = operation.enabled ? " on" : " off";
        if (name == "SetDataset") return "set-dataset " + id + (operation.enabled ? "" : " null");
        if (name == "ActivateDataset") return "activate " + id;
        if (name == "DeactivateDataset") return "deactivate " + id;
        if (name == "DestroyDataset") return "destroy-dataset " + id;
        if (name == "StopExtendedTracking") return "stop-extended " + id;
        if (name == "SetLowPowerMode") return std::string("low-power") + on;
        if (name == "Reset") return "reset";
        if (name == "SetMaxNumberOfTargets") return "set-max " + id + " " + std::to_string(operation.number);
        if (name == "SetHDRecognition") return std::string("hd-recognition") + on;
        if (name == "UpdateAlignmentPose") {
            std::lock_guard<std::mutex> lock(_mutex);
            _alignmentPose = *operation.pose;
            return "alignment-pose";
        }
        if (name == "ChangeDatasetPropertiesForTarget") {
            // "properties <id> <name> on|off <type>", plus " colour" or " spare" when those flags are set.
            const keldra::DatasetProperties& properties = *operation.properties;
            return "properties " + id + " " + properties.name + (properties.extended ? " on " : " off ") +
                   std::to_string(properties.type) + (properties.colorInvariant ? " colour" : "") +
                   (properties.spareFlag ? " spare" : "");
        }
        return "";
    }

    RecordingCommandFactory _factory;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    // Guarded by _mutex.
    std::vector<std::string> _sent;
    std::deque<std::unique_ptr<keldra::PvBaseCommand>> _queue;
    ovrix::sdk::Matrix4 _alignmentPose;
};

}  // namespace ovrix::universal_sdk::test
