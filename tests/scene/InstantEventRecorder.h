#pragma once

// An instant tracker's observer that keeps what it hears, in order, for the end-to-end runs:
// each report with the host's tick (beginTick), and for instant targets and planes their
// adjusted model-view matrix. Reports come from the update thread and the threads that answer
// state changes, saving and loading; reading is safe meanwhile.

#include "common/math/Matrix4.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/InstantTrackingState.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

class InstantEventRecorder : public sdk::InstantTrackerObserver {
public:
    enum class Kind {
        Begin,
        ToInitializing,
        ToTracking,
        StateFailed,
        Error,
        InitializationPose,
        Started,
        Tracked,
        Stopped,
        PlaneRecognized,
        PlaneTracked,
        PlaneLost
    };

    struct Event {
        Kind kind;
        int tick;
        sdk::Matrix4 modelView;
        long planeId = -1;
        std::string message;
    };

    void beginTick(int tick);

    void trackingUpdatesBegin(const sdk::TrackingInfo& info) override;
    void changedState(sdk::InstantTrackingState state) override;
    void failedStateChange(sdk::InstantTrackingState state, const sdk::Error& error) override;
    void failedWithError(const sdk::Error& error) override;
    void changedInitializationPose(sdk::InitializationPose& pose) override;
    void startedTracking(sdk::InstantTarget& target) override;
    void didTrack(sdk::InstantTarget& target) override;
    void stoppedTracking() override;
    void recognizedPlane(sdk::Plane& plane) override;
    void trackedPlane(sdk::Plane& plane) override;
    void lostPlane(sdk::Plane& plane) override;

    std::vector<Event> events() const;
    // Room for `more` reports beyond those kept, so that a benchmark's timed frames allocate
    // nothing of the recorder's own.
    void reserve(std::size_t more);
    std::size_t count(Kind kind) const;

private:
    void add(Event event);

    mutable std::mutex _mutex;
    std::vector<Event> _events;
    int _tick = -1;
};

}  // namespace ovrix::test
