/*
 * Each run loop keeps its sources, with the modes each was added in and a signalled flag.
 * signalSource() sets the flag and wakes the loop. runLoop() collects the signalled sources of its
 * mode into _due and calls perform() on them outside the mutex. The first thread shares one loop
 * that is never destroyed; each other thread gets its own loop on first use. _runDepth counts
 * nested runs, so stop() only has effect while a run is going on.
 */
#include "platform/compat/foundation/NSRunLoop.h"

#include <unistd.h>

#include <algorithm>

namespace {

thread_local std::shared_ptr<NSRunLoop> runLoopOfThisThread;

}  // namespace

std::shared_ptr<NSRunLoop> NSRunLoop::mainRunLoop() {
    static const std::shared_ptr<NSRunLoop>& loop = *new std::shared_ptr<NSRunLoop>(std::make_shared<NSRunLoop>());
    return loop;
}

std::shared_ptr<NSRunLoop> NSRunLoop::currentRunLoop() {
    // On Linux the process's first thread has a thread id equal to the process id.
    if (gettid() == getpid()) {
        return mainRunLoop();
    }
    if (!runLoopOfThisThread) {
        runLoopOfThisThread = std::make_shared<NSRunLoop>();
    }
    return runLoopOfThisThread;
}

bool NSRunLoop::runsIn(const Entry& entry, const NSRunLoopMode& mode) {
    return std::any_of(entry.modes.begin(), entry.modes.end(), [&](const NSRunLoopMode& added) {
        // A source added for the common modes also runs in the default mode.
        return added == mode || (added == NSRunLoopCommonModes && mode == NSDefaultRunLoopMode);
    });
}

void NSRunLoop::run() {
    runLoop(NSDefaultRunLoopMode, nullptr, false);
}

bool NSRunLoop::runMode(const NSRunLoopMode& mode, std::chrono::steady_clock::time_point limitDate) {
    return runLoop(mode, &limitDate, true);
}

// Returns whether at least one batch of sources performed. The loop ends on stop(), when it has no
// sources, at the limit, or after one batch when `once` is set.
bool NSRunLoop::runLoop(const NSRunLoopMode& mode, const std::chrono::steady_clock::time_point* limit, bool once) {
    std::unique_lock<std::mutex> lock(_mutex);
    ++_runDepth;
    bool passed = false;
    for (;;) {
        // The request is consumed, so it ends only the first run that sees it.
        if (_stopRequested) {
            _stopRequested = false;
            break;
        }
        if (_entries.empty()) {
            break;
        }
        // A signal is cleared only when it is taken in a mode the source runs in; otherwise it
        // waits for such a run.
        for (Entry& entry : _entries) {
            if (entry.signalled && runsIn(entry, mode)) {
                entry.signalled = false;
                _due.push_back(entry.source);
            }
        }
        if (_due.empty()) {
            if (limit == nullptr) {
                _changed.wait(lock);
            } else if (_changed.wait_until(lock, *limit) == std::cv_status::timeout) {
                break;
            }
            continue;
        }
        // Taken out, so that a source may run the loop again from inside perform().
        std::vector<std::shared_ptr<ovrix::compat::RunLoopSource>> due;
        due.swap(_due);
        lock.unlock();
        for (const auto& source : due) {
            source->perform();
        }
        due.clear();
        lock.lock();
        // The emptied vector is put back to reuse its capacity, unless a nested run has refilled
        // _due in the meantime.
        if (_due.empty()) {
            _due.swap(due);
        }
        passed = true;
        if (once) {
            break;
        }
    }
    --_runDepth;
    return passed;
}

void NSRunLoop::stop() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_runDepth > 0) {
        _stopRequested = true;
        _changed.notify_all();
    }
}

bool NSRunLoop::isRunning() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _runDepth > 0;
}

void NSRunLoop::addSource(const std::shared_ptr<ovrix::compat::RunLoopSource>& source, const NSRunLoopMode& mode) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = std::find_if(_entries.begin(), _entries.end(),
                              [&](const Entry& entry) { return entry.source == source; });
    if (found == _entries.end()) {
        _entries.push_back(Entry{source, {mode}, false});
    } else if (std::find(found->modes.begin(), found->modes.end(), mode) == found->modes.end()) {
        found->modes.push_back(mode);
    }
    _changed.notify_all();
}

void NSRunLoop::removeSource(const ovrix::compat::RunLoopSource* source, const NSRunLoopMode& mode) {
    std::shared_ptr<ovrix::compat::RunLoopSource> released;
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = std::find_if(_entries.begin(), _entries.end(),
                              [&](const Entry& entry) { return entry.source.get() == source; });
    if (found == _entries.end()) {
        return;
    }
    // The source stays registered until its last mode is removed.
    found->modes.erase(std::remove(found->modes.begin(), found->modes.end(), mode), found->modes.end());
    if (found->modes.empty()) {
        // Released after the lock: the source's destructor may come back to this loop.
        released = std::move(found->source);
        _entries.erase(found);
        _changed.notify_all();
    }
}

void NSRunLoop::signalSource(const ovrix::compat::RunLoopSource* source) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Entry& entry : _entries) {
        if (entry.source.get() == source) {
            entry.signalled = true;
            _changed.notify_all();
        }
    }
}
