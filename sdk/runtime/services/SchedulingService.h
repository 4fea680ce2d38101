#pragma once

#include "sdk/runtime/services/ScheduledCallback.h"
#include "sdk/runtime/services/Service.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

// Runs callbacks at fixed intervals from the SDK's update tick, so periodic work happens on
// the update thread without a timer of its own. Time is counted in whole milliseconds of the
// steady clock; time during which the service is paused (the SDK stopped) does not count.
// A callback runs at most once per tick.
//
// Threads: callbacks run on the update thread; scheduleCallback and removeCallback may be
// called from any thread, and from inside a callback. A callback scheduled during a tick
// is first counted down at the next tick; a removal takes effect at the start of the next
// tick, before any callback runs.
class SchedulingService : public Service {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Running from its registration on. `clock` is the time source (the steady clock).
    explicit SchedulingService(ServiceManager& manager, Clock clock = &std::chrono::steady_clock::now);

    // Stores the callback under `id`; when a callback is stored under `id` already (also one
    // whose removal is pending), the new one is dropped and the stored one keeps its timing.
    void scheduleCallback(unsigned long id, std::function<void()> callback, std::chrono::milliseconds interval);
    // The callback under `id` is erased at the start of the next tick.
    void removeCallback(unsigned long id);

    void update() override;

protected:
    void doInit() override;
    void doInitialized() override {}
    bool doResume() override;
    bool doPause() override;
    void doSuspend() override {}

private:
    std::chrono::steady_clock::time_point now() const { return _clock(); }

    const Clock _clock;
    std::recursive_mutex _mutex;
    // Guarded by _mutex.
    std::chrono::steady_clock::time_point _lastUpdate;
    std::chrono::steady_clock::time_point _pauseTime{};
    bool _pausedSinceResume = false;
    std::chrono::milliseconds _pausedDuration{0};
    std::unordered_map<unsigned long, ScheduledCallback> _callbacks;
    std::set<unsigned long> _removals;
    // While a tick walks the callbacks, new ones wait here.
    bool _ticking = false;
    std::vector<std::pair<unsigned long, ScheduledCallback>> _scheduledDuringTick;
};

}  // namespace ovrix::universal_sdk
