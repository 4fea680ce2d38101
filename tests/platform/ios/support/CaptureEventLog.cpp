/*
 * Keeps a mutex-guarded list of capture events that test doubles add from any dispatch queue,
 * stamping each with the label of the queue it arrived on. Each reader takes the lock and returns
 * a copy or a tally, so callers never hold references into the shared vector. add wakes every
 * waiter after appending, which lets waitFor block until enough events of a name have arrived.
 */
#include "tests/platform/ios/support/CaptureEventLog.h"

#include "platform/compat/dispatch/queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ovrix::test {

uint64_t lumaHash(const uint8_t* plane, std::size_t width, std::size_t height, std::size_t stride) {
    // The 64-bit FNV-1a offset basis; a plane of zero width or height returns it unchanged.
    uint64_t hash = 1469598103934665603ull;
    for (std::size_t y = 0; y < height; ++y) {
        // Rows advance by stride, so padding bytes past width never enter the hash.
        const uint8_t* row = plane + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            hash = (hash ^ row[x]) * 1099511628211ull;
        }
    }
    return hash;
}

void CaptureEventLog::add(CaptureEvent event) {
    event.queue = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(std::move(event));
    }
    // Notified after the lock is released so a woken waiter can take the mutex at once; notify_all
    // because several waiters may be watching different names.
    _added.notify_all();
}

std::vector<CaptureEvent> CaptureEventLog::events() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

std::vector<CaptureEvent> CaptureEventLog::named(const std::string& name) const {
    std::vector<CaptureEvent> found;
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy_if(_events.begin(), _events.end(), std::back_inserter(found),
                 [&](const CaptureEvent& event) { return event.name == name; });
    return found;
}

std::vector<std::string> CaptureEventLog::names() const {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const CaptureEvent& event : _events) {
        names.push_back(event.name);
    }
    return names;
}

std::size_t CaptureEventLog::count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(std::count_if(_events.begin(), _events.end(),
                                                  [&](const CaptureEvent& event) { return event.name == name; }));
}

void CaptureEventLog::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.clear();
}

bool CaptureEventLog::waitFor(const std::string& name, std::size_t times) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is checked under the lock before any wait and after each wakeup, so events
    // added before the call count, and times of zero returns true at once.
    return _added.wait_for(lock, std::chrono::seconds(10), [&] {
        return static_cast<std::size_t>(std::count_if(_events.begin(), _events.end(), [&](const CaptureEvent& event) {
                   return event.name == name;
               })) >= times;
    });
}

}  // namespace ovrix::test
