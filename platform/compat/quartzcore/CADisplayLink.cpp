/*
 * Display links sit on a process-wide registry. addToRunLoop records a weak reference and adds the
 * link as a run-loop source. tickDisplayLinks walks the registry under its lock, prunes dead,
 * invalid or detached links, asks takeRefresh whether it is each link's turn, and signals that
 * link's run loops. Each loop later calls perform, which runs the callback outside every lock. The
 * registry lock also guards each link's _runLoops, skip counter and registered flag. An optional
 * thread calls tickDisplayLinks at 60 Hz.
 */
#include "platform/compat/quartzcore/CADisplayLink.h"

#include "platform/compat/quartzcore/CABase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace {

// The links on some run loop, and each link's run loops, share this lock; it comes before the
// run loops' own.
struct DisplayRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<CADisplayLink>> links;
};

DisplayRegistry& displayRegistry() {
    // The registry is allocated once and never destroyed, so it stays usable during static
    // destruction, such as while RealTimeRefresh's destructor stops a thread that may still be
    // ticking.
    static DisplayRegistry& registry = *new DisplayRegistry;
    return registry;
}

struct RealTimeRefresh {
    ~RealTimeRefresh() { stop(); }

    void start() {
        std::lock_guard<std::mutex> lock(mutex);
        // A running refresh makes start do nothing.
        if (thread.joinable()) {
            return;
        }
        stopping = false;
        thread = std::thread([this] { run(); });
    }

    void stop() {
        // The thread is taken out under the lock but joined after releasing it. run needs the
        // mutex to see stopping, so joining while holding it would deadlock.
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            ending.swap(thread);
        }
        changed.notify_all();
        if (ending.joinable()) {
            ending.join();
        }
    }

    void run() {
        // The interval is 1/60 s, about 16.7 ms.
        const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / CADisplayLink::kScreenFramesPerSecond));
        // Each deadline advances from the previous one rather than from now, so tick time does not
        // add drift. An overdue deadline makes wait_until return at once, which lets ticks catch
        // up.
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            next += interval;
            // The predicate is true only when stopping, so a wake for stop breaks out, and a
            // timeout falls through to tick.
            if (changed.wait_until(lock, next, [this] { return stopping; })) {
                break;
            }
            // The mutex is released during the tick so stop() can set the flag without waiting for
            // it.
            lock.unlock();
            ovrix::compat::tickDisplayLinks(CACurrentMediaTime());
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::thread thread;
};

RealTimeRefresh& realTimeRefresh() {
    static RealTimeRefresh refresh;
    return refresh;
}

}  // namespace

// Links are always owned by a shared_ptr, which shared_from_this and weak_from_this rely on. The
// private Made tag keeps outside code from calling the constructor.
std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Action action) {
    return std::make_shared<CADisplayLink>(Made{}, std::move(action));
}

// An empty action is stored as null, and perform then does nothing.
CADisplayLink::CADisplayLink(Made, Action action)
    : _action(action ? std::make_shared<const Action>(std::move(action)) : nullptr) {}

void CADisplayLink::addToRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode) {
    if (!runLoop) {
        return;
    }
    DisplayRegistry& registry = displayRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // An invalidated link is never added to a loop again.
    if (!_valid) {
        return;
    }
    const auto same = [&](const std::pair<std::weak_ptr<NSRunLoop>, NSRunLoopMode>& entry) {
        return entry.first.lock() == runLoop && entry.second == mode;
    };
    // A (loop, mode) pair is recorded at most once.
    if (std::none_of(_runLoops.begin(), _runLoops.end(), same)) {
        _runLoops.emplace_back(runLoop, mode);
    }
    // The flag keeps the registry free of duplicate entries. tickDisplayLinks clears it when
    // pruning, so a later add registers the link again.
    if (!_registered) {
        _registered = true;
        registry.links.push_back(weak_from_this());
    }
    // This is called with the registry lock held, which must come before the run loop's own lock.
    runLoop->addSource(shared_from_this(), mode);
}

