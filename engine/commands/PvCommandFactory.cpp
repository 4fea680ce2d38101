/*
 * Builds each command for the service from four pointers it holds: the service, its collection
 * manager, its reconstruction service and its recognizer service. installCommandFactory reads
 * these once from the service's members, so a component replaced later is not seen by the factory.
 * The shown plane getters, planes query and hit test check for a null reconstruction. Each create
 * method moves its completion and any owned arguments into a new command and returns it
 * unexecuted; running it is the caller's step.
 */
#include "engine/commands/PvCommandFactory.h"

#include "engine/commands/ActivateDatasetCommand.h"
#include "engine/commands/ChangeDatasetPropertiesForTargetCommand.h"
#include "engine/commands/DeactivateDatasetCommand.h"
#include "engine/commands/DestroyDatasetCommand.h"
#include "engine/commands/GetBoundingBoxesCommand.h"
#include "engine/commands/GetPlaneDetectionModeCommand.h"
#include "engine/commands/GetPlaneFilterCommand.h"
#include "engine/commands/GetPlanesCommand.h"
#include "engine/commands/GetPoint3dCommand.h"
#include "engine/commands/GetPointCloudCommand.h"
#include "engine/commands/GetPredictedPoseCommand.h"
#include "engine/commands/GetPropertiesForTargetCommand.h"
#include "engine/commands/ResetCommand.h"
#include "engine/commands/ResetPlaneDetectionCommand.h"
#include "engine/commands/SaveDatasetCommand.h"
#include "engine/commands/SetDatasetCommand.h"
#include "engine/commands/SetHDRecognitionCommand.h"
#include "engine/commands/SetHDTrackingCommand.h"
#include "engine/commands/SetInstantTrackingPlaneOrientationCommand.h"
#include "engine/commands/SetLowPowerModeCommand.h"
#include "engine/commands/SetMaxNumberOfTargetsCommand.h"
#include "engine/commands/SetPlaneDetectionModeCommand.h"
#include "engine/commands/SetPlaneFilterCommand.h"
#include "engine/commands/SetRecognitionOnlyCommand.h"
#include "engine/commands/SetTimeBudgetCommand.h"
#include "engine/commands/StartMapCommand.h"
#include "engine/commands/StopExtendedTrackingCommand.h"
#include "engine/commands/UpdateAlignmentPoseCommand.h"
#include "engine/commands/UpdateOrientationCommand.h"
#include "engine/service/PaviskIr3dService.h"

#include <memory>
#include <utility>

namespace keldra {

// The three components are read with get(), so the factory holds non-owning pointers that stay
// valid only while those components live.
void installCommandFactory(PaviskIr3dService& service) {
    service.commandFactory =
        std::make_unique<PvCommandFactory>(&service, service.collectionManager.get(),
                                           service.reconstructionService.get(), service.recognizerService.get());
}

// The pointers are stored as given; none is checked for null here.
PvCommandFactory::PvCommandFactory(PaviskIr3dService* service, CollectionManager* collectionManager,
                                   ReconstructionInterface* reconstruction, RecognizerService* recognizer)
    : service(service), collectionManager(collectionManager), reconstruction(reconstruction), recognizer(recognizer) {}

// No mode argument is passed, so SetDatasetCommand's default mode applies.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetDatasetCommand(long datasetId,
                                                                         std::shared_ptr<DatasetBase> dataset,
                                                                         StatusCompletion completion) {
    return std::make_unique<SetDatasetCommand>(datasetId, std::move(dataset), std::move(completion), service,
                                               collectionManager);
}

// Same command as createSetDatasetCommand, differing only in passing TrackMode::Instant.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetInstantMapCommand(long datasetId,
                                                                            std::shared_ptr<DatasetBase> dataset,
                                                                            StatusCompletion completion) {
    return std::make_unique<SetDatasetCommand>(datasetId, std::move(dataset), std::move(completion), service,
                                               collectionManager, TrackMode::Instant);
}

// The activation command checks the manager's active set first and stops the id's trackers before
// activating.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createActivateDatasetCommand(long datasetId,
                                                                              StatusCompletion completion) {
    return std::make_unique<ActivateDatasetCommand>(datasetId, std::move(completion), service, collectionManager);
}

// Deactivation gets the same service and manager as activation, because it too stops the id's
// trackers.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createDeactivateDatasetCommand(long datasetId,
                                                                                StatusCompletion completion) {
    return std::make_unique<DeactivateDatasetCommand>(datasetId, std::move(completion), service, collectionManager);
}

// Destruction also needs the service, to stop the id's trackers between deactivation and destroy.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createDestroyDatasetCommand(long datasetId,
                                                                             StatusCompletion completion) {
    return std::make_unique<DestroyDatasetCommand>(datasetId, std::move(completion), service, collectionManager);
}

// Saving needs only the collection manager; the path is moved into the command.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSaveDatasetCommand(long datasetId, std::string path,
                                                                          StatusCompletion completion) {
    return std::make_unique<SaveDatasetCommand>(datasetId, std::move(path), std::move(completion), collectionManager);
}

// Stopping extended tracking also needs the recognizer. The property-change command builds this
// same command inline when extended tracking is switched off.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createStopExtendedTrackingCommand(long datasetId,
                                                                                   StatusCompletion completion) {
    return std::make_unique<StopExtendedTrackingCommand>(datasetId, std::move(completion), service, collectionManager,
                                                         recognizer);
}

// Low-power mode touches only the service and answers through a plain completion, without a
// status.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetLowPowerModeCommand(bool enabled, Completion completion) {
    return std::make_unique<SetLowPowerModeCommand>(enabled, std::move(completion), service);
}

