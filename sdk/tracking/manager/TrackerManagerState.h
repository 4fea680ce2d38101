#pragma once

#include "sdk/runtime/support/CallGate.h"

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
// A deleter reaches the manager through an OwnerUse for the whole of its work: the manager's
// destruction (ownerDestroyed) lets no new use in and waits for the uses on other threads to
// end, so a release running on the resource loader's or the update thread never goes on in a
// manager, or an SDK object, that has gone meanwhile.
//
// Threads: every field is guarded by one mutex, held for a few statements and never while
// calling out; the uses pass a call gate, which ownerDestroyed closes.
class TrackerManagerState {
public:
    enum class Counter : std::size_t { Image, Object, Instant, PlatformAssistedInstant, ARBridge };

    // The manager for the length of one deleter's work.
    class OwnerUse {
    public:
        explicit OwnerUse(TrackerManagerState& state);
        OwnerUse(const OwnerUse&) = delete;
        OwnerUse& operator=(const OwnerUse&) = delete;

        // The manager, or null once it has begun to go (and with it its SDK object).
        const TrackerManagerInternal* owner() const { return _owner; }

    private:
        const CallGate::Pass _pass;
        const TrackerManagerInternal* const _owner;
    };

    explicit TrackerManagerState(const TrackerManagerInternal& owner) : _owner(&owner) {}
    TrackerManagerState(const TrackerManagerState&) = delete;
    TrackerManagerState& operator=(const TrackerManagerState&) = delete;

    // Called by the manager's destructor: from now on uses find no manager; returns once the
    // uses that run on other threads have ended.
    void ownerDestroyed();
    // Whether ownerDestroyed is waiting for such uses now.
    bool withdrawing() const;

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

    const TrackerManagerInternal* owner() const;

    CallGate _gate;
    mutable std::mutex _mutex;
    const TrackerManagerInternal* _owner;
    bool _withdrawing = false;
    std::array<std::int32_t, 5> _counters{};
    std::string _addedPlatformPlugin;
};

}  // namespace ovrix::universal_sdk
