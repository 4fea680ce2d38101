#pragma once

#include <condition_variable>
#include <mutex>

namespace ovrix::test {

// A one-shot signal between threads: wait() returns once open() was called, before or after.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _open = true;
        }
        _changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _open; });
    }
    // The same, at most `limit`; whether the gate opened.
    template <typename Duration>
    bool waitFor(Duration limit) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, limit, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

}  // namespace ovrix::test
