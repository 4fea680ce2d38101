/*
 * Checks that withdraw, called on another thread while deliver is running that registration's
 * answer, returns only after the answer has finished. A promise signals that the answer has
 * started. Atomics hold the answer in a spin until the test releases it, and they record whether
 * it had finished by the time withdraw returned.
 */
#include "sdk/tracking/modules/PendingCompletions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace ovrix::universal_sdk {
namespace {

TEST(PendingCompletions, WithdrawFromAnotherThreadWaitsForTheRunningAnswer) {
    PendingCompletions completions;
    const auto registration = completions.enroll();
    std::promise<void> started;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    completions.record(registration, [&] {
        started.set_value();
        while (!release.load()) {
            std::this_thread::yield();
        }
        finished.store(true);
    });

    std::thread updateThread([&] { completions.deliver(); });
    // Block until the answer is running, so the withdrawal below overlaps it.
    started.get_future().wait();
    bool finishedWhenWithdrawn = false;
    std::thread appThread([&] {
        completions.withdraw(registration);
        finishedWhenWithdrawn = finished.load();
    });
    // Release the answer only once the withdrawal has begun, so a withdraw that did not wait
    // would return while the answer still runs.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // isEnrolled turning false shows that withdraw has begun. The 30-second limit keeps a broken
    // queue from hanging the test.
    while (completions.isEnrolled(registration) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    // The pause gives a withdraw that did not wait enough time to return before the answer is
    // released, so that case fails reliably.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
    appThread.join();
    updateThread.join();
    EXPECT_TRUE(finishedWhenWithdrawn) << "the tracker may go once withdraw returns";
}

}  // namespace
}  // namespace ovrix::universal_sdk
