/*
 * Records image tracker callbacks under one mutex, each stamped with the host's current tick and
 * the processed frame id of the last update begin. Finished and Failed reports wake waitForLoading
 * through the condition variable. After a report is stored, onEvent receives a copy of it, outside
 * the lock. Readers get copies, so they never see the vector while it grows.
 */
#include "tests/scene/ImageEventRecorder.h"

#include "common/core/Error.h"
#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/TrackingInfo.h"

#include <algorithm>

namespace ovrix::test {

void ImageEventRecorder::add(Kind kind, const std::string& name, const sdk::Matrix4& modelView) {
    // Tick and frame start as -1 and are filled in under the lock, so each report carries the
    // values current when it is stored.
    Event event{kind, -1, -1, name, modelView};
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        event.tick = _tick;
        event.frame = _frame;
        _events.push_back(event);
    }
    // Waiters are notified after the lock is released, so a woken waiter can take it at once.
    if (kind == Kind::Finished || kind == Kind::Failed) {
        _loaded.notify_all();
    }
    // Called without the lock, so the callback may read events() or count() without deadlocking.
    if (onEvent) {
        onEvent(event);
    }
}

void ImageEventRecorder::finishedLoadingTargets() { add(Kind::Finished, "", sdk::Matrix4()); }

// The message is stored before the Failed report, so a waiter woken by that report already sees
// it.
void ImageEventRecorder::failedLoadingTargets(const sdk::Error& error) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _failure = error.getMessage();
    }
    add(Kind::Failed, "", sdk::Matrix4());
}

void ImageEventRecorder::trackingUpdatesBegin(const sdk::TrackingInfo& info) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Set before the Begin report, so Begin and the target reports that follow in this update
        // carry this frame id.
        _frame = info.getProcessedFrameId();
    }
    add(Kind::Begin, "", sdk::Matrix4());
}

void ImageEventRecorder::recognizedTarget(sdk::ImageTarget& target) {
    // Name and matrix are copied at report time; the target is not kept.
    add(Kind::Recognized, target.getName(), target.getAdjustedModelViewMatrix());
}

void ImageEventRecorder::trackedTarget(sdk::ImageTarget& target) {
    add(Kind::Tracked, target.getName(), target.getAdjustedModelViewMatrix());
}

void ImageEventRecorder::lostTarget(sdk::ImageTarget& target) {
    add(Kind::Lost, target.getName(), target.getAdjustedModelViewMatrix());
}

void ImageEventRecorder::forceDisabled() { add(Kind::ForceDisabled, "", sdk::Matrix4()); }

void ImageEventRecorder::beginTick(int tick) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _tick = tick;
}

bool ImageEventRecorder::waitForLoading(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(_mutex);
    const auto outcome = [this]() {
        return std::find_if(_events.begin(), _events.end(), [](const Event& e) {
            return e.kind == Kind::Finished || e.kind == Kind::Failed;
        });
    };
    // The predicate looks at every stored report, so an outcome that arrived before the call
    // returns immediately.
    _loaded.wait_for(lock, limit, [&]() { return outcome() != _events.end(); });
    const auto found = outcome();
    // Only the first outcome counts: if Failed came before Finished, this is false.
    return found != _events.end() && found->kind == Kind::Finished;
}

void ImageEventRecorder::reserve(std::size_t more) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _events.reserve(_events.size() + more);
}

std::vector<ImageEventRecorder::Event> ImageEventRecorder::events() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy taken under the lock.
    return _events;
}

std::size_t ImageEventRecorder::count(Kind kind) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(
        std::count_if(_events.begin(), _events.end(), [kind](const Event& e) { return e.kind == kind; }));
}

std::string ImageEventRecorder::failure() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _failure;
}

const char* kindName(ImageEventRecorder::Kind kind) {
    switch (kind) {
        case ImageEventRecorder::Kind::Finished:
            return "finished";
        case ImageEventRecorder::Kind::Failed:
            return "failed";
        case ImageEventRecorder::Kind::Begin:
            return "begin";
        case ImageEventRecorder::Kind::Recognized:
            return "recognized";
        case ImageEventRecorder::Kind::Tracked:
            return "tracked";
        case ImageEventRecorder::Kind::Lost:
            return "lost";
        case ImageEventRecorder::Kind::ForceDisabled:
            return "forceDisabled";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

}  // namespace ovrix::test
