// The engine service's per-frame work: the frame intake on the camera thread, and the processing
// step on the update thread, which executes the queued commands, runs the trackers and the
// initialiser on the step's copy of the frames and hands one state to the update callback.
#include "engine/service/PaviskIr3dService.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/image_tracking/State.h"
#include "engine/map/ActiveDatasetsStatus.h"
#include "engine/map/CollectionManager.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/service/RecognitionTask.h"
#include "engine/service/RecognizerService.h"
#include "engine/service/UpdateCallback.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace keldra {

namespace {

// Frames up to this width are processed at their own size anyway: HD processing only pays off
// above it.
constexpr int kHdProcessingMinWidth = 640;
constexpr long long kNanosecondsPerMicrosecond = 1000;

void clearTrackingMask(SharedTrackingData& shared) {
    Image<unsigned char>& mask = shared.mask;
    if (mask.data != nullptr) {
        std::memset(mask.data, 0,
                    static_cast<std::size_t>(mask.stride) * static_cast<std::size_t>(mask.height) *
                        static_cast<std::size_t>(mask.channels));
    }
}

// The empty region (width, height, -width, -height) that a tracker's first region replaces.
void emptyTrackedRegion(SharedTrackingData& shared, int width, int height) {
    shared.region = {width, height, -width, -height};
}

}  // namespace

struct PaviskIr3dService::DeliveryView {
    bool hasFrames = false;
    // The processing size of the first keyframe; 0 x 0 without one.
    int width = 0;
    int height = 0;
    // The mask size the deliveries since the last step asked for; 0 x 0 without one.
    int maskWidth = 0;
    int maskHeight = 0;
    bool delivered = false;
    // A delivery since the last step changed a processing size.
    bool sizeChanged = false;
    // The keyframes were prepared in this step and copied for the trackers.
    bool prepared = false;
    bool hasExternalPose = false;
};

void PaviskIr3dService::newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    {
        std::lock_guard<std::mutex> lock(frameLock);
        deliveredFrames.resetFrames();
        deliveredFrames.addManagedFrames(frames);
        initInternal();
        if (ovrix::sdk::ManagedCameraFrame* priority = deliveredFrames.getFrameWithPriority()) {
            recognizerService->newCameraFrameAvailable(*priority);
            if (reconstructionService) {
                reconstructionService->newCameraFrameAvailable(*priority);
            }
        }
    }
    if (!recognizerService->shouldRunRecognition()) {
        return;
    }
    {
        // A recognised target waiting to be handed to tracking would be found again.
        std::lock_guard<std::mutex> lock(trackerManager.mutex);
        if (!trackerManager.newlyRecognizedTargets.empty()) {
            return;
        }
    }
    RecognitionTask::queueRecognition(cmp::ComputeEngine::get_instance().getThreadPool(), recognizerService,
                                      status.synchronous.load());
}

void PaviskIr3dService::initInternal() {
    // While trackers run, their frames keep the processing they started with.
    if (trackersInRunList.load() == 0) {
        const ActiveDatasetsStatus* datasets = collectionManager->getActiveDatasetsStatus();
        const bool extended = datasets != nullptr && datasets->anyExtended.load();
        const bool hybrid = datasets != nullptr && datasets->anyHybrid.load();
        const bool colorInvariant = datasets != nullptr && datasets->anyColorInvariant.load();
        status.hdProcessing.store(deliveredFrames.widestFrame > kHdProcessingMinWidth &&
                                  status.hdTrackingRequested.load() && !extended && !hybrid && !colorInvariant);
        status.colorInvariant.store(colorInvariant);
    }
    deliveredFrames.prepareAllCameraModelsForKeyframes(status);
    // The tracker manager, its initialiser and the shared tracking mask belong to the update
    // thread: the next step sizes the mask and initialises for a new processing size.
    deliveryPending = true;
    if (status.sizeChanged) {
        sizeChangePending = true;
        status.initialized.store(true);
    }
}

void PaviskIr3dService::processSync() {
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    processFrame();
    publishTrackerCount();
}

void PaviskIr3dService::publishTrackerCount() {
    trackersInRunList.store(trackerManager.howManyTrackersActive());
}

bool PaviskIr3dService::skipInLowPower() {
    bool onlyImageTargets = false;
    {
        std::lock_guard<std::mutex> lock(trackerManager.mutex);
        const std::map<std::int64_t, TrackMode>& modes = trackerManager.trackModes;
        onlyImageTargets = std::all_of(modes.begin(), modes.end(), [](const auto& entry) {
            return entry.second == TrackMode::ImageTargetExtended;
        });
    }
    // Trackers of any other kind need every frame.
    if (!onlyImageTargets) {
        return false;
    }
    const bool skipNext = status.skipToggle.load();
    status.skipToggle.store(!skipNext);
    return !skipNext;
}

