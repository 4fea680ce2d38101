#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace ovrix::test {

// Runs `work` on a thread of its own and waits for it, at most `limit`. A deadlock cannot be
// recovered from (the stuck thread holds the test's objects), so running out of time ends the
// test program with a message instead of hanging it.
inline void runOnOwnThread(const std::function<void()>& work, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&work, &done] {
        work();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "The work did not finish within %lld s: deadlock.\n", static_cast<long long>(limit.count()));
        std::abort();
    }
    thread.join();
}

}  // namespace ovrix::test
