#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::common_code {

// The observers a delivery calls, walked without holding a lock during the calls, so that
// deliveries from several threads run side by side. A service whose observers take locks of
// their own uses it: two producers (the platform on its thread, an input plug-in on the update
// thread while the plug-in manager holds its lock) then never wait for each other inside an
// observer, which would deadlock when each holds what the other's observer needs.
//
// Observers are called in order of addition, each listed once. One added during a walk is
// first called by the next walk. A walk may also be limited to the observers that were listed
// at an earlier moment (mark()), so that an announcement made then reaches exactly those of
// them that are still listed. remove() returns once no other thread is inside a call to
// the observer, and no walk calls it afterwards; on the removing thread a walk skips it from
// then on, so an observer may remove itself or another from inside a call.
//
// remove() waits: an observer that is being removed must not, in a call running on another
// thread, wait for the removing thread.
template <typename Observer>
class ConcurrentObserverList {
public:
    ConcurrentObserverList() = default;
    ConcurrentObserverList(const ConcurrentObserverList&) = delete;
    ConcurrentObserverList& operator=(const ConcurrentObserverList&) = delete;

    // False, and nothing happens, for an observer already listed.
    bool add(Observer& observer) {
        std::lock_guard<std::mutex> guard(_mutex);
        if (find(&observer) != _observers.end()) {
            return false;
        }
        _observers.push_back(Entry{&observer, _additions++});
        return true;
    }

    void remove(Observer& observer) {
        std::unique_lock<std::mutex> lock(_mutex);
        const auto found = find(&observer);
        if (found == _observers.end()) {
            return;
        }
        if (_walks != nullptr) {
            // Walks index the list: leave a hole, closed when the last walk ends.
            found->observer = nullptr;
            _hasHoles = true;
        } else {
            _observers.erase(found);
        }
        const std::thread::id self = std::this_thread::get_id();
        ++_waitingRemovals;
        _callEnded.wait(lock, [&] { return !isCalledElsewhere(&observer, self); });
        --_waitingRemovals;
    }

    // Stands for the observers listed now.
    unsigned long mark() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _additions;
    }

    // Calls `call(Observer&)` for every observer, in order, on the calling thread.
    template <typename Call>
    void forEach(Call&& call) {
        visit<false>(0, std::forward<Call>(call));
    }

    // The same for the observers that were listed at `mark` and still are.
    template <typename Call>
    void forEachListedAt(unsigned long mark, Call&& call) {
        visit<true>(mark, std::forward<Call>(call));
    }

private:
    struct Entry {
        // Null for a hole.
        Observer* observer;
        // How many observers were added before this one.
        unsigned long addition;
    };

    template <bool SinceMark, typename Call>
    void visit(unsigned long mark, Call&& call) {
        std::unique_lock<std::mutex> lock(_mutex);
        Walk walk;
        const Registration registration(*this, walk, lock);
        const size_t end = _observers.size();
        for (size_t i = 0; i < end; ++i) {
            Observer* observer = _observers[i].observer;
            if (observer == nullptr) {
                continue;
            }
            if constexpr (SinceMark) {
                if (_observers[i].addition >= mark) {
                    continue;
                }
            }
            walk.calling = observer;
            lock.unlock();
            call(*observer);
            lock.lock();
            walk.calling = nullptr;
            if (_waitingRemovals > 0) {
                _callEnded.notify_all();
            }
        }
    }

    struct Walk {
        const std::thread::id thread = std::this_thread::get_id();
        // The observer being called, or null between calls.
        Observer* calling = nullptr;
        Walk* next = nullptr;
    };

    // Lists a walk for its duration; ends it also when a call throws.
    class Registration {
    public:
        Registration(ConcurrentObserverList& list, Walk& walk, std::unique_lock<std::mutex>& lock)
            : _list(list), _walk(walk), _lock(lock) {
            _walk.next = _list._walks;
            _list._walks = &_walk;
        }
        ~Registration() {
            if (!_lock.owns_lock()) {
                _lock.lock();
            }
            _walk.calling = nullptr;
            for (Walk** link = &_list._walks; *link != nullptr; link = &(*link)->next) {
                if (*link == &_walk) {
                    *link = _walk.next;
                    break;
                }
            }
            if (_list._walks == nullptr && _list._hasHoles) {
                auto& observers = _list._observers;
                observers.erase(std::remove_if(observers.begin(), observers.end(),
                                               [](const Entry& entry) { return entry.observer == nullptr; }),
                                observers.end());
                _list._hasHoles = false;
            }
            if (_list._waitingRemovals > 0) {
                _list._callEnded.notify_all();
            }
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        ConcurrentObserverList& _list;
        Walk& _walk;
        std::unique_lock<std::mutex>& _lock;
    };

    typename std::vector<Entry>::iterator find(const Observer* observer) {
        return std::find_if(_observers.begin(), _observers.end(),
                            [observer](const Entry& entry) { return entry.observer == observer; });
    }

    bool isCalledElsewhere(const Observer* observer, std::thread::id self) const {
        for (const Walk* walk = _walks; walk != nullptr; walk = walk->next) {
            if (walk->calling == observer && walk->thread != self) {
                return true;
            }
        }
        return false;
    }

    mutable std::mutex _mutex;
    std::condition_variable _callEnded;
    // Guarded by _mutex: the observers, the count of additions, the running walks and the
    // removals waiting for a call to end.
    std::vector<Entry> _observers;
    unsigned long _additions = 0;
    Walk* _walks = nullptr;
    bool _hasHoles = false;
    unsigned _waitingRemovals = 0;
};

}  // namespace ovrix::common_code
