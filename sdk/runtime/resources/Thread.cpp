#include "sdk/runtime/resources/Thread.h"

namespace ovrix::universal_sdk {

Thread::Thread() = default;

Thread::~Thread() {
    waitForInternalThreadToExit();
}

bool Thread::startInternalThread(qos_class_t qos) {
    _running = true;
    try {
        _thread = std::thread([this, qos] {
            pthread_set_qos_class_self_np(qos, 0);
            internalThreadEntry();
        });
    } catch (...) {
        _running = false;
        throw;
    }
    return true;
}

void Thread::waitForInternalThreadToExit() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

void Thread::stop() {
    _running = false;
}

bool Thread::isRunning() const {
    return _running;
}

}  // namespace ovrix::universal_sdk
