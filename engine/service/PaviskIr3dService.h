#pragma once

#include "engine/image_tracking/ServiceStatus.h"
#include "engine/service/CommandQueue.h"
#include "engine/service/PaviskIr3dDebugInterface.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "engine/service/TimingManager.h"
#include "engine/service/TrackerManager.h"

#include <TooN/se3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace keldra {

class CollectionManager;
class ReconstructionInterface;
class RecognizerService;

// The computer-vision engine's single entry object. It owns the dataset manager, recognition,
// plane reconstruction, the tracker time budget and the tracker manager; takes each delivery of
// camera frames (and starts recognition on the pool); runs the processing step the SDK asks for
// once per update tick, which executes the queued commands, runs trackers and initialiser and
// hands one state to the registered callback; and executes commands on request.
//
// Threads: the camera thread delivers frames; the update thread runs the step and the render
// hooks; any thread sends or executes commands; pool threads run recognition and call back into
// the tracker manager. Locks, outermost first: the command lock (recursive; commands execute
// under it, and so do the calls that read or change what commands change), then the locks the
// components take themselves (alignment-pose lock, map locks, the tracker manager's mutex). The
// frame lock guards the tracker manager's multi-frame from the delivery to the keyframe
// preparation; the command queue's own mutex is held only to push or take a command.
//
// Members are public, in the engine's order, so that the engine's commands and tests reach them.
class PaviskIr3dService : public PaviskIr3dDebugInterface {
public:
    explicit PaviskIr3dService(bool synchronous);
    // Stops recognition (a waiting pass is dropped, a running one waited for), lets the
    // reconstruction go, waits for the tracker manager's deletion tasks, then the members go;
    // queued commands are destroyed unexecuted.
    ~PaviskIr3dService() override;
    PaviskIr3dService(const PaviskIr3dService&) = delete;
    PaviskIr3dService& operator=(const PaviskIr3dService&) = delete;

    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    void registerCallback(UpdateCallback* callback) override;
    void processSync() override;
    // Prepare the trackers for the next frame, in startRender or endRender by the render-hook mode.
    void startRender() override;
    void endRender() override;
    void pauseRender() override;
    void resumeRender() override;
    PvBaseCommandFactory* getCommandFactory() override;
    void sendCommand(std::unique_ptr<PvBaseCommand> command) override;
    void executeCommandSync(std::unique_ptr<PvBaseCommand> command) override;
    void updateInternalStats(InternalStats& stats) override;
    std::shared_ptr<CollectionManager> getCollectionManager() override;
    ReconstructionDebugInterface* getReconstructionDebugInterface() override;
    void getMapInfo(CachedMapInfo& info, long datasetId) override;
    long getDatasetIdInstant() const override;

    // What the engine's commands call.
    void startMap(long datasetId);
    // Tracker numbers from 0, the multi-frame's step state and the processing sizes, detection
    // thresholds and size-change flag forgotten, the reconstruction reset.
    void resetService();
    // Switching low power resets tracking at once, on the calling thread.
    void setLowPowerMode(bool on);
    void setRecognitionOnly(bool on);
    void setHDTracking(bool on);
    void updateAlignmentPose(const TooN::SE3<float>& pose);
    void stopTrackersForId(long datasetId) { trackerManager.stopTrackersForId(datasetId); }
    // Stops recognition passes: a waiting one is dropped, a running one waited for.
    void stopRecognitionService();
    void setInstantTrackingPlaneOrientation(double degrees);
    void updateOrientation(std::unique_ptr<float[]> matrix);

    // The processing step and its stages.
    // Executes the queued commands one at a time, oldest first, each under the command lock,
    // until the queue is empty: commands queued meanwhile (by a completion too) run in this drain.
    void drainCommandQueue();
    void initInternal();
    void processFrame();
    void updateState(long long timestamp);

    // Under the command lock.
    UpdateCallback* updateCallback = nullptr;
    std::shared_ptr<CollectionManager> collectionManager;
    std::shared_ptr<RecognizerService> recognizerService;
    // Plane reconstruction, built with the service (with its synchronous flag); when it holds
    // nothing, the steps and commands skip planes.
    std::shared_ptr<ReconstructionInterface> reconstructionService;
    ServiceStatus status;
    TimingManager timingManager;
    TrackerManager trackerManager;
    std::shared_mutex alignmentPoseLock;
    std::mutex frameLock;
    CommandQueue commandQueue;
    std::recursive_mutex commandLock;
    // Empty until the commands' factory is installed.
    std::unique_ptr<PvBaseCommandFactory> commandFactory;
    // Under alignmentPoseLock.
    TooN::SE3<float> alignmentPose;
    // The device's orientation as a camera pose, once set; written and read under the command lock.
    TooN::SE3<float> orientationPose;
    bool orientationPoseSet = false;
    std::atomic<long> instantDatasetId{-1};
    // 0: trackers are prepared for the next frame in startRender, 1: in endRender.
    int renderHookMode = 0;

private:
    // The trackers' preparation for the next frame, with the shared tracking mask.
    void prepareForNextFrame();
};

}  // namespace keldra
