#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

// The answers a tracking module owes the trackers it took (a collection loaded, a map started,
// saved or loaded) and the registrations of those trackers.
//
// An answer is recorded where the engine runs the command and delivered later by deliver(),
// which the module calls from its update(): on the update thread, after the processing step and
// outside every engine lock, so no tracker or app callback runs inside the engine's command
// drain, where it could not send a command of its own.
//
// Answers belong to a registration (the one enroll() hands out when the module takes a
// tracker), never to a tracker's address: once a registration is withdrawn its pending answers
// are dropped and later ones are not kept, and a tracker taken again, or another at the same
// address, has a new registration. withdraw() from another thread waits for a delivery that is
// running, so when it returns no answer of that registration runs or will run and the tracker
// may go; an answer may withdraw registrations itself, its own included.
class PendingCompletions {
public:
    using Registration = std::uint64_t;

    Registration enroll();
    void withdraw(Registration registration);
    bool isEnrolled(Registration registration) const;

    // Keeps the answer for the next delivery if the registration is enrolled, drops it otherwise.
    void record(Registration registration, std::function<void()> answer);
    // Runs the answers recorded so far, in the order they were recorded, skipping those whose
    // registration was withdrawn meanwhile; answers recorded while it runs wait for the next
    // delivery. Allocates nothing once its buffers have grown to the largest batch.
    void deliver();

private:
    struct Answer {
        Registration registration;
        std::function<void()> call;
    };

    bool isEnrolledLocked(Registration registration) const;

    mutable std::mutex _mutex;
    Registration _nextRegistration = 1;
    std::vector<Registration> _enrolled;
    std::vector<Answer> _pending;

    // Held for a whole delivery; withdraw() on another thread takes it to wait one out.
    std::mutex _deliveryMutex;
    std::atomic<std::thread::id> _deliveringThread{};
    std::vector<Answer> _delivering;
};

}  // namespace ovrix::universal_sdk
