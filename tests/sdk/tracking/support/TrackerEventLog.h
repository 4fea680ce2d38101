#pragma once

// One log of short lines in order, written from whatever thread: what a tracker's observer
// hears and what its tracking module's handlers are asked, as the tracker tests record them.

#include "common/core/Error.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {

class TrackerEventLog {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    // The events so far, which the log then forgets.
    std::vector<std::string> take();
    size_t count(const std::string& event) const;
    // Blocks until `event` was logged `count` times; false when that does not happen in a minute.
    bool waitFor(const std::string& event, size_t count = 1);
    // The thread of the last event.
    std::thread::id lastThread() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events;
    std::thread::id _lastThread;
};

// "failed <code> <domain> '<message>'", with " over <code> <domain> '<message>'" for a cause.
std::string describeFailure(const ovrix::sdk::Error& error);

}  // namespace ovrix::universal_sdk::test
