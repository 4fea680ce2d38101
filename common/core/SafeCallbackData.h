#pragma once

#include "common/core/SafeCallback.h"

#include <memory>
#include <mutex>
#include <utility>

namespace ovrix::common_code {

// The owner's side of a safe callback: it owns the function and the lock that SafeCallback
// handles reach through weak references. When the destructor returns, a call that was running
// has returned and the function never runs again.
//
// set() takes no lock: set the function first, then make the handles and give them to other
// threads. A function must not destroy its own owner (the destructor would wait for the very
// call it runs in).
template <typename F>
class SafeCallbackData {
public:
    SafeCallbackData() : _mutex(std::make_shared<std::mutex>()) {}
    ~SafeCallbackData() {
        if (_function) {
            // Later calls find no function; a call already past that point holds the lock.
            _function.reset();
            const std::lock_guard<std::mutex> waitForRunningCall(*_mutex);
        }
    }
    SafeCallbackData(const SafeCallbackData&) = delete;
    SafeCallbackData& operator=(const SafeCallbackData&) = delete;

    // Replaces the function. A running call keeps the previous one until it returns; handles
    // made before this call no longer call anything once it is gone.
    void set(F function) { _function = std::make_shared<F>(std::move(function)); }

private:
    friend class SafeCallback<F>;

    std::shared_ptr<std::mutex> _mutex;
    std::shared_ptr<F> _function;
};

}  // namespace ovrix::common_code
