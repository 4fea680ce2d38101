#pragma once

// What an object tracker says and does, as one TrackerEventLog: its observer's reports ("begin 3",
// "recognized cup", "lost cup", "quality cup 1 0", "finished", "forceDisabled",
// "failed 1001 com.ovrix.object_tracker '...' over ..."), and the calls of the module's handlers
// ("createDataset <path>", "datasetState on", "recognitionType cup 0", "alignmentPose", ...).

#include "common/camera/ManagedCameraFrame.h"
#include "common/core/CallStatus.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/ObjectTrackerObserver.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/state/ObjectState.h"
#include "sdk/tracking/trackers/ObjectTrackerInternalHandlers.h"
#include "tests/sdk/tracking/support/TrackerEventLog.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class RecordingObjectTrackerObserver : public ovrix::sdk::ObjectTrackerObserver {
public:
    explicit RecordingObjectTrackerObserver(TrackerEventLog& log) : _log(log) {}

    void finishedLoadingTargets() override { _log.add("finished"); }
    void failedLoadingTargets(const ovrix::sdk::Error& error) override { _log.add(describeFailure(error)); }
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) override {
        _log.add("begin " + std::to_string(info.getProcessedFrameId()));
    }
    void recognizedTarget(ovrix::sdk::ObjectTarget& target) override { _log.add("recognized " + target.getName()); }
    void trackedTarget(ovrix::sdk::ObjectTarget& target) override { _log.add("tracked " + target.getName()); }
    void lostTarget(ovrix::sdk::ObjectTarget& target) override { _log.add("lost " + target.getName()); }
    void updatedExtendedTrackingQuality(ovrix::sdk::ObjectTarget& target, ovrix::sdk::ExtendedTrackingQuality previous,
                                        ovrix::sdk::ExtendedTrackingQuality current) override {
        _log.add("quality " + target.getName() + " " + std::to_string(static_cast<int>(previous)) + " " +
                 std::to_string(static_cast<int>(current)));
    }
    void forceDisabled() override { _log.add("forceDisabled"); }

private:
    TrackerEventLog& _log;
};

// The object tracking module as far as the tracker sees it: its handlers log their calls and
// keep the completions they are handed.
class RecordingObjectModule {
public:
    using Completion = ObjectTrackerInternalHandlers::Completion;

    explicit RecordingObjectModule(TrackerEventLog& log) : _log(log) {}

    // Handlers that log into this module; it must outlive the tracker that holds them.
    ObjectTrackerInternalHandlers handlers() {
        return ObjectTrackerInternalHandlers(
            [this](ObjectTrackerInternal&, const std::string& path, Completion completion) {
                // Kept before it is logged: a test that waits for the entry then takes the
                // completion, from another thread than the one the tracker loads on.
                keep(std::move(completion));
                _log.add("createDataset " + path);
            },
            [this](ObjectTrackerInternal&) { _log.add("destroyDataset"); },
            [this](ObjectTrackerInternal&, bool active) { _log.add(active ? "datasetState on" : "datasetState off"); },
            [this] { _log.add("stopExtendedTracking"); },
            [this](ObjectTrackerInternal&, std::string name, ovrix::sdk::ObjectTrackerRecognitionType type,
                   Completion completion) {
                keep(std::move(completion));
                _log.add("recognitionType " + name + " " + std::to_string(static_cast<int>(type)));
            },
            [this](ovrix::sdk::Matrix4) { _log.add("alignmentPose"); });
    }

    // The completions handed over, oldest first; each is taken once, null when none is left.
    Completion takeCompletion() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_completions.empty()) {
            return nullptr;
        }
        Completion completion = std::move(_completions.front());
        _completions.erase(_completions.begin());
        return completion;
    }

private:
    void keep(Completion completion) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _completions.push_back(std::move(completion));
    }

    TrackerEventLog& _log;
    std::mutex _mutex;
    std::vector<Completion> _completions;
};

// One object target state of dataset 1: name, unique id, whether the engine tracks it.
inline ObjectTargetState objectTargetState(const std::string& name, std::int64_t uniqueId, bool tracked = true) {
    ObjectTargetState state;
    state.datasetId = 1;
    state.name = name;
    state.uniqueId = uniqueId;
    state.tracked = tracked;
    return state;
}

// The camera's copy step after a delivery: what the engine reads later is copied now, while the
// frame's memory is the delivered one.
inline void copyForLaterReaders(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    for (ovrix::sdk::ManagedCameraFrame& frame : frames) {
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
    }
}

inline ObjectState objectFrame(std::int64_t frameId, std::vector<ObjectTargetState> targets) {
    ObjectState state;
    state.frameId = frameId;
    state.timestamp = {frameId * 1000, 1000000000};
    state.targetStates = std::move(targets);
    return state;
}

}  // namespace ovrix::universal_sdk::test
