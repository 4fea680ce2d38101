/*
 * Forwards the service's per-step and lifecycle calls to the running trackers in `trackers` and,
 * where the call concerns it, to the optional initialiser, which comes after the trackers. The
 * same list answers the count and map-information queries, which read it in run order and change
 * nothing. At construction each manager takes a fresh deletion-owner id from a counter shared by
 * all managers.
 */
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/TrackerBase.h"
#include "engine/slam_init/Initializer.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include <algorithm>
#include <atomic>

namespace keldra {

namespace {

// Init kinds whose initialiser reports statistics: two-view and generic.
constexpr std::int32_t kTwoViewInit = 0;
constexpr std::int32_t kGenericInit = 5;

// Ownerless pool tasks carry -1; each manager's deletion tasks get an id of their own below it.
long nextDeletionOwnerId() {
    // Atomic and shared by every manager, so concurrent constructions still get distinct ids:
    // fetch_sub returns the value before the decrement, giving -2 to the first manager, -3 to the
    // next, and so on, never reaching -1.
    static std::atomic<long> next{-2};
    return next.fetch_sub(1);
}

}  // namespace

TrackerManager::TrackerManager(TimingManager& timing, ServiceStatus& status,
                               std::shared_ptr<CollectionManager>& collections,
                               std::shared_ptr<RecognizerService>& recognizer,
                               std::shared_ptr<ReconstructionInterface>& reconstruction)
    : timingManager(&timing),
      serviceStatus(&status),
      collectionManager(&collections),
      recognizerService(&recognizer),
      reconstructionService(&reconstruction),
      creator(status, collections, reconstruction),
      deletionOwnerId(nextDeletionOwnerId()) {}

void TrackerManager::initialize() {
    // With no map initialisation in progress there is nothing to initialise.
    if (initializer) {
        initializer->initialize();
    }
}

void TrackerManager::prepareForNextFrame(const Layer<unsigned char>& mask) {
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        if (tracker->isTrackerActive()) {
            tracker->prepareForNextFrame(mask);
        }
    }
}

void TrackerManager::pauseRender() {
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        tracker->pauseRender();
    }
}

void TrackerManager::resumeRender() {
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        tracker->resumeRender();
    }
}

std::int32_t TrackerManager::howManyTrackersActive() {
    return static_cast<std::int32_t>(trackers.size());
}

std::int32_t TrackerManager::howManyTrackersHybrid() {
    return static_cast<std::int32_t>(
        std::count_if(trackers.begin(), trackers.end(), [](const std::shared_ptr<TrackerBase>& tracker) {
            return tracker->trackerType == TrackerType::Object;
        }));
}

void TrackerManager::updateOrientation(float* matrix) {
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        tracker->updateOrientation(matrix);
    }
    // The initialiser gets the matrix only after every tracker, inactive ones included, has had
    // it.
    if (initializer) {
        initializer->updateOrientation(matrix);
    }
}

void TrackerManager::updateInternalStats(InternalStats& stats) {
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        tracker->updateInternalStats(stats);
    }
    if (initializer) {
        // The kind comes from the initialiser's current result on each call, so the same
        // initialiser may be left out on one step and included on a later one.
        const std::int32_t kind = initializer->getResult().initKind;
        if (kind == kGenericInit || kind == kTwoViewInit) {
            initializer->updateInternalStats(stats);
        }
    }
}

void TrackerManager::getMapInfo(CachedMapInfo& info, long datasetId) {
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        // Trackers of other datasets are skipped; a matching tracker of neither type contributes
        // nothing, so `info` keeps what an earlier matching tracker wrote.
        if (tracker->datasetId != datasetId) {
            continue;
        }
        if (auto* slam = dynamic_cast<SlamDescriptorTracker*>(tracker.get())) {
            slam->getMapInfo(info);
        } else if (auto* externalPose = dynamic_cast<ExtPoseTracker*>(tracker.get())) {
            externalPose->getMapInfo(info);
        }
    }
}

}  // namespace keldra
