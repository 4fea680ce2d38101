#pragma once

// Sending a message to an object that may be gone, as Objective-C does: a message to nil does
// nothing and answers zero (0, NO, nil, an empty value). Delegates and owners are held weakly;
// every message to them goes through here.
//
//   ovrix::compat::message(_delegate, [&](OXVideoCameraDelegate& d) { d.videoCameraDidStart(this); });
//   bool ready = ovrix::compat::message(_configuration, [](Configuration& c) { return c.isReady(); });

#include <memory>
#include <type_traits>
#include <utility>

namespace ovrix::compat {

// Calls `send(T&)` with the object while it lives, keeping it alive for the call; otherwise
// returns a value-initialised result.
template <typename T, typename Send>
auto message(const std::weak_ptr<T>& target, Send&& send) -> std::invoke_result_t<Send, T&> {
    using Result = std::invoke_result_t<Send, T&>;
    if (std::shared_ptr<T> object = target.lock()) {
        return std::forward<Send>(send)(*object);
    }
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

// The same for an object held strongly, which may be nil (empty).
template <typename T, typename Send>
auto message(const std::shared_ptr<T>& target, Send&& send) -> std::invoke_result_t<Send, T&> {
    using Result = std::invoke_result_t<Send, T&>;
    if (target) {
        return std::forward<Send>(send)(*target);
    }
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

}  // namespace ovrix::compat
