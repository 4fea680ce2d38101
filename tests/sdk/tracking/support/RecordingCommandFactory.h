#pragma once

// The engine's command factory as the tracking modules' suites record it (image, object and
// instant modules, and their benchmarks). Every create operation makes a RecordedCommand that
// carries a line, which the suite's engine makes of the operation (`describe`, given the
// operation's name, such as "SetDataset", and its arguments), so that each suite logs commands
// in its own words. Running a command answers its completion: a status completion with what
// `answer` gives for the line (success unless set), a plain one by calling it, a query with the
// data the suite scripts (`boxes`, `pointCloud`, `hit`). A line that starts with "unexpected "
// marks an operation the suite's module never sends: running it answers nothing.
//
// The hooks are set before the module runs and read on the threads that make and run commands.

#include "common/core/Point3D.h"
#include "common/core/Rectangle.h"
#include "common/math/Matrix4.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/service/PvBaseCommand.h"
#include "engine/service/PvBaseCommandFactory.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// A command of the recording factory: its line, and what running it does.
class RecordedCommand : public keldra::PvBaseCommand {
public:
    RecordedCommand(std::string line, std::function<void()> run) : line(std::move(line)), _run(std::move(run)) {}
    void execute() override {
        if (_run) {
            _run();
        }
    }

    const std::string line;

private:
    std::function<void()> _run;
};

class RecordingCommandFactory : public keldra::PvBaseCommandFactory {
public:
    using Boxes = std::map<std::string, ovrix::sdk::Rectangle<int>>;
    using Command = std::unique_ptr<keldra::PvBaseCommand>;

    // One create operation and its arguments; the pointers are valid during `describe`.
    struct Operation {
        std::string name;
        long datasetId = 0;
        // A switch's value; for SetDataset whether a dataset came.
        bool enabled = false;
        // SetMaxNumberOfTargets' maximum, StartMap's track mode, the plane detection mode or filter.
        int number = 0;
        // SetInstantTrackingPlaneOrientation's degrees.
        double degrees = 0.0;
        // GetPoint3d's point.
        float x = 0.0f;
        float y = 0.0f;
        // SaveDataset's path, GetPropertiesForTarget's target.
        std::string text;
        const keldra::DatasetProperties* properties = nullptr;
        const ovrix::sdk::Matrix4* pose = nullptr;
    };

    // Called once as each command is made: its line ("unexpected <name>" for an empty one or
    // unless set). A suite may note the operation's arguments here.
    std::function<std::string(const Operation&)> describe;
    // The status a command with a status completion answers, by its line; success unless set.
    std::function<keldra::ReturnStatus(const std::string& line)> answer;
    // What the queries answer.
    std::function<Boxes()> boxes;
    std::function<std::vector<keldra::PointXYZ>()> pointCloud;
    std::function<std::optional<ovrix::sdk::Point3D<float>>()> hit;
    // An UpdateOrientation command ran with these 16 values.
    std::function<void(const std::array<float, 16>&)> orientationApplied;

