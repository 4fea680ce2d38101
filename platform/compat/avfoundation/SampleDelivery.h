#pragma once

// One sample on its way to a video data output's delegate, for a caller that waits until the
// delegate has handled it (the capture rig's manual delivery). It lives on the waiting caller's
// stack; the output finishes it once, on the delegate's queue.

#include <condition_variable>
#include <mutex>

namespace ovrix::compat {

class SampleDelivery {
public:
    // `delivered`: the delegate received the sample and returned.
    void finish(bool delivered) {
        std::lock_guard<std::mutex> lock(_mutex);
        _delivered = delivered;
        _finished = true;
        // Under the lock: the waiter may destroy this object as soon as it sees _finished.
        _changed.notify_all();
    }

    bool wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _finished; });
        return _delivered;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _finished = false;
    bool _delivered = false;
};

}  // namespace ovrix::compat