void CADisplayLink::removeFromRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode) {
    if (!runLoop) {
        return;
    }
    DisplayRegistry& registry = displayRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A link with no loops left stays in the registry until the next tick prunes it.
    _runLoops.erase(std::remove_if(_runLoops.begin(), _runLoops.end(),
                                   [&](const auto& entry) {
                                       return entry.first.lock() == runLoop && entry.second == mode;
                                   }),
                    _runLoops.end());
    runLoop->removeSource(this, mode);
}

void CADisplayLink::invalidate() {
    // Kept alive until the run loops have let go of it.
    const std::shared_ptr<CADisplayLink> self = shared_from_this();
    std::vector<std::pair<std::weak_ptr<NSRunLoop>, NSRunLoopMode>> runLoops;
    {
        DisplayRegistry& registry = displayRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The flag is cleared under the registry lock, so a tick already in progress finishes
        // first and later ticks never signal this link.
        _valid = false;
        runLoops.swap(_runLoops);
        for (const auto& entry : runLoops) {
            if (std::shared_ptr<NSRunLoop> runLoop = entry.first.lock()) {
                runLoop->removeSource(this, entry.second);
            }
        }
    }
    // The lock is declared after the local, so it is released first. The callback is then
    // destroyed outside _actionMutex. A perform already running keeps its own copy alive until it
    // returns.
    std::shared_ptr<const Action> released;
    std::lock_guard<std::mutex> lock(_actionMutex);
    released.swap(_action);
}

bool CADisplayLink::takeRefresh(double time) {
    if (!_valid || _paused || _runLoops.empty()) {
        return false;
    }
    // Paused or detached links return earlier, so their skip count is not used up.
    if (_refreshesToSkip > 0) {
        --_refreshesToSkip;
        return false;
    }
    const NSInteger preferred = _preferredFramesPerSecond;
    // Some worked values: 30 fps gives lround(2) = 2, which fires, skips one, then fires again. 24
    // fps gives lround(2.5) = 3. Above 120 fps the quotient rounds to 0, and max lifts it to 1.
    const long interval =
        preferred <= 0 ? 1
                       : std::max(1L, std::lround(static_cast<double>(kScreenFramesPerSecond) / static_cast<double>(preferred)));
    _refreshesToSkip = static_cast<int>(interval - 1);
    _timestamp = time;
    // duration is always the screen's interval, not the link's firing interval.
    _duration = 1.0 / kScreenFramesPerSecond;
    return true;
}

void CADisplayLink::perform() {
    // A signal delivered after invalidate is ignored.
    if (!_valid) {
        return;
    }
    std::shared_ptr<const Action> action;
    {
        std::lock_guard<std::mutex> lock(_actionMutex);
        // The action is copied out under the mutex and called without it, so the callback can call
        // invalidate(), which takes the same mutex.
        action = _action;
    }
    if (action) {
        (*action)(shared_from_this());
    }
}

namespace ovrix::compat {

// The whole tick holds the registry lock, so add, remove and invalidate wait for it. Callbacks run
// later on the loops, not here.
std::size_t tickDisplayLinks(double time) {
    DisplayRegistry& registry = displayRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::size_t fired = 0;
    std::size_t kept = 0;
    // Compaction happens in place. For example, [A, dead, B] becomes [A, B], and the resize cuts
    // off the rest.
    for (std::size_t i = 0; i < registry.links.size(); ++i) {
        std::shared_ptr<CADisplayLink> link = registry.links[i].lock();
        if (!link || !link->_valid || link->_runLoops.empty()) {
            if (link) {
                // Clearing the flag lets a later addToRunLoop register the link again.
                link->_registered = false;
            }
            continue;  // dropped from the list
        }
        // A live link is kept whether or not it fires on this refresh.
        registry.links[kept++] = registry.links[i];
        if (!link->takeRefresh(time)) {
            continue;
        }
        ++fired;
        for (const auto& entry : link->_runLoops) {
            if (std::shared_ptr<NSRunLoop> runLoop = entry.first.lock()) {
                // Each recorded loop entry is signalled.
                runLoop->signalSource(link.get());
            }
        }
    }
    registry.links.resize(kept);
    return fired;
}

// start while running and stop while stopped both do nothing.
void setRealTimeDisplayLinks(bool on) {
    if (on) {
        realTimeRefresh().start();
    } else {
        realTimeRefresh().stop();
    }
}

}  // namespace ovrix::compat