// The properties are copied into the command at construction, so later changes to the caller's
// record do not reach it.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createChangeDatasetPropertiesForTargetCommand(
    long datasetId, const DatasetProperties& properties, StatusCompletion completion) {
    return std::make_unique<ChangeDatasetPropertiesForTargetCommand>(datasetId, properties, std::move(completion),
                                                                     service, collectionManager, recognizer);
}

// The map start carries the requested track mode together with the service and manager.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createStartMapCommand(long datasetId, TrackMode mode,
                                                                       Completion completion) {
    return std::make_unique<StartMapCommand>(datasetId, mode, std::move(completion), service, collectionManager);
}

// Reset gets the service and manager, but not reconstruction or recognizer.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createResetCommand(Completion completion) {
    return std::make_unique<ResetCommand>(std::move(completion), service, collectionManager);
}

// Recognition-only mode is set on the service alone.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetRecognitionOnlyCommand(bool enabled, Completion completion) {
    return std::make_unique<SetRecognitionOnlyCommand>(enabled, std::move(completion), service);
}

// The point-cloud command asks the dataset's trackers and, failing those, a generic initialiser's
// map.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPointCloudCommand(long datasetId,
                                                                            PointCloudCompletion completion) {
    return std::make_unique<GetPointCloudCommand>(datasetId, std::move(completion), service, collectionManager);
}

// The hit test also needs reconstruction; with none, the command answers with neither point nor
// normal.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPoint3dCommand(long datasetId, float x, float y,
                                                                         Point3dCompletion completion) {
    return std::make_unique<GetPoint3dCommand>(datasetId, x, y, std::move(completion), service, collectionManager,
                                               reconstruction);
}

// The angle is passed on unchanged as a double in degrees.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetInstantTrackingPlaneOrientationCommand(
    double degrees, Completion completion) {
    return std::make_unique<SetInstantTrackingPlaneOrientationCommand>(degrees, std::move(completion), service);
}

// Ownership of the orientation array moves into the command; the caller's pointer is empty
// afterwards.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createUpdateOrientationCommand(std::unique_ptr<float[]> orientation,
                                                                                Completion completion) {
    return std::make_unique<UpdateOrientationCommand>(std::move(orientation), std::move(completion), service);
}

// The pose is taken by value and moved on.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose,
                                                                                  Completion completion) {
    return std::make_unique<UpdateAlignmentPoseCommand>(std::move(pose), std::move(completion), service);
}

// HD tracking is a service setting, while HD recognition below goes to the recognizer.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetHDTrackingCommand(bool enabled, Completion completion) {
    return std::make_unique<SetHDTrackingCommand>(enabled, std::move(completion), service);
}

// This is the only command here built on the recognizer alone.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetHDRecognitionCommand(bool enabled, Completion completion) {
    return std::make_unique<SetHDRecognitionCommand>(enabled, std::move(completion), recognizer);
}

// The maximum reaches the command as given; it is not range-checked here.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetMaxNumberOfTargetsCommand(long datasetId, int maximum,
                                                                                    StatusCompletion completion) {
    return std::make_unique<SetMaxNumberOfTargetsCommand>(datasetId, maximum, std::move(completion), service,
                                                          collectionManager);
}

// Answers from the manager alone; no tracker is consulted.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPropertiesForTargetCommand(
    long datasetId, std::string targetName, TargetPropertiesCompletion completion) {
    return std::make_unique<GetPropertiesForTargetCommand>(datasetId, std::move(targetName), std::move(completion),
                                                           collectionManager);
}

// Each call builds a new command with an empty node stock. Only by keeping the returned command
// and executing it again does it reuse map nodes.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetBoundingBoxesCommand(BoundingBoxesCompletion completion) {
    return std::make_unique<GetBoundingBoxesCommand>(std::move(completion), service);
}

// Reset, set and get of plane detection and of the plane filter all take the reconstruction
// pointer only.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createResetPlaneDetectionCommand(Completion completion) {
    return std::make_unique<ResetPlaneDetectionCommand>(std::move(completion), reconstruction);
}

std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetPlaneDetectionModeCommand(PlaneDetection::Mode mode,
                                                                                    StatusCompletion completion) {
    return std::make_unique<SetPlaneDetectionModeCommand>(mode, std::move(completion), reconstruction);
}

// The const creators build their commands from the stored pointers alone and change no factory
// state.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPlaneDetectionModeCommand(
    PlaneDetectionModeCompletion completion) const {
    return std::make_unique<GetPlaneDetectionModeCommand>(std::move(completion), reconstruction);
}

std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetPlaneFilterCommand(PlaneType filter, Completion completion) {
    return std::make_unique<SetPlaneFilterCommand>(filter, std::move(completion), reconstruction);
}

std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPlaneFilterCommand(PlaneFilterCompletion completion) const {
    return std::make_unique<GetPlaneFilterCommand>(std::move(completion), reconstruction);
}

// The time budget in milliseconds goes to the service; the factory does not check its sign.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createSetTimeBudgetCommand(float milliseconds,
                                                                            StatusCompletion completion) const {
    return std::make_unique<SetTimeBudgetCommand>(milliseconds, std::move(completion), service);
}

// The timestamp and name move into the command; only the name selects the tracker.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPredictedPoseCommand(long long timestamp,
                                                                               std::string targetName,
                                                                               PoseCompletion completion) const {
    return std::make_unique<GetPredictedPoseCommand>(timestamp, std::move(targetName), std::move(completion), service);
}

// Without reconstruction, the planes command still completes with success and an empty list.
std::unique_ptr<PvBaseCommand> PvCommandFactory::createGetPlanesCommand(PlanesCompletion completion) const {
    return std::make_unique<GetPlanesCommand>(std::move(completion), reconstruction);
}

}  // namespace keldra
