/*
 * Keeps callbacks by id under a recursive mutex and counts them down from update. Each tick takes
 * the time since the last one minus the span recorded by the last pause and resume, applies
 * pending removals, then counts every callback down; schedules made meanwhile wait in a side list
 * that is merged when the walk ends.
 */
#include "sdk/runtime/services/SchedulingService.h"

#include <algorithm>

namespace ovrix::universal_sdk {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

SchedulingService::SchedulingService(ServiceManager& manager, Clock clock)
    : Service(manager, ServiceIdentifier::Scheduling, false, false), _clock(std::move(clock)), _lastUpdate(now()) {
    _callbacks.max_load_factor(1.0f);
}

void SchedulingService::scheduleCallback(unsigned long id, std::function<void()> callback, milliseconds interval) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const bool pending = std::any_of(_scheduledDuringTick.begin(), _scheduledDuringTick.end(),
                                     [id](const auto& entry) { return entry.first == id; });
    if (_callbacks.count(id) != 0 || pending) {
        return;
    }
    // update holds the recursive mutex while callbacks run, so a callback scheduling another
    // re-enters here; inserting into _callbacks then could rehash the map being walked.
    if (_ticking) {
        _scheduledDuringTick.emplace_back(id, ScheduledCallback(std::move(callback), interval));
    } else {
        _callbacks.emplace(id, ScheduledCallback(std::move(callback), interval));
    }
}

void SchedulingService::removeCallback(unsigned long id) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _removals.insert(id);
}

void SchedulingService::update() {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const auto current = now();
    // Example: last tick at 0, pause at 1000, resume at 4000, tick at 4500: 4500 - 3000 = 1500 ms
    // elapsed.
    const milliseconds elapsed = duration_cast<milliseconds>(current - _lastUpdate) - _pausedDuration;
    // Removals go first, so a removed callback does not run this tick.
    for (unsigned long id : _removals) {
        _callbacks.erase(id);
    }
    _removals.clear();

    // The destructor merges the waiting callbacks and clears _ticking even when a callback throws.
    struct TickScope {
        explicit TickScope(SchedulingService& service) : _service(service) { _service._ticking = true; }
        ~TickScope() {
            _service._ticking = false;
            for (auto& entry : _service._scheduledDuringTick) {
                _service._callbacks.emplace(entry.first, std::move(entry.second));
            }
            _service._scheduledDuringTick.clear();
        }
        SchedulingService& _service;
    };
    {
        const TickScope tick(*this);
        for (auto& entry : _callbacks) {
            entry.second.update(elapsed);
        }
    }
    // The paused span is subtracted from one tick only.
    _pausedDuration = milliseconds::zero();
    _lastUpdate = current;
}

void SchedulingService::doInit() {
    {
        std::lock_guard<std::recursive_mutex> guard(_mutex);
        // Time before initialisation does not count toward the first tick.
        _lastUpdate = now();
    }
    didInit();
}

bool SchedulingService::doPause() {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _pauseTime = now();
    _pausedSinceResume = true;
    return true;
}

bool SchedulingService::doResume() {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    // A resume without a pause before it has no pause to leave out.
    _pausedDuration = _pausedSinceResume ? duration_cast<milliseconds>(now() - _pauseTime) : milliseconds::zero();
    _pausedSinceResume = false;
    return true;
}

}  // namespace ovrix::universal_sdk
