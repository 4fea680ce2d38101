#pragma once

// What an image tracker says and does, as one log of short lines in order, from whatever thread:
// its observer's reports ("begin 3", "recognized A", "lost A", "quality A 1 0", "finished",
// "failed 6001 com.ovrix.image_tracker '...' over 1001 ..."), and the calls of the module's
// handlers ("createDataset <path>", "datasetState on", "createFromStream T", "solve A", ...).

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"
#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/targets/ImageTargetInternal.h"
#include "sdk/tracking/trackers/ImageTrackerInternalHandlers.h"
#include "tests/sdk/tracking/support/TrackerEventLog.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {

class RecordingImageTrackerObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    explicit RecordingImageTrackerObserver(TrackerEventLog& log) : _log(log) {}

    void finishedLoadingTargets() override { _log.add("finished"); }
    void failedLoadingTargets(const ovrix::sdk::Error& error) override { _log.add(describeFailure(error)); }
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) override;
    void recognizedTarget(ovrix::sdk::ImageTarget& target) override;
    void trackedTarget(ovrix::sdk::ImageTarget& target) override;
    void lostTarget(ovrix::sdk::ImageTarget& target) override;
    void updatedExtendedTrackingQuality(ovrix::sdk::ImageTarget& target, ovrix::sdk::ExtendedTrackingQuality previous,
                                        ovrix::sdk::ExtendedTrackingQuality current) override;
    void forceDisabled() override { _log.add("forceDisabled"); }

    // Each runs after its report is logged; set them before the tracker runs.
    std::function<void(const ovrix::sdk::TrackingInfo&)> onBegin;
    std::function<void(ovrix::sdk::ImageTarget&)> onRecognized;
    std::function<void(ovrix::sdk::ImageTarget&)> onTracked;
    std::function<void(ovrix::sdk::ImageTarget&)> onLost;

private:
    TrackerEventLog& _log;
};

// The image tracking module as far as the tracker sees it: its handlers log their calls.
class RecordingImageModule {
public:
    using Conflict = ImageTrackerInternalHandlers::CloudRecognitionTargetConflict;
    using StreamResult = ovrix::sdk::CallValue<std::unique_ptr<Conflict>>;

    explicit RecordingImageModule(TrackerEventLog& log) : _log(log) {}

    // Handlers that log into this module; it must outlive the tracker that holds them.
    ImageTrackerInternalHandlers handlers();

    // The completions handed to createDatasetHandler, oldest first; each is taken once.
    std::function<void(ovrix::sdk::CallStatus)> takeCompletion();
    size_t pendingCompletions() const;

    // A conflict of the loaded target "current" with the recognized "recognized": its solve
    // logs "solve <name>" and answers `status`.
    std::unique_ptr<Conflict> conflict(ovrix::sdk::CallStatus status = ovrix::sdk::CallStatus::Success());

    // What createDatasetFromStreamHandler answers; a success without conflict when unset.
    std::function<StreamResult()> streamResult;
    // When set, createDatasetHandler answers its completion at once with this status.
    std::function<ovrix::sdk::CallStatus()> answerAtOnce;

private:
    TrackerEventLog& _log;
    mutable std::mutex _mutex;
    std::vector<std::function<void(ovrix::sdk::CallStatus)>> _completions;
};

// One image target state: name, unique id, model placed at (x, 0, -2), physical height.
ImageTargetState targetState(const std::string& name, long uniqueId, float x = 0.0f, int physicalHeight = 100);
ImageState imageState(long frameId, std::vector<ImageTargetState> targets);
std::vector<std::string> namesOf(const std::list<ImageTargetInternal>& targets);

}  // namespace ovrix::universal_sdk::test
