#pragma once

// What an instant tracker says and does, as one log of short lines (TrackerEventLog): its
// observer's reports ("begin 3", "state Tracking", "stateFailed Tracking failed ...",
// "error failed 1005 ...", "pose", "started", "didTrack", "stopped", "recognized 1",
// "tracked 1", "lost 1") and the calls of its module's handlers ("canStart",
// "request Initializing", "save <path>", "load <path> policy 1", "convert 1 2",
// "pointCloud"). Completions are held for the test to run, each before its call is logged: a
// test that waits for the line on another thread finds the completion there.

#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/InstantTrackingState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerInternalHandlers.h"
#include "tests/sdk/tracking/support/TrackerEventLog.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {

// "Initializing" or "Tracking".
std::string stateName(ovrix::sdk::InstantTrackingState state);

class RecordingInstantTrackerObserver : public ovrix::sdk::InstantTrackerObserver {
public:
    explicit RecordingInstantTrackerObserver(TrackerEventLog& log) : _log(log) {}

    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) override;
    void changedState(ovrix::sdk::InstantTrackingState state) override;
    void failedStateChange(ovrix::sdk::InstantTrackingState state, const ovrix::sdk::Error& error) override;
    void failedWithError(const ovrix::sdk::Error& error) override;
    void changedInitializationPose(ovrix::sdk::InitializationPose& pose) override;
    void startedTracking(ovrix::sdk::InstantTarget& target) override;
    void didTrack(ovrix::sdk::InstantTarget& target) override;
    void stoppedTracking() override;
    void recognizedPlane(ovrix::sdk::Plane& plane) override;
    void trackedPlane(ovrix::sdk::Plane& plane) override;
    void lostPlane(ovrix::sdk::Plane& plane) override;

    // The objects handed over, in order: initialization poses, and instant targets (started and
    // didTrack alike).
    std::vector<const void*> poses() const;
    std::vector<const void*> targets() const;

    // Each runs after its report is logged; set them before the tracker runs.
    std::function<void()> onStarted;
    std::function<void()> onStopped;

private:
    TrackerEventLog& _log;
    mutable std::mutex _mutex;
    std::vector<const void*> _poses;
    std::vector<const void*> _targets;
};

// The tracking module as far as the tracker sees it: its handlers log their calls and keep the
// completions they are given, oldest first, for the test to run.
class RecordingInstantModule {
public:
    // Answers a held state change, announcing the requested state as the engine's module does.
    using StateAnswer = std::function<void(ovrix::sdk::CallStatus)>;
    struct Load {
        std::function<void(const std::string&)> success;
        std::function<void(const ovrix::sdk::Error&)> error;
        explicit operator bool() const { return static_cast<bool>(success); }
    };
    struct Save {
        std::function<void(const std::string&)> success;
        std::function<void(ovrix::sdk::Error&)> error;
        explicit operator bool() const { return static_cast<bool>(success); }
    };

    explicit RecordingInstantModule(TrackerEventLog& log) : _log(log) {}

    // Handlers that log into this module; it must outlive the tracker that holds them.
    InstantTrackerInternalHandlers handlers();

    using Conversion = std::function<void(bool, ovrix::sdk::Point3D<float>)>;

    // Each empty when none waits.
    StateAnswer takeStateChange();
    Load takeLoad();
    Save takeSave();
    Conversion takeConversion();

    // What canStartTrackingHandler answers.
    ovrix::sdk::CallStatus canStart = ovrix::sdk::CallStatus::Success();
    // How hit tests are met: answered at once with a hit at (x, y, 1), held for the test, or
    // let go of unanswered.
    enum class Conversions { Answered, Held, Dropped };
    Conversions conversions = Conversions::Answered;

private:
    TrackerEventLog& _log;
    mutable std::mutex _mutex;
    std::deque<StateAnswer> _stateChanges;
    std::deque<Load> _loads;
    std::deque<Save> _saves;
    std::deque<Conversion> _conversions;
};

// A plane record: id, model placed at (id, 0, -2), `hullPoints` hull points.
PlaneState planeState(std::int32_t id, std::size_t hullPoints = 4);
// A frame: one instant target entry (tracked or not, placed at (x, 0, -3)) and the planes.
InstantState instantState(std::int64_t frameId, bool tracked, std::vector<PlaneState> planes = {}, float x = 0.0f);

}  // namespace ovrix::universal_sdk::test