PaviskIr3dService::DeliveryView PaviskIr3dService::takeDelivery(bool prepare) {
    DeliveryView view;
    std::lock_guard<std::mutex> lock(frameLock);
    view.hasFrames = deliveredFrames.hasFrames;
    if (!deliveredFrames.keyFrames.empty()) {
        const KeyFrame& first = deliveredFrames.keyFrames.front();
        view.width = first->cameraModel.cameraWidth;
        view.height = first->cameraModel.cameraHeight;
    }
    view.delivered = deliveryPending;
    view.maskWidth = status.maskWidth;
    view.maskHeight = status.maskHeight;
    view.sizeChanged = sizeChangePending;
    deliveryPending = false;
    sizeChangePending = false;
    // Preparing a delivery again would rewrite pixels that trackers, the initialiser and the
    // mapping threads may hold from its first preparation: a delivery is tracked once.
    if (prepare && view.hasFrames && !deliveredFrames.keyFramesPrepared) {
        deliveredFrames.prepareAllKeyFramesFromCameraFrames(status);
        trackerManager.multiFrame = deliveredFrames;
        view.prepared = true;
        view.hasExternalPose = deliveredFrames.hasExternalPose;
    }
    return view;
}

void PaviskIr3dService::processFrame() {
    // Held to the end of the step: commands executed from other threads wait for the trackers.
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    timingManager.startFrame();
    if (status.initialized.load()) {
        drainCommandQueue();
    }
    trackerManager.updateNewlyRecognizedTargets();
    if (status.lowPower.load() && skipInLowPower()) {
        return;
    }
    bool active = trackerManager.initializer != nullptr || trackerManager.howManyTrackersActive() != 0;
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const bool initialized = status.initialized.load();
    const DeliveryView delivery = takeDelivery(initialized && active);

    SharedTrackingData& shared = SharedTrackingData::get_instance();
    if (delivery.delivered && (shared.mask.width != delivery.maskWidth || shared.mask.height != delivery.maskHeight)) {
        shared.mask.resize(delivery.maskWidth, delivery.maskHeight, nullptr, 0, FrameColorSpace::Grey);
    }
    if (delivery.sizeChanged) {
        trackerManager.initialize();
        emptyTrackedRegion(shared, delivery.width, delivery.height);
    }
    if (!active && delivery.hasFrames) {
        clearTrackingMask(shared);
        emptyTrackedRegion(shared, delivery.width, delivery.height);
    }

    if (initialized) {
        if (delivery.hasFrames && active) {
            if (delivery.prepared && reconstructionService) {
                reconstructionService->setEppConfiguration(delivery.hasExternalPose);
            }
            if (status.recognitionOnly.load()) {
                clearTrackingMask(shared);
                return;
            }
            if (delivery.prepared) {
                TooN::SE3<float> alignment;
                {
                    std::shared_lock<std::shared_mutex> poseLock(alignmentPoseLock);
                    alignment = alignmentPose;
                }
                const std::int32_t hybrid = trackerManager.howManyTrackersHybrid();
                trackerManager.runTrackersAndInitializers(alignment, active, hybrid != 0);
                if (hybrid == 0 && active && !status.hdProcessing.load()) {
                    trackerManager.multiFrame.computeGradientImages();
                }
            }
        }
        updateState(now * kNanosecondsPerMicrosecond);
    }
    recognizerService->updateRecognizerService(trackerManager.trackers, active);
    timingManager.endFrame();
}

void PaviskIr3dService::updateState(long long timestamp) {
    if (updateCallback == nullptr) {
        return;
    }
    // The last step's state, refilled: its target map keeps the nodes of the targets written
    // again. The planes start empty, as the reconstruction's records expect of a new state (some
    // modes leave a record's lists as they find them).
    State& state = stepState;
    state.id = -1;
    state.timestamp = timestamp;
    state.timescale = 1000000000;
    state.cameraMatrix = {};
    state.hasCameraMatrix = false;
    state.planes.clear();
    trackerManager.updateState(state);
    if (orientationPoseSet && !collectionManager->hasActiveDatasets()) {
        const TooN::Matrix<3, 3, float> rotation = orientationPose.get_rotation().get_matrix();
        const TooN::Vector<3, float> translation = orientationPose.get_translation();
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r) {
                state.cameraMatrix[static_cast<std::size_t>(4 * c + r)] = rotation(r, c);
            }
            state.cameraMatrix[static_cast<std::size_t>(4 * c + 3)] = 0.0f;
            state.cameraMatrix[static_cast<std::size_t>(12 + c)] = translation[c];
        }
        state.cameraMatrix[15] = 1.0f;
        state.hasCameraMatrix = true;
    }
    if (reconstructionService) {
        reconstructionService->updateState(state);
    }
    const std::int64_t frameId = trackerManager.multiFrame.lastFrameId;
    state.id = frameId != 0 && !state.targets.empty() ? frameId : -1;
    updateCallback->PaviskIr_onUpdate(state);
}

}  // namespace keldra
