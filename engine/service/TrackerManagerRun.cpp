// The tracker manager's per-step run: key-frame features, the trackers within the time budget,
// and the trackers that follow the same target twice.
#include "engine/service/TrackerManager.h"

#include "engine/foundation/ScaledSubImage.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/ActiveDatasetsStatus.h"
#include "engine/map/CollectionManager.h"
#include "engine/service/RecognizerService.h"
#include "engine/service/TimingManager.h"
#include "engine/slam_init/Initializer.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace keldra {

namespace {

// Key-point detection of a step before the trackers and the initialiser adjust it.
constexpr int kStartBudget = 700;
constexpr int kStartSuppressionRadius = 6;
// Hybrid features: suppression radius and budget.
constexpr int kHybridRadius = 4;
constexpr int kHybridBudget = 700;
// What a camera's per-level detection thresholds start at; detection adapts them in place.
constexpr int kFirstDetectionThreshold = 4;
constexpr std::size_t kThresholdLevels = 4;

bool externalPoseMode(TrackMode mode) {
    return mode == TrackMode::ExternalPose || mode == TrackMode::ExternalPoseGeneric ||
           mode == TrackMode::InstantAlternative;
}

// Trackers that ran longest ago first; equal ids keep their order. The list is short and, but
// for the trackers that ran this step, already in order, so insertion does it without a buffer.
void sortByLastFrameId(TrackerManager::TrackerList& list) {
    for (std::size_t i = 1; i < list.size(); ++i) {
        for (std::size_t j = i; j > 0 && list[j]->lastFrameId < list[j - 1]->lastFrameId; --j) {
            std::swap(list[j], list[j - 1]);
        }
    }
}

}  // namespace

TrackMode TrackerManager::trackModeFor(std::int64_t datasetId) {
    std::lock_guard<std::mutex> lock(mutex);
    return trackModes[datasetId];
}

bool TrackerManager::tracksInstantMap(std::int64_t datasetId) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = trackModes.find(datasetId);
    return found != trackModes.end() && found->second == TrackMode::Instant;
}

void TrackerManager::runTrackersAndInitializers(TooN::SE3<float>& alignmentPose, bool& tracking, bool hybrid) {
    if (multiFrame.keyFrames.empty()) {
        return;
    }
    calculateOrbPoints(multiFrame, hybrid);
    // The features were found with the mask the patch trackers drew last step; this step's
    // trackers draw it afresh.
    const KeyFrame first = multiFrame.keyFrames.front();
    SharedTrackingData& shared = SharedTrackingData::get_instance();
    if (shared.mask.data != nullptr) {
        std::memset(shared.mask.data, 0,
                    static_cast<std::size_t>(shared.mask.stride) * static_cast<std::size_t>(shared.mask.height) *
                        static_cast<std::size_t>(shared.mask.channels));
    }
    const int width = first->cameraModel.cameraWidth;
    const int height = first->cameraModel.cameraHeight;
    // Empty, so that the first tracker's region replaces it.
    shared.region = {width, height, -width, -height};

    tracking = false;
    tracking |= runTrackers(multiFrame, alignmentPose);
    deleteAndUpdateTrackers(multiFrame, *serviceStatus);
    runInitializer(multiFrame, tracking);
    (*recognizerService)->updateRecognizerService(trackers, tracking);
    publishTrackerRecords();
}

void TrackerManager::setParamsForKeypoints(bool& computeDescriptors, bool& useMask, int& budget, int& threshold,
                                           int& radius, SubSampling& subSampling) {
    if (initializer) {
        computeDescriptors = true;
        useMask = false;
        switch (trackModeFor(initializer->datasetId)) {
            case TrackMode::ExternalPoseGeneric:
            case TrackMode::Generic:
                budget = 900;
                threshold = 1;
                break;
            case TrackMode::Instant:
                budget = 1000;
                threshold = 4;
                break;
            case TrackMode::TwoView:
                budget = 1000;
                threshold = 3;
                break;
            default:
                break;
        }
    }
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        // Looked up before the tracker is asked anything: no tracker is called under `mutex`.
        const TrackMode mode = trackModeFor(tracker->datasetId);
        if (mode == TrackMode::ImageTargetExtended) {
            subSampling = SubSampling::Half;
            continue;
        }
        if (tracker->isTrackerActive()) {
            computeDescriptors = true;
            if (tracker->extendedTracking) {
                useMask = false;
            }
            if (tracker->justInitialized && mode == TrackMode::ObjectMap) {
                radius = 6;
            }
        }
        if (externalPoseMode(mode)) {
            radius = 5;
            budget = 1400;
            threshold = 1;
            useMask = false;
        }
    }
}

