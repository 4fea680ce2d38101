/*
 * Implements the shared state's operations: each takes the one mutex for a few statements to read
 * or change the owner pointer, the withdrawing flag, the five counters or the added plug-in
 * identifier, and lets it go before returning. OwnerUse passes the call gate first and reads the
 * owner only once it is in, so a use that got in keeps the gate busy until it ends. ownerDestroyed
 * clears the owner and then closes the gate, so any use that starts after the owner is cleared
 * finds null.
 */
#include "sdk/tracking/manager/TrackerManagerState.h"

#include <utility>

namespace ovrix::universal_sdk {

TrackerManagerState::OwnerUse::OwnerUse(TrackerManagerState& state)
    : _pass(state._gate), _owner(_pass ? state.owner() : nullptr) {}

const TrackerManagerInternal* TrackerManagerState::owner() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _owner;
}

// The mutex is let go before close(): a use that has just passed the gate still needs it to read
// the owner, and holding it across the wait would leave that use blocked.
void TrackerManagerState::ownerDestroyed() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _owner = nullptr;
        // True only while close() waits, and set back to false once it returns.
        _withdrawing = true;
    }
    _gate.close();
    const std::lock_guard<std::mutex> lock(_mutex);
    _withdrawing = false;
}

bool TrackerManagerState::withdrawing() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _withdrawing;
}

std::int32_t TrackerManagerState::count(Counter counter) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _counters[index(counter)];
}

std::int32_t TrackerManagerState::trackers() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _counters[index(Counter::Image)] + _counters[index(Counter::Object)] + _counters[index(Counter::Instant)];
}

// Example: reserve(Instant, {Instant}) with the instant counter at 1 answers Instant and leaves it
// at 1; with the counter at 0 it raises it to 1 and answers nullopt.
std::optional<TrackerManagerState::Counter> TrackerManagerState::reserve(std::optional<Counter> counter,
                                                                         std::initializer_list<Counter> blockers) {
    const std::lock_guard<std::mutex> lock(_mutex);
    for (const Counter blocker : blockers) {
        if (_counters[index(blocker)] > 0) {
            return blocker;
        }
    }
    if (counter) {
        ++_counters[index(*counter)];
    }
    return std::nullopt;
}

std::int32_t TrackerManagerState::release(Counter counter) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Callers test the answer against 0 to learn that they released the last one of a kind.
    return --_counters[index(counter)];
}

void TrackerManagerState::setAddedPlatformPlugin(std::string identifier) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _addedPlatformPlugin = std::move(identifier);
}

std::string TrackerManagerState::takeAddedPlatformPlugin() {
    const std::lock_guard<std::mutex> lock(_mutex);
    // std::exchange leaves the field empty, so a second take answers an empty string.
    return std::exchange(_addedPlatformPlugin, {});
}

}  // namespace ovrix::universal_sdk
