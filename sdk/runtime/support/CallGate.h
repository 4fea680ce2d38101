#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ovrix::universal_sdk {

// Lets callbacks that other objects keep (frame and event handlers installed on a platform
// interface or a plug-in module, completions handed to the platform) reach their owner only
// while it lives. The owner holds the gate by shared pointer, every callback keeps a copy and
// enters through a Pass. The owner's destructor calls close(): later calls are turned away,
// and close() returns once the calls admitted on other threads have left. A call running on
// the closing thread itself (the owner destroyed from inside one of its own callbacks) is not
// waited for.
//
// close() waits: it must not be called while holding a lock that an admitted call may need.
class CallGate {
public:
    class Pass {
    public:
        explicit Pass(CallGate& gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // False when the gate was closed: the call must not touch the owner.
        explicit operator bool() const { return _admitted; }

    private:
        friend class CallGate;

        CallGate& _gate;
        const std::thread::id _thread;
        bool _admitted = false;
        // The next admitted pass; the admitted passes form a list through the gate.
        Pass* _next = nullptr;
    };

    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // `function` behind the gate: a callable with the same arguments that calls it only when
    // admitted, and keeps the gate alive.
    template <typename Function>
    static auto guard(const std::shared_ptr<CallGate>& gate, Function function) {
        return [gate, function = std::move(function)](auto&&... args) {
            const Pass pass(*gate);
            if (pass) {
                function(std::forward<decltype(args)>(args)...);
            }
        };
    }

    void close();

private:
    bool admittedOnOtherThreads() const;

    std::mutex _mutex;
    std::condition_variable _left;
    // Guarded by _mutex.
    bool _closed = false;
    bool _closing = false;
    Pass* _admitted = nullptr;
};

}  // namespace ovrix::universal_sdk
