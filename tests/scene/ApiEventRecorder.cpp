/*
 * Implements the recording tracker delegate. Each message becomes an Event that is appended under
 * one mutex, together with the current tick and whether the message arrived on the render queue.
 * Load outcomes also wake waitForLoading through a condition variable. Recognition and tracking
 * set the shown target and loss clears it; shownTargetMatrix later reads that target's matrices
 * under the target's own lock. onEvent runs after the recorder's lock is released.
 */
#include "tests/scene/ApiEventRecorder.h"

#include "api/tracking/OXImageTarget.h"
#include "platform/compat/dispatch/queue.h"
#include "tests/scene/OutlineRenderer.h"

#include <algorithm>
#include <cstring>

namespace ovrix::test {

namespace {

// Compared with the current queue's label to set onRenderQueue.
constexpr char kRenderQueueLabel[] = "com.ovrix.sdk.render_queue";

// The target's matrix, zero where it has none; the target locked by the caller.
std::array<float, 16> matrixOf(const float* values) {
    // Value-initialised to all zeros; otherwise exactly 16 floats are copied from values.
    std::array<float, 16> out{};
    if (values != nullptr) {
        std::copy(values, values + 16, out.begin());
    }
    return out;
}

}  // namespace

ApiEventRecorder::ApiEventRecorder() {
    addSelector("imageTrackerDidLoadTargets:");
    addSelector("imageTracker:didFailToLoadTargets:");
}

void ApiEventRecorder::imageTrackerDidLoadTargets(OXImageTracker*) {
    // Added before the notify, so a woken waitForLoading finds the Loaded event in its predicate.
    add(Kind::Loaded, nullptr);
    _loaded.notify_all();
}

void ApiEventRecorder::imageTracker(OXImageTracker*, const NSError& error) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // The text is stored before the event, so anyone who sees LoadFailed also finds its
        // message.
        _failure = error.localizedDescription();
    }
    add(Kind::LoadFailed, nullptr);
    _loaded.notify_all();
}

void ApiEventRecorder::imageTrackerDidRecognizeImage(OXImageTracker*, std::shared_ptr<OXImageTarget> target) {
    add(Kind::Recognized, target);
}

void ApiEventRecorder::imageTrackerDidTrackImage(OXImageTracker*, std::shared_ptr<OXImageTarget> target) {
    add(Kind::Tracked, target);
}

void ApiEventRecorder::imageTrackerDidLoseImage(OXImageTracker*, std::shared_ptr<OXImageTarget> target) {
    add(Kind::Lost, target);
}

void ApiEventRecorder::add(Kind kind, const std::shared_ptr<OXImageTarget>& target) {
    // The tick is filled in later under the lock; only the queue check is made here, on the
    // calling thread.
    Event event{kind, 0, std::strcmp(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), kRenderQueueLabel) == 0,
                std::string(), {}, {}};
    if (target) {
        event.name = target->name();
        // Both matrices are read under the target's recursive mutex, so projection and modelView
        // come from the same moment.
        const std::lock_guard<std::recursive_mutex> targetLock(target->synchronizedMutex());
        event.projection = matrixOf(target->projection());
        event.modelView = matrixOf(target->modelView());
    }
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // The tick is read and the event pushed under one lock, so a concurrent beginTick gives
        // the event either the old tick or the new one; it is -1 before the first beginTick.
        event.tick = _tick;
        _events.push_back(event);
        if (kind == Kind::Recognized || kind == Kind::Tracked) {
            _shown = target;
        } else if (kind == Kind::Lost) {
            _shown.reset();
        }
    }
    // Called outside _mutex, so the callback may call events() or count() without deadlock.
    if (onEvent) {
        onEvent(event);
    }
}

void ApiEventRecorder::beginTick(int tick) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _tick = tick;
}

bool ApiEventRecorder::waitForLoading(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(_mutex);
    const auto settled = [this] {
        return std::any_of(_events.begin(), _events.end(),
                           [](const Event& e) { return e.kind == Kind::Loaded || e.kind == Kind::LoadFailed; });
    };
    // Returns when a load outcome arrives or when the limit passes, whichever is first.
    _loaded.wait_for(lock, limit, settled);
    // Any Loaded event gives true; only a LoadFailed or a timeout gives false.
    return std::any_of(_events.begin(), _events.end(), [](const Event& e) { return e.kind == Kind::Loaded; });
}

std::vector<ApiEventRecorder::Event> ApiEventRecorder::events() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

std::size_t ApiEventRecorder::eventCount() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _events.size();
}

std::size_t ApiEventRecorder::count(Kind kind) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(
        std::count_if(_events.begin(), _events.end(), [kind](const Event& e) { return e.kind == kind; }));
}

std::string ApiEventRecorder::failure() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _failure;
}

void ApiEventRecorder::reserve(std::size_t more) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // The room is counted from the current size; with 10 events kept, reserve(100) makes room for
    // 110.
    _events.reserve(_events.size() + more);
}

bool ApiEventRecorder::shownTargetMatrix(std::array<float, 16>& modelViewProjection) const {
    std::shared_ptr<OXImageTarget> shown;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Only the pointer is copied under the recorder's lock; the target is locked after that
        // lock is released, so the two locks are never held together.
        shown = _shown;
    }
    if (!shown) {
        return false;
    }
    const std::lock_guard<std::recursive_mutex> targetLock(shown->synchronizedMutex());
    if (shown->projection() == nullptr || shown->modelView() == nullptr) {
        return false;
    }
    // The projection is multiplied by the model-view, in that order.
    modelViewProjection = multiplyMatrices(shown->projection(), shown->modelView());
    return true;
}

const char* kindName(ApiEventRecorder::Kind kind) {
    switch (kind) {
    case ApiEventRecorder::Kind::Loaded:
        return "loaded";
    case ApiEventRecorder::Kind::LoadFailed:
        return "loadFailed";
    case ApiEventRecorder::Kind::Recognized:
        return "recognized";
    case ApiEventRecorder::Kind::Tracked:
        return "tracked";
    case ApiEventRecorder::Kind::Lost:
        return "lost";
    }
    // Reached only for a value outside the five kinds.
    return "?";
}

}  // namespace ovrix::test
