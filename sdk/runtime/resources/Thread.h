#pragma once

#include "platform/compat/pthread/qos.h"

#include <atomic>
#include <thread>

namespace ovrix::universal_sdk {

// A worker thread that runs internalThreadEntry() under a quality-of-service class. A derived
// class must have stopped and joined the thread before its own members go.
class Thread {
public:
    Thread();
    // Joins a thread that is still running.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Sets the running flag and starts the thread, which sets its own class `qos` (relative
    // priority 0) and then runs internalThreadEntry(). Throws std::system_error when no thread
    // can be made.
    bool startInternalThread(qos_class_t qos);
    void waitForInternalThreadToExit();
    // Clears the running flag; the body ends at its next look at isRunning().
    void stop();
    bool isRunning() const;

protected:
    virtual void internalThreadEntry() = 0;

private:
    std::atomic<bool> _running{false};
    std::thread _thread;
};

}  // namespace ovrix::universal_sdk
