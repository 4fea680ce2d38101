#pragma once

#include "common/core/Point3D.h"
#include "common/core/Rectangle.h"
#include "common/math/Matrix4.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/map/ReturnStatus.h"
#include "engine/planes/PlaneDetection.h"
#include "engine/planes/PlaneType.h"
#include "engine/service/PvBaseCommand.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keldra {

class DatasetBase;
class PaviskIr3dService;
struct DatasetProperties;
struct Plane;
struct PointXYZ;
struct TargetProperties;

// Makes the engine's commands; the engine service owns the one implementation and hands it out
// through getCommandFactory(). A made command does nothing until the service executes it.
//
// Every command takes a completion, which its execution calls once with its result. Operations
// whose callers often have nothing to do with the result give it a default that does nothing.
class PvBaseCommandFactory {
public:
    using Completion = std::function<void()>;
    using StatusCompletion = std::function<void(ReturnStatus)>;
    using PointCloudCompletion = std::function<void(std::vector<PointXYZ>&)>;
    // The hit point and the surface normal there, each absent when unknown.
    using Point3dCompletion =
        std::function<void(std::optional<ovrix::sdk::Point3D<float>>, std::optional<ovrix::sdk::Point3D<float>>)>;
    using TargetPropertiesCompletion = std::function<void(TargetProperties)>;
    // Camera-frame boxes by tracker name, valid during the call.
    using BoundingBoxesCompletion = std::function<void(const std::map<std::string, ovrix::sdk::Rectangle<int>>&)>;
    using PlaneDetectionModeCompletion = std::function<void(PlaneDetection::Mode)>;
    using PlaneFilterCompletion = std::function<void(PlaneType)>;
    using PoseCompletion = std::function<void(ReturnStatus, ovrix::sdk::Matrix4)>;
    using PlanesCompletion = std::function<void(ReturnStatus, const std::vector<Plane>&)>;

    virtual ~PvBaseCommandFactory() = default;

    // Dataset commands.
    virtual std::unique_ptr<PvBaseCommand> createSetDatasetCommand(
        long datasetId, std::shared_ptr<DatasetBase> dataset, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    // A saved instant map registered as the instant dataset: tracked as the instant map it was
    // (track mode 2), not as an object's stored map.
    virtual std::unique_ptr<PvBaseCommand> createSetInstantMapCommand(
        long datasetId, std::shared_ptr<DatasetBase> dataset, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createActivateDatasetCommand(
        long datasetId, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createDeactivateDatasetCommand(
        long datasetId, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createDestroyDatasetCommand(
        long datasetId, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSaveDatasetCommand(long datasetId, std::string path,
                                                                    StatusCompletion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createStopExtendedTrackingCommand(
        long datasetId, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetLowPowerModeCommand(
        bool enabled, Completion completion = [] {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createChangeDatasetPropertiesForTargetCommand(
        long datasetId, const DatasetProperties& properties, StatusCompletion completion = [](ReturnStatus) {}) = 0;

    // Maps, tracking and the service's settings.
    virtual std::unique_ptr<PvBaseCommand> createStartMapCommand(long datasetId, TrackMode mode,
                                                                 Completion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createResetCommand(Completion completion = [] {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetRecognitionOnlyCommand(bool enabled, Completion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createGetPointCloudCommand(long datasetId,
                                                                      PointCloudCompletion completion) = 0;
    // (x, y): a point of the camera frame as fractions of its width and height.
    virtual std::unique_ptr<PvBaseCommand> createGetPoint3dCommand(long datasetId, float x, float y,
                                                                   Point3dCompletion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetInstantTrackingPlaneOrientationCommand(
        double degrees, Completion completion = [] {}) = 0;
    // `orientation`: 16 floats, a 4 x 4 device orientation, column-major.
    virtual std::unique_ptr<PvBaseCommand> createUpdateOrientationCommand(
        std::unique_ptr<float[]> orientation, Completion completion = [] {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createUpdateAlignmentPoseCommand(
        ovrix::sdk::Matrix4 pose, Completion completion = [] {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetHDTrackingCommand(bool enabled, Completion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetHDRecognitionCommand(
        bool enabled, Completion completion = [] {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetMaxNumberOfTargetsCommand(
        long datasetId, int maximum, StatusCompletion completion = [](ReturnStatus) {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createGetPropertiesForTargetCommand(
        long datasetId, std::string targetName, TargetPropertiesCompletion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createGetBoundingBoxesCommand(BoundingBoxesCompletion completion) = 0;

    // Plane detection and queries.
    virtual std::unique_ptr<PvBaseCommand> createResetPlaneDetectionCommand(Completion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetPlaneDetectionModeCommand(PlaneDetection::Mode mode,
                                                                              StatusCompletion completion) = 0;
    virtual std::unique_ptr<PvBaseCommand> createGetPlaneDetectionModeCommand(
        PlaneDetectionModeCompletion completion) const = 0;
    virtual std::unique_ptr<PvBaseCommand> createSetPlaneFilterCommand(
        PlaneType filter, Completion completion = [] {}) = 0;
    virtual std::unique_ptr<PvBaseCommand> createGetPlaneFilterCommand(PlaneFilterCompletion completion) const = 0;
    // `milliseconds`: the trackers' share of a processing step; -1 for no limit.
    virtual std::unique_ptr<PvBaseCommand> createSetTimeBudgetCommand(float milliseconds,
                                                                      StatusCompletion completion) const = 0;
    // The named tracker's latest pose; the timestamp does not change it.
    virtual std::unique_ptr<PvBaseCommand> createGetPredictedPoseCommand(long long timestamp, std::string targetName,
                                                                         PoseCompletion completion) const = 0;
    virtual std::unique_ptr<PvBaseCommand> createGetPlanesCommand(PlanesCompletion completion) const = 0;
};

// Gives `service` its command factory, built over the service and the components it owns. The
// commands live above the service, which therefore reaches their factory only through here.
void installCommandFactory(PaviskIr3dService& service);

}  // namespace keldra
