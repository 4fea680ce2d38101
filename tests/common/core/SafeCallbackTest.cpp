/*
 * Tests callbacks that can outlive their owner. A SafeCallbackData holds a function set by its
 * owner, and SafeCallback handles made from it call that function on the caller's thread. A handle
 * reaches only the function that was set when the handle was made. A call that starts while
 * another call is running is dropped rather than queued. The owner's destructor waits for a
 * running call; after that, calls through the handle do nothing.
 */
#include "common/core/SafeCallbackData.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::common_code {
namespace {

using test::Gate;
using test::runOnOwnThread;
using Callback = std::function<void(int, const std::string&)>;

TEST(SafeCallback, CallsTheOwnersFunctionWithTheArgumentsOnTheCallingThread) {
    SafeCallbackData<Callback> owner;
    std::vector<std::string> heard;
    std::thread::id caller;
    owner.set([&](int code, const std::string& message) {
        heard.push_back(std::to_string(code) + " " + message);
        caller = std::this_thread::get_id();
    });
    const SafeCallback<Callback> handle(owner);
    // A copy of a handle reaches the same function, here from another thread.
    const SafeCallback<Callback> copy = handle;
    handle.call(1002, "first");
    std::thread([&] { copy.call(1006, "second"); }).join();
    EXPECT_EQ(heard, (std::vector<std::string>{"1002 first", "1006 second"}));
    // caller holds the thread id of the last call, which was made on the spawned thread.
    EXPECT_NE(caller, std::this_thread::get_id());
}

TEST(SafeCallback, HandlesThatCannotReachAFunctionCallNothing) {
    int calls = 0;
    const Callback counting = [&](int, const std::string&) { ++calls; };
    struct Case {
        const char* what;
        // Each case builds a handle against the owner it is given; one case destroys that owner.
        std::function<SafeCallback<Callback>(std::unique_ptr<SafeCallbackData<Callback>>&)> make;
    };
    const std::vector<Case> cases = {
        {"a handle of no owner", [](auto&) { return SafeCallback<Callback>(); }},
        {"an owner whose function was never set", [](auto& owner) { return SafeCallback<Callback>(*owner); }},
        {"a handle made before set",
         [&](auto& owner) {
             // A handle taken before set does not pick up the function set afterwards.
             const SafeCallback<Callback> early(*owner);
             owner->set(counting);
             return early;
         }},
        {"a handle made before the function was replaced",
         [&](auto& owner) {
             owner->set(counting);
             const SafeCallback<Callback> early(*owner);
             // Setting the function again, even to the same function, leaves handles made earlier
             // unable to reach it.
             owner->set(counting);
             return early;
         }},
        {"an empty function",
         [](auto& owner) {
             // Setting an empty std::function leaves the handle nothing to call, and the call must
             // not throw std::bad_function_call.
             owner->set(Callback());
             return SafeCallback<Callback>(*owner);
         }},
        {"an owner that is gone",
         [&](auto& owner) {
             owner->set(counting);
             const SafeCallback<Callback> handle(*owner);
             owner.reset();
             return handle;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh owner, so one case's set or reset cannot reach the next.
        auto owner = std::make_unique<SafeCallbackData<Callback>>();
        const SafeCallback<Callback> handle = c.make(owner);
        EXPECT_NO_THROW(handle.call(1, "dropped"));
        // calls stays 0 across all six cases, because none of them reaches counting.
        EXPECT_EQ(calls, 0);
    }
}

TEST(SafeCallback, AFunctionThatThrowsLeavesTheOwnerCallable) {
    SafeCallbackData<Callback> owner;
    int calls = 0;
    owner.set([&](int code, const std::string&) {
        ++calls;
        if (code < 0) {
            throw std::runtime_error("refused");
        }
    });
    const SafeCallback<Callback> handle(owner);
    // The exception passes out of call to the caller, and the owner still accepts the next call.
    EXPECT_THROW(handle.call(-1, ""), std::runtime_error);
    handle.call(1, "");
    EXPECT_EQ(calls, 2);
}

// A function that blocks until released, and says when it has started and returned.
struct BlockingCall {
    Gate started, release;
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};

    Callback function() {
        return [this](int, const std::string&) {
            // Only the first call blocks. It opens started so the test knows it is running, then
            // waits on release. Later calls go straight through.
            if (++calls == 1) {
                started.open();
                release.wait();
            }
            // returned is set only after the wait, so reading it shows whether the first call has
            // finished.
            returned = true;
        };
    }
};

TEST(SafeCallback, ACallThatOverlapsARunningCallIsDroppedAndLaterCallsRun) {
    runOnOwnThread([] {
        SafeCallbackData<Callback> owner;
        BlockingCall blocking;
        owner.set(blocking.function());
        const SafeCallback<Callback> handle(owner);
        std::thread first([&] { handle.call(1, "first"); });
        blocking.started.wait();
        // This call is made and joined while the first call is blocked, so it overlaps that call
        // and is dropped, leaving the count at 1.
        std::thread([&] { handle.call(2, "overlapping"); }).join();
        EXPECT_EQ(blocking.calls, 1);
        blocking.release.open();
        first.join();
        // Once the first call has returned, calls run again.
        handle.call(3, "after");
        EXPECT_EQ(blocking.calls, 2);
    });
}

TEST(SafeCallback, TheOwnersDestructorReturnsOnlyAfterARunningCallHasReturned) {
    runOnOwnThread([] {
        auto owner = std::make_unique<SafeCallbackData<Callback>>();
        BlockingCall blocking;
        owner->set(blocking.function());
        const SafeCallback<Callback> handle(*owner);
        std::thread caller([&] { handle.call(1, "running"); });
        blocking.started.wait();

        std::atomic<bool> destroyed{false};
        bool callHadReturned = false;
        std::thread destroyer([&] {
            owner.reset();
            // Read just after the destructor returns; true shows the destructor waited for the
            // running call.
            callHadReturned = blocking.returned;
            destroyed = true;
        });
        // The destructor may not pass the running call; give it time to try.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(destroyed);
        // A call while the destructor waits is dropped.
        handle.call(2, "while destroying");
        blocking.release.open();
        destroyer.join();
        caller.join();
        EXPECT_TRUE(callHadReturned);
        // The call made during destruction never entered the function, so the count stays 1.
        EXPECT_EQ(blocking.calls, 1);
        handle.call(3, "after");
        // After destruction the handle calls nothing.
        EXPECT_EQ(blocking.calls, 1);
    });
}

TEST(SafeCallback, NoCallReachesWhatTheFunctionUsesOnceTheOwnerIsDestroyed) {
    // Threads call without pause while the owner goes; the state the function writes is freed at
    // once after the destructor returns, so a late call would touch freed memory.
    runOnOwnThread([] {
        // Twenty rounds vary where the destructor lands among the callers' calls.
        for (int round = 0; round < 20; ++round) {
            auto state = std::make_unique<std::vector<int>>();
            auto owner = std::make_unique<SafeCallbackData<Callback>>();
            std::vector<int>* written = state.get();
            owner->set([written](int code, const std::string&) { written->push_back(code); });
            const SafeCallback<Callback> handle(*owner);
            std::atomic<bool> stop{false};
            std::vector<std::thread> callers;
            for (int t = 0; t < 4; ++t) {
                callers.emplace_back([&, t] {
                    while (!stop) {
                        handle.call(t, "");
                    }
                });
            }
            // Gives the four callers time to start calling before the owner goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            owner.reset();
            // state is freed only after the destructor returns, which is exactly the moment after
            // which no call may run.
            state.reset();
            // stop is set after both resets, so the callers keep calling through the whole
            // destruction.
            stop = true;
            for (std::thread& caller : callers) {
                caller.join();
            }
        }
    });
}

}  // namespace
}  // namespace ovrix::common_code