void TrackerManager::calculateOrbPoints(MultiFrame& frames, bool hybrid) {
    SharedTrackingData& shared = SharedTrackingData::get_instance();
    bool computeDescriptors = false;
    bool useMask = true;
    for (KeyFrame& keyFrame : frames.keyFrames) {
        int budget = kStartBudget;
        int threshold = 0;
        int radius = kStartSuppressionRadius;
        SubSampling subSampling = serviceStatus->lowPower.load() ? SubSampling::TwoThirds : SubSampling::Half;
        setParamsForKeypoints(computeDescriptors, useMask, budget, threshold, radius, subSampling);

        if (computeDescriptors) {
            const Image<unsigned char>& image = keyFrame.getLevel(0).image;
            // The mask seen at level-0 pixels, over the whole image. A mask that the service has
            // not sized yet has nothing to read.
            KeyFrame::Mask view;
            KeyFrame::Mask* maskView = nullptr;
            const KeyFrame::Region* region = nullptr;
            if (useMask) {
                region = &shared.region;
                if (shared.mask.data != nullptr && image.width > 0) {
                    view = KeyFrame::Mask(shared.mask,
                                          static_cast<float>(shared.mask.width) / static_cast<float>(image.width), 0,
                                          0, image.width, image.height);
                    maskView = &view;
                }
            }
            if (hybrid) {
                keyFrame.computeHybrid(kHybridRadius, kHybridBudget, region, maskView);
            } else {
                double coverage = -1.0;
                if (serviceStatus->hdProcessing.load() && useMask && shared.region.width > 0) {
                    coverage = static_cast<double>(shared.region.width) * static_cast<double>(shared.region.height) /
                               (static_cast<double>(image.width) * static_cast<double>(image.height));
                }
                // The camera's own thresholds are looked up (and kept once made) in any case.
                std::vector<int>& cameraThresholds = serviceStatus->detectionThresholds[keyFrame->deviceId];
                if (cameraThresholds.empty()) {
                    cameraThresholds.assign(kThresholdLevels, kFirstDetectionThreshold);
                }
                std::vector<int>* thresholds = &cameraThresholds;
                if (threshold != 0) {
                    fixedThresholds.assign(kThresholdLevels, threshold);
                    thresholds = &fixedThresholds;
                }
                keyFrame.calculateDescriptorsWithPyramid(true, radius, budget, true, *thresholds, subSampling, region,
                                                         maskView, true, coverage);
            }
        } else if (!trackers.empty()) {
            keyFrame.preparePyramid(subSampling);
        }
        if (!trackers.empty() && (*collectionManager)->getActiveDatasetsStatus()->anyColorInvariant.load()) {
            keyFrame.prepareColorInvariantPyramid(subSampling);
        }
    }
}

bool TrackerManager::runTrackers(MultiFrame& frames, TooN::SE3<float>& alignmentPose) {
    if (&frames != &lastRunFrame) {
        lastRunFrame = frames;
    }
    patchTrackingTime = 0.0;
    bool tracking = false;
    for (std::size_t i = 0; i < trackers.size(); ++i) {
        TrackerBase& tracker = *trackers[i];
        if (!tracker.isTrackerActive()) {
            continue;
        }
        // Held back by the budget, the tracker still counts as tracking.
        if (!timingManager->canRunTracker(tracker.trackerType)) {
            tracking = true;
            continue;
        }
        tracker.updateAlignmentPose(alignmentPose);
        const bool ran = tracker.run(frames);
        timingManager->addTrackerTiming(tracker.trackerType, static_cast<float>(tracker.lastRunMilliseconds));
        tracker.lastFrameId = frames.lastFrameId;
        if (auto* patch = dynamic_cast<PatchTracker*>(&tracker)) {
            patchTrackingTime += tracker.lastRunMilliseconds;
            if (trackers.size() >= 2) {
                // The corners are projected when the overlap check first asks for the target's size.
                deleteOverlappingPatchTracker(patch->frameRegion, *patch, i, trackers);
            }
        } else if (trackers.size() >= 2) {
            deleteOverlappingSlamTracker(dynamic_cast<SlamDescriptorTracker*>(&tracker), i, trackers);
        }
        tracking |= ran;
    }
    sortByLastFrameId(trackers);
    return tracking;
}

void TrackerManager::deleteOverlappingPatchTracker(const std::vector<TooN::Vector<2, float>>& corners,
                                                   PatchTracker& current, std::size_t element, TrackerList& list) {
    const std::size_t earlierCount = std::min(element, list.size());
    for (std::size_t j = 0; j < earlierCount; ++j) {
        auto* earlier = dynamic_cast<PatchTracker*>(list[j].get());
        if (earlier == nullptr) {
            continue;
        }
        const float a = current.getTargetSizeInFrame();
        const float b = earlier->getTargetSizeInFrame();
        const std::vector<TooN::Vector<2, float>>& earlierCorners = earlier->frameRegion;
        float distance = 0.0f;
        for (std::size_t k = 0; k < 4; ++k) {
            const float dx = corners[k][0] - earlierCorners[k][0];
            const float dy = corners[k][1] - earlierCorners[k][1];
            distance += dx * dx + dy * dy;
        }
        // The corners lie, summed, within 15 % of the target's side (four corners, squared).
        if (std::max(a, b) * 16.0f * 0.15f * 0.15f > distance) {
            current.stopTracking();
        }
    }
}

void TrackerManager::deleteOverlappingSlamTracker(SlamDescriptorTracker* current, std::size_t element,
                                                  TrackerList& list) {
    if (current == nullptr) {
        return;
    }
    const std::size_t earlierCount = std::min(element, list.size());
    for (std::size_t j = 0; j < earlierCount; ++j) {
        auto* earlier = dynamic_cast<SlamDescriptorTracker*>(list[j].get());
        if (earlier == nullptr) {
            continue;
        }
        const TooN::Vector<6, float> difference = (earlier->pose.inverse() * current->pose).ln();
        if (static_cast<double>(difference * difference) < 0.1) {
            current->stopTracking();
        }
    }
}

}  // namespace keldra
