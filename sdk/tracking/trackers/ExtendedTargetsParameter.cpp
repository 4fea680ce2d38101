/*
 * Keeps the extended-target set under one lock, tells each registered handler of a change before
 * the set is replaced, and mirrors whether the set is non-empty into an atomic flag that is read
 * without the lock.
 */
#include "sdk/tracking/trackers/ExtendedTargetsParameter.h"

#include <utility>

namespace ovrix::universal_sdk {

void ExtendedTargetsParameter::setExtendedTargets(std::set<std::string> targets) {
    const std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& entry : _extendedTargetsChangedHandlers) {
        if (entry.second) {
            // The old set is still in place here, so every handler sees the true previous value:
            // going from {a} to {}, each hears ({a}, {}).
            entry.second(_extendedTargets, targets);
        }
    }
    _extendedTargets = std::move(targets);
    _extendedTrackingActive.store(!_extendedTargets.empty());
}

std::set<std::string> ExtendedTargetsParameter::getExtendedTargets() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _extendedTargets;
}

void ExtendedTargetsParameter::addExtendedTargetsChangedHandler(unsigned long id,
                                                                ExtendedTargetsChangedHandler handler) {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto registered = _extendedTargetsChangedHandlers.emplace(id, std::move(handler)).first;
    if (registered->second) {
        registered->second(std::set<std::string>(), _extendedTargets);
    }
}

void ExtendedTargetsParameter::removeExtendedTargetsChangedHandler(unsigned long id) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _extendedTargetsChangedHandlers.erase(id);
}

}  // namespace ovrix::universal_sdk
