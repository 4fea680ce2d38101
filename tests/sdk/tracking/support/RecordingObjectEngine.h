#pragma once

// The engine service through the engine plug-in's test seam, with a command factory: every
// command it makes is logged as a short line when it is sent ("set-dataset 3",
// "properties 3 cup on 1", ...), queued, and executed at the start of the next step, where its
// completion gets the status `answer` gives for that line (success unless set).

#include "common/math/Matrix4.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/service/PvBaseCommand.h"
#include "engine/service/PvBaseCommandFactory.h"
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

class RecordingObjectEngine : public RecordingEngineService, private keldra::PvBaseCommandFactory {
public:
    RecordingObjectEngine() : RecordingEngineService(nullptr) {}

    keldra::PvBaseCommandFactory* getCommandFactory() override {
        if (onGetCommandFactory) {
            onGetCommandFactory();
        }
        return this;
    }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override {
        auto* recorded = dynamic_cast<Command*>(command.get());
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
    class Command : public keldra::PvBaseCommand {
    public:
        Command(const RecordingObjectEngine& engine, std::string line, StatusCompletion completion)
            : line(std::move(line)), _engine(engine), _completion(std::move(completion)) {}
        void execute() override {
            const keldra::ReturnStatus status = _engine.answer ? _engine.answer(line) : keldra::ReturnStatus::ok();
            if (_completion) {
                _completion(status);
            }
        }
        const std::string line;

    private:
        const RecordingObjectEngine& _engine;
        StatusCompletion _completion;
    };

    std::unique_ptr<keldra::PvBaseCommand> made(std::string line, StatusCompletion completion) {
        return std::make_unique<Command>(*this, std::move(line), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> made(std::string line, Completion completion) {
        return made(std::move(line), [completion = std::move(completion)](keldra::ReturnStatus) {
            if (completion) {
                completion();
            }
        });
    }
    std::unique_ptr<keldra::PvBaseCommand> unexpected(const std::string& name) const {
        return std::make_unique<Command>(*this, "unexpected " + name, StatusCompletion());
    }
    static std::string id(long datasetId) { return std::to_string(datasetId); }

    // keldra::PvBaseCommandFactory: what the tracking modules send.
    std::unique_ptr<keldra::PvBaseCommand> createSetDatasetCommand(long datasetId,
                                                                   std::shared_ptr<keldra::DatasetBase> dataset,
                                                                   StatusCompletion completion) override {
        return made("set-dataset " + id(datasetId) + (dataset ? "" : " null"), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetInstantMapCommand(long datasetId,
                                                                      std::shared_ptr<keldra::DatasetBase> dataset,
                                                                      StatusCompletion completion) override {
        return made("set-instant-map " + id(datasetId) + (dataset ? "" : " null"), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createActivateDatasetCommand(long datasetId,
                                                                        StatusCompletion completion) override {
        return made("activate " + id(datasetId), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createDeactivateDatasetCommand(long datasetId,
                                                                          StatusCompletion completion) override {
        return made("deactivate " + id(datasetId), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createDestroyDatasetCommand(long datasetId,
                                                                       StatusCompletion completion) override {
        return made("destroy-dataset " + id(datasetId), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createStopExtendedTrackingCommand(long datasetId,
                                                                             StatusCompletion completion) override {
        return made("stop-extended " + id(datasetId), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetLowPowerModeCommand(bool enabled, Completion completion) override {
        return made(enabled ? "low-power on" : "low-power off", std::move(completion));
    }
    // "properties <id> <name> on|off <type>", plus " colour" or " spare" when those flags are set.
    std::unique_ptr<keldra::PvBaseCommand> createChangeDatasetPropertiesForTargetCommand(
        long datasetId, const keldra::DatasetProperties& properties, StatusCompletion completion) override {
        return made("properties " + id(datasetId) + " " + properties.name + (properties.extended ? " on " : " off ") +
                        std::to_string(properties.type) + (properties.colorInvariant ? " colour" : "") +
                        (properties.spareFlag ? " spare" : ""),
                    std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createResetCommand(Completion completion) override {
        return made("reset", std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose,
                                                                            Completion completion) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _alignmentPose = pose;
        }
        return made("alignment-pose", std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetMaxNumberOfTargetsCommand(long datasetId, int maximum,
                                                                              StatusCompletion completion) override {
        return made("set-max " + id(datasetId) + " " + std::to_string(maximum), std::move(completion));
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetHDRecognitionCommand(bool enabled, Completion completion) override {
        return made(enabled ? "hd-recognition on" : "hd-recognition off", std::move(completion));
    }

    // The rest: logged as unexpected.
    std::unique_ptr<keldra::PvBaseCommand> createSaveDatasetCommand(long, std::string, StatusCompletion) override {
        return unexpected("save-dataset");
    }
    std::unique_ptr<keldra::PvBaseCommand> createStartMapCommand(long, keldra::TrackMode, Completion) override {
        return unexpected("start-map");
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetRecognitionOnlyCommand(bool, Completion) override {
        return unexpected("recognition-only");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPointCloudCommand(long, PointCloudCompletion) override {
        return unexpected("point-cloud");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPoint3dCommand(long, float, float, Point3dCompletion) override {
        return unexpected("point-3d");
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetInstantTrackingPlaneOrientationCommand(double,
                                                                                         Completion) override {
        return unexpected("plane-orientation");
    }
    std::unique_ptr<keldra::PvBaseCommand> createUpdateOrientationCommand(std::unique_ptr<float[]>,
                                                                          Completion) override {
        return unexpected("orientation");
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetHDTrackingCommand(bool, Completion) override {
        return unexpected("hd-tracking");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPropertiesForTargetCommand(long, std::string,
                                                                               TargetPropertiesCompletion) override {
        return unexpected("get-properties");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetBoundingBoxesCommand(BoundingBoxesCompletion) override {
        return unexpected("bounding-boxes");
    }
    std::unique_ptr<keldra::PvBaseCommand> createResetPlaneDetectionCommand(Completion) override {
        return unexpected("reset-plane-detection");
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetPlaneDetectionModeCommand(keldra::PlaneDetection::Mode,
                                                                              StatusCompletion) override {
        return unexpected("plane-detection-mode");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPlaneDetectionModeCommand(
        PlaneDetectionModeCompletion) const override {
        return unexpected("get-plane-detection-mode");
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetPlaneFilterCommand(keldra::PlaneType, Completion) override {
        return unexpected("plane-filter");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPlaneFilterCommand(PlaneFilterCompletion) const override {
        return unexpected("get-plane-filter");
    }
    std::unique_ptr<keldra::PvBaseCommand> createSetTimeBudgetCommand(float, StatusCompletion) const override {
        return unexpected("time-budget");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPredictedPoseCommand(long long, std::string,
                                                                         PoseCompletion) const override {
        return unexpected("predicted-pose");
    }
    std::unique_ptr<keldra::PvBaseCommand> createGetPlanesCommand(PlanesCompletion) const override {
        return unexpected("planes");
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    // Guarded by _mutex.
    std::vector<std::string> _sent;
    std::deque<std::unique_ptr<keldra::PvBaseCommand>> _queue;
    ovrix::sdk::Matrix4 _alignmentPose;
};

}  // namespace ovrix::universal_sdk::test
