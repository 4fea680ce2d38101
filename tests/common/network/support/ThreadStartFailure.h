#pragma once

namespace ovrix::test {

// While an instance lives, every thread this process tries to start fails to start (as when
// the system is out of threads). Works by standing in front of pthread_create.
class ThreadStartFailure {
public:
    ThreadStartFailure();
    ~ThreadStartFailure();
    ThreadStartFailure(const ThreadStartFailure&) = delete;
    ThreadStartFailure& operator=(const ThreadStartFailure&) = delete;
};

}  // namespace ovrix::test
