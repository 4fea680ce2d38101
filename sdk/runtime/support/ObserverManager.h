#pragma once

#include "sdk/runtime/support/DeferredRelease.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

namespace ovrix::common_code {

// The observer list that a notifier derives from: observers in order of addition, each held
// once, guarded by a recursive mutex so that a callback may call back into the notifier on
// the same thread. Owners override the hooks around additions and removals.
//
// A callback may add or remove observers of the list it is notified from: an observer
// removed before its turn is not called, one added during a notification is first called by
// the next one, and every other observer is called exactly once.
template <typename Observer>
class ObserverManager {
public:
    ObserverManager() = default;
    // Observers are not told.
    virtual ~ObserverManager() = default;
    ObserverManager(const ObserverManager&) = delete;
    ObserverManager& operator=(const ObserverManager&) = delete;

    // doAddObserver always runs; an observer already in the list is not added again and
    // didAddObserver is not called for it.
    void addObserver(Observer& observer) {
        std::lock_guard<std::recursive_mutex> guard(_observerMutex);
        doAddObserver(observer);
        if (find(observer) != _observers.end()) {
            return;
        }
        _observers.push_back(&observer);
        didAddObserver(observer);
    }

    // doRemoveObserver always runs; didRemoveObserver only when the observer was listed.
    void removeObserver(Observer& observer) {
        std::lock_guard<std::recursive_mutex> guard(_observerMutex);
        doRemoveObserver(observer);
        const auto found = find(observer);
        if (found == _observers.end()) {
            return;
        }
        if (_iterationDepth > 0) {
            // A notification is walking the list: leave a hole, closed once the walk ends.
            *found = nullptr;
            _hasHoles = true;
        } else {
            _observers.erase(found);
        }
        didRemoveObserver(observer);
    }

    // Calls `call(Observer*)` for every observer, in list order, on the calling thread. What an
    // observer releases meanwhile (itself, as an app's tracker may) goes once the list's lock
    // is let go.
    template <typename Call>
    void iterateObservers(Call&& call) {
        const ovrix::universal_sdk::DeferredRelease::Scope releases;
        std::lock_guard<std::recursive_mutex> guard(_observerMutex);
        IterationScope scope(*this);
        const size_t end = _observers.size();
        for (size_t i = 0; i < end; ++i) {
            Observer* observer = _observers[i];
            if (observer != nullptr) {
                call(observer);
            }
        }
    }

protected:
    virtual void doAddObserver(Observer& /*observer*/) {}
    virtual void didAddObserver(Observer& /*observer*/) {}
    virtual void doRemoveObserver(Observer& /*observer*/) {}
    virtual void didRemoveObserver(Observer& /*observer*/) {}

    // The list's lock, for owners whose own state must be guarded together with the list.
    std::recursive_mutex& getObserverMutex() const { return _observerMutex; }

private:
    class IterationScope {
    public:
        explicit IterationScope(ObserverManager& list) : _list(list) { ++_list._iterationDepth; }
        ~IterationScope() {
            if (--_list._iterationDepth == 0 && _list._hasHoles) {
                auto& observers = _list._observers;
                observers.erase(std::remove(observers.begin(), observers.end(), nullptr), observers.end());
                _list._hasHoles = false;
            }
        }
        IterationScope(const IterationScope&) = delete;
        IterationScope& operator=(const IterationScope&) = delete;

    private:
        ObserverManager& _list;
    };

    typename std::vector<Observer*>::iterator find(Observer& observer) {
        return std::find(_observers.begin(), _observers.end(), &observer);
    }

    mutable std::recursive_mutex _observerMutex;
    // Guarded by _observerMutex.
    std::vector<Observer*> _observers;
    unsigned _iterationDepth = 0;
    bool _hasHoles = false;
};

}  // namespace ovrix::common_code
