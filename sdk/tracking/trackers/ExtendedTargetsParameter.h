#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ovrix::universal_sdk {

// Which targets of a tracker the app wants kept under extended tracking, and who hears of a
// change: the tracking module registers a handler under an id of its choice and hands each new
// set to the engine. The image and object trackers' parameters share it.
//
// Any thread. One lock guards the set and the handlers; the handlers run under it, in ascending
// id, and must not call back into the same parameter object.
class ExtendedTargetsParameter {
public:
    using ExtendedTargetsChangedHandler =
        std::function<void(const std::set<std::string>& previous, const std::set<std::string>& current)>;

    ExtendedTargetsParameter() = default;
    virtual ~ExtendedTargetsParameter() = default;
    ExtendedTargetsParameter(const ExtendedTargetsParameter&) = delete;
    ExtendedTargetsParameter& operator=(const ExtendedTargetsParameter&) = delete;

    // Every handler hears (the current set, `targets`) first; then `targets` replaces the set.
    void setExtendedTargets(std::set<std::string> targets);
    std::set<std::string> getExtendedTargets() const;
    // Whether the set is non-empty.
    bool isExtendedTrackingActive() const { return _extendedTrackingActive.load(); }

    // An id already in use keeps its handler and drops `handler`. Either way the handler under
    // `id` then hears (an empty set, the current set) once, so it starts from the current set.
    void addExtendedTargetsChangedHandler(unsigned long id, ExtendedTargetsChangedHandler handler);
    // Erases the handler under `id`, if there is one.
    void removeExtendedTargetsChangedHandler(unsigned long id);

private:
    std::atomic<bool> _extendedTrackingActive{false};
    mutable std::mutex _mutex;
    // Guarded by _mutex.
    std::set<std::string> _extendedTargets;
    std::map<unsigned long, ExtendedTargetsChangedHandler> _extendedTargetsChangedHandlers;
};

}  // namespace ovrix::universal_sdk
