/*
 * Tests CallGate, a shared gate whose guard wraps a callable so that calls run only while the gate
 * is open. The tests expect close to block until a call already admitted on another thread has
 * finished. They also expect a close made from inside a call on the same thread to return without
 * waiting for that call.
 */
#include "sdk/runtime/support/CallGate.h"

#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

TEST(CallGateTest, GuardedCallsRunUntilTheGateIsClosed) {
    auto gate = std::make_shared<CallGate>();
    std::vector<int> seen;
    std::function<void(int)> handler = CallGate::guard(gate, [&seen](int value) { seen.push_back(value); });

    handler(1);
    gate->close();
    // After close, the wrapped lambda is skipped, so 2 never reaches seen.
    handler(2);
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST(CallGateTest, CloseWaitsForACallAdmittedOnAnotherThread) {
    auto gate = std::make_shared<CallGate>();
    std::mutex mutex;
    std::vector<std::string> events;
    const auto record = [&](const std::string& event) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(event);
    };
    test::Gate inside;
    test::Gate closing;
    std::function<void()> handler = CallGate::guard(gate, [&] {
        inside.open();
        closing.wait();
        // Give a close that does not wait the time to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        record("call ends");
    });

    test::runOnOwnThread([&] {
        std::thread call([&handler] { handler(); });
        inside.wait();
        closing.open();
        // If close returned without waiting for the running call, "closed" would be recorded
        // during the 50 ms sleep, ahead of "call ends".
        gate->close();
        record("closed");
        call.join();
    });
    EXPECT_EQ(events, (std::vector<std::string>{"call ends", "closed"}));
}

TEST(CallGateTest, ClosingFromInsideACallOnTheSameThreadDoesNotWaitForItself) {
    auto gate = std::make_shared<CallGate>();
    int calls = 0;
    std::function<void()> handler = CallGate::guard(gate, [&] {
        ++calls;
        gate->close();
    });
    // The call closes the gate from inside itself; if close waited for its own call here, the test
    // would hang.
    test::runOnOwnThread([&handler] { handler(); });
    // The gate is closed now, so this call is skipped and calls stays at 1.
    handler();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ovrix::universal_sdk
