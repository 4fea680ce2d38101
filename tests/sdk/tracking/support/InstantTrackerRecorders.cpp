/*
 * Turns an instant tracker's reports and its module's handler calls into lines of one shared
 * TrackerEventLog. The observer also keeps the addresses of the initialization poses and instant
 * targets it is handed, so tests can compare identities across calls. The module keeps
 * state-change answers, saves, loads and held hit-test callbacks in mutex-guarded deques, and the
 * take functions pop them oldest first. The free functions build plane and frame records for
 * driving the tracker.
 */
#include "tests/sdk/tracking/support/InstantTrackerRecorders.h"

#include "common/math/Matrix4.h"
#include "sdk/tracking/Plane.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/targets/InstantTargetRestorationConfigurationInternal.h"

#include <utility>

namespace ovrix::universal_sdk::test {

using ovrix::sdk::CallStatus;
using ovrix::sdk::InstantTrackingState;

namespace {

// Pops the oldest entry under the lock. When none waits, it returns a value-initialized T: an
// empty std::function, or a Load or Save whose success is empty, so its operator bool is false.
template <typename T>
T takeFront(std::mutex& mutex, std::deque<T>& queue) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) {
        return T{};
    }
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

std::string number(float value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Any value other than the two named states prints as its int32 number: a state cast from 7 logs
// "7".
std::string stateName(InstantTrackingState state) {
    switch (state) {
        case InstantTrackingState::Initializing:
            return "Initializing";
        case InstantTrackingState::Tracking:
            return "Tracking";
    }
    return std::to_string(static_cast<std::int32_t>(state));
}

void RecordingInstantTrackerObserver::trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) {
    _log.add("begin " + std::to_string(info.getProcessedFrameId()));
}

void RecordingInstantTrackerObserver::changedState(InstantTrackingState state) {
    _log.add("state " + stateName(state));
}

void RecordingInstantTrackerObserver::failedStateChange(InstantTrackingState state, const ovrix::sdk::Error& error) {
    _log.add("stateFailed " + stateName(state) + " " + describeFailure(error));
}

void RecordingInstantTrackerObserver::failedWithError(const ovrix::sdk::Error& error) {
    _log.add("error " + describeFailure(error));
}

// The address is stored before the line is logged, so a test that waits for "pose" already finds
// the pose in poses().
void RecordingInstantTrackerObserver::changedInitializationPose(ovrix::sdk::InitializationPose& pose) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _poses.push_back(&pose);
    }
    _log.add("pose");
}

// Stored, then logged, then onStarted runs: the hook sees both the line and the target.
void RecordingInstantTrackerObserver::startedTracking(ovrix::sdk::InstantTarget& target) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _targets.push_back(&target);
    }
    _log.add("started");
    if (onStarted) {
        onStarted();
    }
}

// didTrack targets go into the same list as started ones, so targets() holds both in call order.
void RecordingInstantTrackerObserver::didTrack(ovrix::sdk::InstantTarget& target) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _targets.push_back(&target);
    }
    _log.add("didTrack");
}

void RecordingInstantTrackerObserver::stoppedTracking() {
    _log.add("stopped");
    if (onStopped) {
        onStopped();
    }
}

// Planes are named by their unique id, so recognized, tracked and lost lines for one plane share
// the same number.
void RecordingInstantTrackerObserver::recognizedPlane(ovrix::sdk::Plane& plane) {
    _log.add("recognized " + std::to_string(plane.getUniqueId()));
}

void RecordingInstantTrackerObserver::trackedPlane(ovrix::sdk::Plane& plane) {
    _log.add("tracked " + std::to_string(plane.getUniqueId()));
}

void RecordingInstantTrackerObserver::lostPlane(ovrix::sdk::Plane& plane) {
    _log.add("lost " + std::to_string(plane.getUniqueId()));
}

// Returns a copy taken under the lock, so the caller can read it while the tracker keeps
// reporting.
std::vector<const void*> RecordingInstantTrackerObserver::poses() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _poses;
}

std::vector<const void*> RecordingInstantTrackerObserver::targets() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _targets;
}

