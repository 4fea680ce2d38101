/*
 * Builds one command object per engine request and hands it to the caller as a unique_ptr, to be
 * run through execute(). Each command keeps its request's arguments and completion together with
 * pointers to the components it needs; the factory holds those components as the four pointers
 * below, so the commands made by one factory work on the same service, dataset manager,
 * reconstruction and recognizer. The completion type follows the request: StatusCompletion for
 * requests that can be refused, plain Completion for those that report nothing back, and typed
 * completions for queries.
 */
#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

// Declared only: the factory holds these types through pointers, so their full definitions are not
// needed in this header.
class CollectionManager;
class ReconstructionInterface;
class RecognizerService;

// The engine's command factory: each command it makes keeps its arguments, its completion and
// those of the service's components it uses. The components belong to the service, which
// outlives every command the factory made; the reconstruction may be null (the plane commands
// then answer as idle plane detection does).
class PvCommandFactory : public PvBaseCommandFactory {
public:
    // Stores the pointers without taking ownership; the implicit destructor deletes none of them,
    // so their lifetime stays with the caller.
    PvCommandFactory(PaviskIr3dService* service, CollectionManager* collectionManager,
                     ReconstructionInterface* reconstruction, RecognizerService* recognizer);

    std::unique_ptr<PvBaseCommand> createSetInstantMapCommand(long datasetId, std::shared_ptr<DatasetBase> dataset,
                                                              StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createSetDatasetCommand(long datasetId, std::shared_ptr<DatasetBase> dataset,
                                                           StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createActivateDatasetCommand(long datasetId, StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createDeactivateDatasetCommand(long datasetId, StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createDestroyDatasetCommand(long datasetId, StatusCompletion completion) override;
    // The command looks the dataset up by id when it runs, not when it is made, so whatever
    // dataset is registered under the id at that moment is the one written.
    std::unique_ptr<PvBaseCommand> createSaveDatasetCommand(long datasetId, std::string path,
                                                            StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createStopExtendedTrackingCommand(long datasetId,
                                                                     StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createSetLowPowerModeCommand(bool enabled, Completion completion) override;
    std::unique_ptr<PvBaseCommand> createChangeDatasetPropertiesForTargetCommand(long datasetId,
                                                                                 const DatasetProperties& properties,
                                                                                 StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createStartMapCommand(long datasetId, TrackMode mode,
                                                         Completion completion) override;
    // ResetCommand takes both the service and the collection manager, so a reset edits track modes
    // and registered datasets alike.
    std::unique_ptr<PvBaseCommand> createResetCommand(Completion completion) override;
    std::unique_ptr<PvBaseCommand> createSetRecognitionOnlyCommand(bool enabled, Completion completion) override;
    std::unique_ptr<PvBaseCommand> createGetPointCloudCommand(long datasetId, PointCloudCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createGetPoint3dCommand(long datasetId, float x, float y,
                                                           Point3dCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createSetInstantTrackingPlaneOrientationCommand(double degrees,
                                                                                   Completion completion) override;
    // Ownership of the array moves into the command; no length travels with it, so the receiver
    // must know how many floats it holds.
    std::unique_ptr<PvBaseCommand> createUpdateOrientationCommand(std::unique_ptr<float[]> orientation,
                                                                  Completion completion) override;
    std::unique_ptr<PvBaseCommand> createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose,
                                                                    Completion completion) override;
    std::unique_ptr<PvBaseCommand> createSetHDTrackingCommand(bool enabled, Completion completion) override;
    std::unique_ptr<PvBaseCommand> createSetHDRecognitionCommand(bool enabled, Completion completion) override;
    std::unique_ptr<PvBaseCommand> createSetMaxNumberOfTargetsCommand(long datasetId, int maximum,
                                                                      StatusCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createGetPropertiesForTargetCommand(long datasetId, std::string targetName,
                                                                       TargetPropertiesCompletion completion) override;
    std::unique_ptr<PvBaseCommand> createGetBoundingBoxesCommand(BoundingBoxesCompletion completion) override;
    // With a null reconstruction, the command made here only calls its completion.
    std::unique_ptr<PvBaseCommand> createResetPlaneDetectionCommand(Completion completion) override;
    std::unique_ptr<PvBaseCommand> createSetPlaneDetectionModeCommand(PlaneDetection::Mode mode,
                                                                      StatusCompletion completion) override;
    // The const methods below leave the factory's own pointers untouched, but the commands they
    // make can still change the components those pointers reach.
    std::unique_ptr<PvBaseCommand> createGetPlaneDetectionModeCommand(
        PlaneDetectionModeCompletion completion) const override;
    std::unique_ptr<PvBaseCommand> createSetPlaneFilterCommand(PlaneType filter, Completion completion) override;
    std::unique_ptr<PvBaseCommand> createGetPlaneFilterCommand(PlaneFilterCompletion completion) const override;
    std::unique_ptr<PvBaseCommand> createSetTimeBudgetCommand(float milliseconds,
                                                              StatusCompletion completion) const override;
    std::unique_ptr<PvBaseCommand> createGetPredictedPoseCommand(long long timestamp, std::string targetName,
                                                                 PoseCompletion completion) const override;
    std::unique_ptr<PvBaseCommand> createGetPlanesCommand(PlanesCompletion completion) const override;

private:
    // Not owned; commands dereference it without a null check.
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
    // May be null, so commands that use it must check it first, as ResetPlaneDetectionCommand
    // does.
    ReconstructionInterface* reconstruction;
    RecognizerService* recognizer;
};

}  // namespace keldra
