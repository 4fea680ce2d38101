/*
 * The engine service. The constructor builds the map manager, the recognizer and the
 * reconstruction service, and a tracker manager over all three. It wires the recognizer's
 * callbacks to create trackers. Commands run under the recursive commandLock, either directly
 * through executeKeptCommand or from the queue through drainCommandQueue. The render hooks, the
 * statistics and the map information take that lock too, so they never see the tracker list
 * halfway through a command. Frame state is guarded by frameLock and the alignment pose by a
 * shared mutex, while the mode flags are atomics.
 */
#include "engine/service/PaviskIr3dService.h"

#include "common/core/FreeImageLifetime.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/loader/MapManager.h"
#include "engine/object_tracking/HybridTracker.h"
#include "engine/planes/ReconstructionDebugInterface.h"
#include "engine/planes/ReconstructionService.h"
#include "engine/service/RecognitionTask.h"
#include "engine/service/RecognizerService.h"

#include <utility>

namespace keldra {

PaviskIr3dService::PaviskIr3dService(bool synchronous)
    : collectionManager(std::make_shared<MapManager>()),
      recognizerService(std::make_shared<RecognizerService>(collectionManager)),
      reconstructionService(std::make_shared<ReconstructionService>(synchronous)),
      trackerManager(timingManager, status, collectionManager, recognizerService, reconstructionService) {
    // Paired with the de-initialisation at the end of the destructor.
    ovrix::common_code::InitializeFreeImageIfNeeded();
    status.synchronous = synchronous;
    // Recognition passes end before the members go (the destructor waits for a running one).
    recognizerService->onTargetRecognized = [this](const RecognizerService::DatasetEntry& dataset,
                                                   const TooN::SE3<float>& pose, const Model2d& model) {
        trackerManager.createPatchTracker(dataset, pose, model);
    };
    recognizerService->onMapRecognized = [this](const RecognizerService::DatasetEntry& dataset,
                                                const Result3D& result) {
        trackerManager.createSlamTracker(dataset, result);
    };
    // Maps that carry an edge model are followed by the object tracker.
    trackerManager.creator.hybridTrackerFactory = [](TrackerType type, std::int64_t datasetId, Map& map,
                                                     bool synchronousMapper, int number, bool extended) {
        return std::make_shared<HybridTracker>(type, datasetId, map, synchronousMapper, number, extended);
    };
    // Reads the pose under a shared lock, while updateAlignmentPose writes it under an exclusive
    // one.
    recognizerService->alignmentPoseProvider = [this](TooN::SE3<float>& pose) {
        std::shared_lock<std::shared_mutex> lock(alignmentPoseLock);
        pose = alignmentPose;
    };
}

PaviskIr3dService::~PaviskIr3dService() {
    // Recognition stops first, because its callbacks capture `this` and create trackers.
    stopRecognitionService();
    reconstructionService.reset();
    // Removed trackers are released by the tracker manager's deletion tasks; they hold maps of
    // the datasets this service owns.
    cmp::ComputeEngine::get_instance().getThreadPool().stopForId(trackerManager.deletionOwnerId);
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}

void PaviskIr3dService::registerCallback(UpdateCallback* callback) {
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    updateCallback = callback;
}

void PaviskIr3dService::startRender() {
    // Mode 0 prepares the next frame at the start of rendering, mode 1 at its end, and any other
    // mode in neither hook.
    if (renderHookMode == 0) {
        prepareForNextFrame();
    }
}

void PaviskIr3dService::endRender() {
    if (renderHookMode == 1) {
        prepareForNextFrame();
    }
}

void PaviskIr3dService::prepareForNextFrame() {
    // Commands executed from other threads change the tracker list.
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    trackerManager.prepareForNextFrame(SharedTrackingData::get_instance().mask);
}

void PaviskIr3dService::pauseRender() {
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    trackerManager.pauseRender();
}

void PaviskIr3dService::resumeRender() {
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    trackerManager.resumeRender();
}

PvBaseCommandFactory* PaviskIr3dService::getCommandFactory() {
    return commandFactory.get();
}

void PaviskIr3dService::sendCommand(std::unique_ptr<PvBaseCommand> command) {
    if (command) {
        commandQueue.push(std::move(command));
    }
}

void PaviskIr3dService::executeCommandSync(std::unique_ptr<PvBaseCommand> command) {
    if (command) {
        executeKeptCommand(*command);
    }
}

void PaviskIr3dService::executeKeptCommand(PvBaseCommand& command) {
    // The lock is recursive, so a command that executes another from inside itself runs it at once
    // instead of deadlocking.
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    command.execute();
    // Only directly executed commands publish the tracker count, not those drained from the queue.
    publishTrackerCount();
}

void PaviskIr3dService::drainCommandQueue() {
    // The lock is taken anew for each command, so other threads can get in between commands.
    // Commands pushed while the drain runs are executed in the same call.
    for (;;) {
        std::lock_guard<std::recursive_mutex> lock(commandLock);
        // Destroyed before the lock is released.
        const std::unique_ptr<PvBaseCommand> command = commandQueue.takeFront();
        if (!command) {
            return;
        }
        command->execute();
    }
}

void PaviskIr3dService::updateInternalStats(InternalStats& stats) {
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    stats.frameData.emplace_back();
    trackerManager.updateInternalStats(stats);
    recognizerService->updateInternalStats(stats);
    if (!reconstructionService) {
        return;
    }
    // When plane detection is on, the first point-cloud record is created under frameDataMutex if
    // none exists, for the reconstruction to fill. When detection is off, existing plane
    // statistics are cleared instead.
    if (reconstructionService->getPlaneDetectionMode() != PlaneDetection::Off) {
        {
            std::lock_guard<std::mutex> frameDataLock(stats.frameDataMutex);
            if (stats.pointCloudEvolution.empty()) {
                stats.pointCloudEvolution.emplace_back();
            }
        }
        reconstructionService->updateInternalStats(stats, -1);
    } else if (!stats.pointCloudEvolution.empty()) {
        ReconstructionService::clearInternalStatsPlaneStatistics(stats, -1);
    }
}

std::shared_ptr<CollectionManager> PaviskIr3dService::getCollectionManager() {
    return collectionManager;
}

ReconstructionDebugInterface* PaviskIr3dService::getReconstructionDebugInterface() {
    // Null when the reconstruction service does not implement the diagnostic view.
    return dynamic_cast<ReconstructionDebugInterface*>(reconstructionService.get());
}

void PaviskIr3dService::getMapInfo(CachedMapInfo& info, long datasetId) {
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    trackerManager.getMapInfo(info, datasetId);
}

long PaviskIr3dService::getDatasetIdInstant() const {
    return instantDatasetId.load();
}

void PaviskIr3dService::startMap(long datasetId) {
    instantDatasetId.store(datasetId);
}

// Resets the tracker counter, then clears the delivered-frame and sizing state under frameLock so
// the frame path never sees it half cleared.
void PaviskIr3dService::resetService() {
    trackerManager.creator.trackerCounter.store(0);
    {
        std::lock_guard<std::mutex> lock(frameLock);
        deliveredFrames.resetState();
        trackerManager.multiFrame.resetState();
        status.processingSizes.clear();
        status.detectionThresholds.clear();
        status.sizeChanged = false;
    }
    if (reconstructionService) {
        reconstructionService->reset();
    }
}

void PaviskIr3dService::setLowPowerMode(bool on) {
    status.lowPower.store(on);
    recognizerService->setLowPowerMode(on);
    // The reset is a command of its own, run here at once (inside the caller's command).
    if (commandFactory) {
        commandFactory->createResetCommand()->execute();
    } else {
        resetService();
    }
}

void PaviskIr3dService::setRecognitionOnly(bool on) {
    status.recognitionOnly.store(on);
}

void PaviskIr3dService::setHDTracking(bool on) {
    status.hdTrackingRequested.store(on);
}

void PaviskIr3dService::updateAlignmentPose(const TooN::SE3<float>& pose) {
    std::unique_lock<std::shared_mutex> lock(alignmentPoseLock);
    alignmentPose = pose;
}

void PaviskIr3dService::stopRecognitionService() {
    RecognitionTask::stopRecognition(cmp::ComputeEngine::get_instance().getThreadPool(), *recognizerService);
}

}  // namespace keldra
