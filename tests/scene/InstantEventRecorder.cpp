/*
 * Records instant tracker callbacks in arrival order under one mutex, each stamped with the host's
 * current tick. Each callback builds its report with the helper below and stores it through add.
 * Target, pose and plane reports keep the adjusted model-view matrix, plane reports keep the
 * plane's unique id, and failure reports keep the error message. There is no frame id, no waiting
 * and no per-report callback here.
 */
#include "tests/scene/InstantEventRecorder.h"

#include "common/core/Error.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/Plane.h"

#include <algorithm>
#include <utility>

namespace ovrix::test {

namespace {

InstantEventRecorder::Event made(InstantEventRecorder::Kind kind, const sdk::Matrix4& modelView = sdk::Matrix4(),
                                 long planeId = -1, std::string message = {}) {
    // Tick stays -1 until add stamps it.
    return InstantEventRecorder::Event{kind, -1, modelView, planeId, std::move(message)};
}

}  // namespace

void InstantEventRecorder::add(Event event) {
    const std::lock_guard<std::mutex> lock(_mutex);
    event.tick = _tick;
    // Moved in, so the message string is not copied again.
    _events.push_back(std::move(event));
}

void InstantEventRecorder::beginTick(int tick) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _tick = tick;
}

void InstantEventRecorder::trackingUpdatesBegin(const sdk::TrackingInfo& /*info*/) {
    add(made(Kind::Begin));
}

void InstantEventRecorder::changedState(sdk::InstantTrackingState state) {
    // Every state other than Tracking is recorded as ToInitializing.
    add(made(state == sdk::InstantTrackingState::Tracking ? Kind::ToTracking : Kind::ToInitializing));
}

void InstantEventRecorder::failedStateChange(sdk::InstantTrackingState /*state*/, const sdk::Error& error) {
    // The requested state is dropped; only the error's message is kept.
    add(made(Kind::StateFailed, sdk::Matrix4(), -1, error.getMessage()));
}

void InstantEventRecorder::failedWithError(const sdk::Error& error) {
    add(made(Kind::Error, sdk::Matrix4(), -1, error.getMessage()));
}

void InstantEventRecorder::changedInitializationPose(sdk::InitializationPose& pose) {
    add(made(Kind::InitializationPose, pose.getAdjustedModelViewMatrix()));
}

void InstantEventRecorder::startedTracking(sdk::InstantTarget& target) {
    add(made(Kind::Started, target.getAdjustedModelViewMatrix()));
}

void InstantEventRecorder::didTrack(sdk::InstantTarget& target) {
    add(made(Kind::Tracked, target.getAdjustedModelViewMatrix()));
}

// The default matrix fills in for a missing target.
void InstantEventRecorder::stoppedTracking() { add(made(Kind::Stopped, sdk::Matrix4())); }

void InstantEventRecorder::recognizedPlane(sdk::Plane& plane) {
    // The unique id lets a test follow one plane through its recognized, tracked and lost reports.
    add(made(Kind::PlaneRecognized, plane.getAdjustedModelViewMatrix(), plane.getUniqueId()));
}

void InstantEventRecorder::trackedPlane(sdk::Plane& plane) {
    add(made(Kind::PlaneTracked, plane.getAdjustedModelViewMatrix(), plane.getUniqueId()));
}

void InstantEventRecorder::lostPlane(sdk::Plane& plane) {
    add(made(Kind::PlaneLost, plane.getAdjustedModelViewMatrix(), plane.getUniqueId()));
}

void InstantEventRecorder::reserve(std::size_t more) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Grows capacity relative to the current size, so repeated calls keep adding room.
    _events.reserve(_events.size() + more);
}

std::vector<InstantEventRecorder::Event> InstantEventRecorder::events() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy taken under the lock.
    return _events;
}

std::size_t InstantEventRecorder::count(Kind kind) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Counts under the lock, so the total matches one consistent moment.
    return static_cast<std::size_t>(
        std::count_if(_events.begin(), _events.end(), [kind](const Event& e) { return e.kind == kind; }));
}

}  // namespace ovrix::test
