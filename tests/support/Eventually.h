#pragma once

#include <chrono>
#include <thread>

namespace ovrix::test {

// Polls `done()` every millisecond until it holds (true) or `limit` has passed (false). For
// liveness only: a test that waits for another thread's effect fails instead of hanging when the
// effect never comes; nothing may depend on how soon it comes.
template <typename Done>
bool eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ovrix::test
