#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace ovrix::universal_sdk {

// A callable that one thread may replace while another calls it: a call runs the callable
// that was installed when it began, which stays alive until the call returns. Calling takes
// a reference, not a copy, so it allocates nothing.
template <typename... Args>
class SharedHandler {
public:
    using Function = std::function<void(Args...)>;

    void set(Function function) {
        auto replacement = function ? std::make_shared<const Function>(std::move(function)) : nullptr;
        std::shared_ptr<const Function> previous;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            previous = std::move(_function);
            _function = std::move(replacement);
        }
    }

    // Whether a callable was installed (and called).
    template <typename... CallArgs>
    bool call(CallArgs&&... args) const {
        std::shared_ptr<const Function> function;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            function = _function;
        }
        if (!function) {
            return false;
        }
        (*function)(std::forward<CallArgs>(args)...);
        return true;
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const Function> _function;
};

}  // namespace ovrix::universal_sdk
