#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

namespace ovrix::universal_sdk {

class TrackerManagerInternal;

// What a tracker manager shares with the deleters of the trackers and bridges it made: the
// manager while it lives, its live-object counters and the platform plug-in it added itself.
// Each manager has its own, so a second SDK object never changes what the first one's
// trackers see when they are released.
//
// Threads: every field is guarded by one mutex, held for a few statements and never while
// calling out.
class TrackerManagerState {
public:
    enum class Counter : std::size_t { Image, Object, Instant, PlatformAssistedInstant, ARBridge };

    explicit TrackerManagerState(const TrackerManagerInternal& owner) : _owner(&owner) {}
    TrackerManagerState(const TrackerManagerState&) = delete;
    TrackerManagerState& operator=(const TrackerManagerState&) = delete;

    // The manager, or null once it has gone (and with it its SDK object).
    const TrackerManagerInternal* owner() const;
    void ownerDestroyed();

    std::int32_t count(Counter counter) const;
    // Image, object and instant trackers together.
    std::int32_t trackers() const;
    // In one hold of the lock: the first of `blockers` whose counter is above 0, changing
    // nothing; otherwise raises `counter` (when given) by 1 and answers nothing.
    std::optional<Counter> reserve(std::optional<Counter> counter, std::initializer_list<Counter> blockers);
    // Lowers the counter by 1 and answers its new value.
    std::int32_t release(Counter counter);

    // The identifier of the platform plug-in the manager added itself; empty when it added none.
    void setAddedPlatformPlugin(std::string identifier);
    // Hands it over and forgets it.
    std::string takeAddedPlatformPlugin();

private:
    static std::size_t index(Counter counter) { return static_cast<std::size_t>(counter); }

    mutable std::mutex _mutex;
    const TrackerManagerInternal* _owner;
    std::array<std::int32_t, 5> _counters{};
    std::string _addedPlatformPlugin;
};

}  // namespace ovrix::universal_sdk