// The six handlers, in the order passed: can start, state change, save, load, hit-test conversion,
// point cloud.
InstantTrackerInternalHandlers RecordingInstantModule::handlers() {
    return InstantTrackerInternalHandlers(
        [this] {
            // canStart is read at each call, so a test may change it between calls.
            _log.add("canStart");
            return canStart;
        },
        [this](InstantTrackerInternal&, InstantTrackingState state,
               InstantTrackerInternalHandlers::StateChangeCompletion completion) {
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                // The held answer binds the requested state, so the test passes only a status.
                // After a Tracking request, completeStateChange(Success) calls completion(Success,
                // Tracking).
                _stateChanges.push_back([state, completion = std::move(completion)](CallStatus status) {
                    completion(std::move(status), state);
                });
            }
            _log.add("request " + stateName(state));
            // The request itself reports success. Its outcome reaches the tracker only when the
            // test runs the held answer.
            return CallStatus::Success();
        },
        [this](InstantTrackerInternal&, const std::string& path, std::function<void(const std::string&)> success,
               std::function<void(ovrix::sdk::Error&)> error) {
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                _saves.push_back(Save{std::move(success), std::move(error)});
            }
            _log.add("save " + path);
        },
        [this](InstantTrackerInternal&, const std::string& path,
               InstantTargetRestorationConfigurationInternal& configuration,
               std::function<void(const std::string&)> success, std::function<void(const ovrix::sdk::Error&)> error) {
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                _loads.push_back(Load{std::move(success), std::move(error)});
            }
            // The configuration is only read here, not kept: its expansion policy is logged as an
            // integer.
            _log.add("load " + path + " policy " +
                     std::to_string(static_cast<int>(configuration.getInstantTargetExpansionPolicy())));
        },
        [this](ovrix::sdk::Point<float> point, std::function<void(bool, ovrix::sdk::Point3D<float>)> callback) {
            _log.add("convert " + number(point.x) + " " + number(point.y));
            // Answered gives a hit at depth 1 under the point: convert 2 3 calls back (true, {2,
            // 3, 1}) on the calling thread. Held queues the callback for takeConversion. Dropped
            // lets it go without ever calling it.
            switch (conversions) {
                case Conversions::Answered:
                    callback(true, {point.x, point.y, 1.0f});
                    break;
                case Conversions::Held: {
                    const std::lock_guard<std::mutex> lock(_mutex);
                    _conversions.push_back(std::move(callback));
                    break;
                }
                case Conversions::Dropped:
                    break;
            }
        },
        [this](std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)> callback) {
            _log.add("pointCloud");
            // Answers at once, on the calling thread, with the single point (1, 2, 3).
            callback({{1.0f, 2.0f, 3.0f}});
        });
}

RecordingInstantModule::StateAnswer RecordingInstantModule::takeStateChange() {
    return takeFront(_mutex, _stateChanges);
}

RecordingInstantModule::Load RecordingInstantModule::takeLoad() {
    return takeFront(_mutex, _loads);
}

RecordingInstantModule::Save RecordingInstantModule::takeSave() {
    return takeFront(_mutex, _saves);
}

RecordingInstantModule::Conversion RecordingInstantModule::takeConversion() {
    return takeFront(_mutex, _conversions);
}

// Plane 2 sits at (2, 0, -2), with extents -1 to 1 on both axes and confidence 0.5. Its hull
// points are (0, 1), (1, 1), and so on up to hullPoints - 1; a hullPoints of zero leaves the hull
// empty.
PlaneState planeState(std::int32_t id, std::size_t hullPoints) {
    PlaneState plane;
    plane.modelMatrix = ovrix::sdk::Matrix4().translate(static_cast<float>(id), 0.0f, -2.0f);
    plane.id = id;
    plane.confidence = 0.5f;
    plane.extentX = {-1.0f, 1.0f};
    plane.extentY = {-1.0f, 1.0f};
    for (std::size_t i = 0; i < hullPoints; ++i) {
        plane.convexHull.push_back({static_cast<float>(i), 1.0f});
    }
    return plane;
}

// Frame 5 gets timestamp {5, 1000000000}, not {5000, ...} as in the image frames. It also gets a
// target model translated to (x, 0, -3), an identity second matrix and the tracked flag.
InstantState instantState(std::int64_t frameId, bool tracked, std::vector<PlaneState> planes, float x) {
    InstantState state(frameId, ovrix::sdk::Timestamp{frameId, 1000000000},
                       ovrix::sdk::Matrix4().translate(x, 0.0f, -3.0f), ovrix::sdk::Matrix4(), tracked);
    state.planeStates = std::move(planes);
    return state;
}

}  // namespace ovrix::universal_sdk::test
