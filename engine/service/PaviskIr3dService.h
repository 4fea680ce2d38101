#pragma once

#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/State.h"
#include "engine/service/CommandQueue.h"
#include "engine/service/PaviskIr3dDebugInterface.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "engine/service/TimingManager.h"
#include "engine/service/TrackerManager.h"

#include <TooN/se3.h>

#include <atomic>
#include <cstdint>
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
// processing step holds the command lock from its command drain to its end, so a command executed
// from another thread runs between steps, never while the trackers run; one executed from the
// update callback runs at once. The frame lock guards the delivered frames from the delivery to
// the keyframe preparation, where the step copies them (handles, no pixels) into the tracker
// manager's multi-frame, which the trackers then read while the next delivery comes in; the
// command queue's own mutex is held only to push or take a command.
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
    void executeKeptCommand(PvBaseCommand& command) override;
    void updateInternalStats(InternalStats& stats) override;
    std::shared_ptr<CollectionManager> getCollectionManager() override;
    ReconstructionDebugInterface* getReconstructionDebugInterface() override;
    void getMapInfo(CachedMapInfo& info, long datasetId) override;
    long getDatasetIdInstant() const override;

    // What the engine's commands call.
    void startMap(long datasetId);
    // Tracker numbers from 0, the step state of the delivered and the trackers' frames and the
    // processing sizes, detection thresholds and size-change flag forgotten, the reconstruction
    // reset.
    void resetService();
    // Switching low power resets tracking at once, on the calling thread.
    void setLowPowerMode(bool on);
    void setRecognitionOnly(bool on);
    void setHDTracking(bool on);
    void updateAlignmentPose(const TooN::SE3<float>& pose);
    void stopTrackersForId(long datasetId) { trackerManager.stopTrackersForId(datasetId); }
    // Stops recognition passes: a waiting one is dropped, a running one waited for.
    void stopRecognitionService();
    // The instant-tracking plane's orientation, 0 a horizontal plane, 90 a vertical one: gravity
    // for the plane detection, and the angle of every later device orientation. An angle that
    // is not finite changes nothing.
    void setInstantTrackingPlaneOrientation(double degrees);
    // A device orientation (16 floats, the column-major attitude with the device's height above
    // the ground in element 14) becomes the camera pose above the tracking plane: the floats are
    // rewritten as that pose row by row and given to the trackers and the initialiser, and the
    // pose is what the steps' states carry while no dataset is active. Ignored when null, when
    // its first element is 0 (no attitude) or when an element is not finite.
    void updateOrientation(std::unique_ptr<float[]> matrix);

    // The processing step and its stages.
    // Executes the queued commands one at a time, oldest first, each under the command lock,
    // until the queue is empty: commands queued meanwhile (by a completion too) run in this drain.
    void drainCommandQueue();
    // The delivery's processing sizes, mask size and camera models, and whether it initialises
    // the service; under the frame lock, on the camera thread.
    void initInternal();
    // One processing step: the queued commands, the trackers recognition made since the last
    // step, low-power skipping, then the trackers and the initialiser on the latest delivery and
    // the state. A delivery is tracked in one step only; a step without a new delivery reports
    // the trackers' last results again.
    void processFrame();
    // Hands a state of the step's targets, planes and device pose to the update callback, if any.
    void updateState(long long timestamp);

    // Under the command lock.
    UpdateCallback* updateCallback = nullptr;
    // The state updateState hands on, refilled in place by each step so that a steady step
    // allocates nothing for it; under the command lock.
    State stepState;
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
    // The latest delivery, under frameLock: its frames and their keyframes once prepared.
    MultiFrame deliveredFrames;
    // What the next step is to do for the deliveries since the last one, under frameLock: size
    // the shared tracking mask as the status says, and when a processing size changed, prepare
    // the trackers and the mask's region for it.
    bool deliveryPending = false;
    bool sizeChangePending = false;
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
    // The tracker manager's tracker count as the last step or command left it, for the camera
    // thread's intake, which must not walk the tracker list.
    std::atomic<std::int32_t> trackersInRunList{0};

private:
    // What a step learns of the latest delivery under the frame lock.
    struct DeliveryView;

    // The trackers' preparation for the next frame, with the shared tracking mask.
    void prepareForNextFrame();
    // In low power, whether this step is one of those skipped (flipping the skip toggle).
    bool skipInLowPower();
    // Under the frame lock: what the step needs of the delivery, and when `prepare`, the
    // delivery's keyframes prepared (once per delivery) and copied for the trackers.
    DeliveryView takeDelivery(bool prepare);
    // Called with the command lock held.
    void publishTrackerCount();
};

}  // namespace keldra