    Command createSetDatasetCommand(long datasetId, std::shared_ptr<keldra::DatasetBase> dataset,
                                    StatusCompletion completion) override {
        Operation operation = named("SetDataset", datasetId);
        operation.enabled = dataset != nullptr;
        return status(operation, std::move(completion));
    }
    Command createActivateDatasetCommand(long datasetId, StatusCompletion completion) override {
        return status(named("ActivateDataset", datasetId), std::move(completion));
    }
    Command createDeactivateDatasetCommand(long datasetId, StatusCompletion completion) override {
        return status(named("DeactivateDataset", datasetId), std::move(completion));
    }
    Command createDestroyDatasetCommand(long datasetId, StatusCompletion completion) override {
        return status(named("DestroyDataset", datasetId), std::move(completion));
    }
    Command createSaveDatasetCommand(long datasetId, std::string path, StatusCompletion completion) override {
        Operation operation = named("SaveDataset", datasetId);
        operation.text = std::move(path);
        return status(operation, std::move(completion));
    }
    Command createStopExtendedTrackingCommand(long datasetId, StatusCompletion completion) override {
        return status(named("StopExtendedTracking", datasetId), std::move(completion));
    }
    Command createSetLowPowerModeCommand(bool enabled, Completion completion) override {
        return plain(switched("SetLowPowerMode", enabled), std::move(completion));
    }
    Command createChangeDatasetPropertiesForTargetCommand(long datasetId, const keldra::DatasetProperties& properties,
                                                          StatusCompletion completion) override {
        Operation operation = named("ChangeDatasetPropertiesForTarget", datasetId);
        operation.properties = &properties;
        return status(operation, std::move(completion));
    }
    Command createStartMapCommand(long datasetId, keldra::TrackMode mode, Completion completion) override {
        Operation operation = named("StartMap", datasetId);
        operation.number = static_cast<int>(mode);
        return plain(operation, std::move(completion));
    }
    Command createResetCommand(Completion completion) override { return plain(named("Reset"), std::move(completion)); }
    Command createSetRecognitionOnlyCommand(bool enabled, Completion completion) override {
        return plain(switched("SetRecognitionOnly", enabled), std::move(completion));
    }
    Command createGetPointCloudCommand(long datasetId, PointCloudCompletion completion) override {
        return query(named("GetPointCloud", datasetId), [this, completion = std::move(completion)] {
            std::vector<keldra::PointXYZ> points = pointCloud ? pointCloud() : std::vector<keldra::PointXYZ>();
            if (completion) {
                completion(points);
            }
        });
    }
    Command createGetPoint3dCommand(long datasetId, float x, float y, Point3dCompletion completion) override {
        Operation operation = named("GetPoint3d", datasetId);
        operation.x = x;
        operation.y = y;
        return query(operation, [this, completion = std::move(completion)] {
            if (completion) {
                completion(hit ? hit() : std::nullopt, ovrix::sdk::Point3D<float>{0.0f, 1.0f, 0.0f});
            }
        });
    }
    Command createSetInstantTrackingPlaneOrientationCommand(double degrees, Completion completion) override {
        Operation operation = named("SetInstantTrackingPlaneOrientation");
        operation.degrees = degrees;
        return plain(operation, std::move(completion));
    }
    Command createUpdateOrientationCommand(std::unique_ptr<float[]> orientation, Completion completion) override {
        std::array<float, 16> values{};
        std::copy(orientation.get(), orientation.get() + 16, values.begin());
        return query(named("UpdateOrientation"), [this, values, completion = std::move(completion)] {
            if (orientationApplied) {
                orientationApplied(values);
            }
            if (completion) {
                completion();
            }
        });
    }
    Command createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose, Completion completion) override {
        Operation operation = named("UpdateAlignmentPose");
        operation.pose = &pose;
        return plain(operation, std::move(completion));
    }
    Command createSetHDTrackingCommand(bool enabled, Completion completion) override {
        return plain(switched("SetHDTracking", enabled), std::move(completion));
    }
    Command createSetHDRecognitionCommand(bool enabled, Completion completion) override {
        return plain(switched("SetHDRecognition", enabled), std::move(completion));
    }
    Command createSetMaxNumberOfTargetsCommand(long datasetId, int maximum, StatusCompletion completion) override {
        Operation operation = named("SetMaxNumberOfTargets", datasetId);
        operation.number = maximum;
        return status(operation, std::move(completion));
    }
    Command createGetPropertiesForTargetCommand(long datasetId, std::string name,
                                                TargetPropertiesCompletion) override {
        Operation operation = named("GetPropertiesForTarget", datasetId);
        operation.text = std::move(name);
        return plain(operation, nullptr);
    }
    Command createGetBoundingBoxesCommand(BoundingBoxesCompletion completion) override {
        return query(named("GetBoundingBoxes"), [this, completion = std::move(completion)] {
            if (completion) {
                completion(boxes ? boxes() : Boxes());
            }
        });
    }
    Command createResetPlaneDetectionCommand(Completion completion) override {
        return plain(named("ResetPlaneDetection"), std::move(completion));
    }
    Command createSetPlaneDetectionModeCommand(keldra::PlaneDetection::Mode mode, StatusCompletion completion) override {
        Operation operation = named("SetPlaneDetectionMode");
        operation.number = static_cast<int>(mode);
        return status(operation, std::move(completion));
    }
    Command createGetPlaneDetectionModeCommand(PlaneDetectionModeCompletion) const override {
        return plain(named("GetPlaneDetectionMode"), nullptr);
    }
    Command createSetPlaneFilterCommand(keldra::PlaneType filter, Completion completion) override {
        Operation operation = named("SetPlaneFilter");
        operation.number = static_cast<int>(filter);
        return plain(operation, std::move(completion));
    }
    Command createGetPlaneFilterCommand(PlaneFilterCompletion) const override {
        return plain(named("GetPlaneFilter"), nullptr);
    }
    Command createSetTimeBudgetCommand(float, StatusCompletion) const override {
        return plain(named("SetTimeBudget"), nullptr);
    }
    Command createGetPredictedPoseCommand(long long, std::string, PoseCompletion) const override {
        return plain(named("GetPredictedPose"), nullptr);
    }
    Command createGetPlanesCommand(PlanesCompletion) const override { return plain(named("GetPlanes"), nullptr); }

private:
    static Operation named(std::string name, long datasetId = 0) {
        Operation operation;
        operation.name = std::move(name);
        operation.datasetId = datasetId;
        return operation;
    }
    static Operation switched(std::string name, bool enabled) {
        Operation operation = named(std::move(name));
        operation.enabled = enabled;
        return operation;
    }
    std::string lineOf(const Operation& operation) const {
        std::string line = describe ? describe(operation) : std::string();
        return line.empty() ? "unexpected " + operation.name : line;
    }
    static bool isUnexpected(const std::string& line) { return line.rfind("unexpected ", 0) == 0; }

    Command status(const Operation& operation, StatusCompletion completion) const {
        std::string line = lineOf(operation);
        if (isUnexpected(line)) {
            return std::make_unique<RecordedCommand>(std::move(line), nullptr);
        }
        return std::make_unique<RecordedCommand>(line, [this, line, completion = std::move(completion)] {
            if (completion) {
                completion(answer ? answer(line) : keldra::ReturnStatus::ok());
            }
        });
    }
    Command plain(const Operation& operation, Completion completion) const {
        std::string line = lineOf(operation);
        if (isUnexpected(line)) {
            return std::make_unique<RecordedCommand>(std::move(line), nullptr);
        }
        return std::make_unique<RecordedCommand>(std::move(line), std::move(completion));
    }
    Command query(const Operation& operation, std::function<void()> run) const {
        std::string line = lineOf(operation);
        if (isUnexpected(line)) {
            return std::make_unique<RecordedCommand>(std::move(line), nullptr);
        }
        return std::make_unique<RecordedCommand>(std::move(line), std::move(run));
    }
};

}  // namespace ovrix::universal_sdk::test
