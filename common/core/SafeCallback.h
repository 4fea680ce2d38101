#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace ovrix::common_code {

template <typename F>
class SafeCallbackData;

// A worker thread's handle on a callback whose owner (SafeCallbackData) may go away at any
// time. It holds weak references only, so a call reaches the function only while the owner is
// alive, has a function set and no other call (nor the owner's destructor) holds the owner's
// lock; in every other case the call is dropped: not queued, not retried, no error. Two calls
// that overlap in time therefore run the function once.
//
// Copies refer to the same owner. A handle refers to the function set at the moment it was
// made: handles made before set(), or before a later set(), call nothing.
//
// F is a callable wrapper such as std::function. An empty F set as the function is never
// called.
template <typename F>
class SafeCallback {
public:
    // A handle of no owner; it calls nothing.
    SafeCallback() = default;
    explicit SafeCallback(const SafeCallbackData<F>& owner) : _mutex(owner._mutex), _function(owner._function) {}

    // Runs the function with the arguments on the calling thread, or does nothing. An exception
    // of the function passes to the caller with the owner's lock released.
    template <typename... Args>
    void call(Args&&... args) const {
        const std::shared_ptr<std::mutex> mutex = _mutex.lock();
        if (!mutex) {
            return;
        }
        const std::unique_lock<std::mutex> lock(*mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        // Declared last, so released before the lock: once the owner's destructor has passed the
        // lock, no call still holds its function.
        const std::shared_ptr<F> function = _function.lock();
        if (!function || isEmpty(*function)) {
            return;
        }
        (*function)(std::forward<Args>(args)...);
    }

private:
    static bool isEmpty(const F& function) {
        if constexpr (std::is_constructible_v<bool, const F&>) {
            return !static_cast<bool>(function);
        } else {
            return false;
        }
    }

    std::weak_ptr<std::mutex> _mutex;
    std::weak_ptr<F> _function;
};

}  // namespace ovrix::common_code
