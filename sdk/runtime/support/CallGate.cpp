/*
 * Tracks calls in flight with an intrusive list of passes that live on the callers' stacks,
 * guarded by one mutex. A pass joins the list only while the gate is open, leaves it in its
 * destructor, and wakes close() as it leaves.
 */
#include "sdk/runtime/support/CallGate.h"

namespace ovrix::universal_sdk {

CallGate::Pass::Pass(CallGate& gate) : _gate(gate), _thread(std::this_thread::get_id()) {
    std::lock_guard<std::mutex> guard(_gate._mutex);
    if (_gate._closed) {
        return;
    }
    _admitted = true;
    // Each pass is pushed at the head, and because it lives on the caller's stack, the list needs
    // no allocation.
    _next = _gate._admitted;
    _gate._admitted = this;
}

CallGate::Pass::~Pass() {
    if (!_admitted) {
        return;
    }
    std::lock_guard<std::mutex> guard(_gate._mutex);
    for (Pass** link = &_gate._admitted; *link != nullptr; link = &(*link)->_next) {
        if (*link == this) {
            *link = _next;
            break;
        }
    }
    if (_gate._closing) {
        _gate._left.notify_all();
    }
}

void CallGate::close() {
    std::unique_lock<std::mutex> lock(_mutex);
    _closed = true;
    _closing = true;
    _left.wait(lock, [this] { return !admittedOnOtherThreads(); });
    _closing = false;
}

bool CallGate::admittedOnOtherThreads() const {
    const std::thread::id self = std::this_thread::get_id();
    for (const Pass* pass = _admitted; pass != nullptr; pass = pass->_next) {
        if (pass->_thread != self) {
            return true;
        }
    }
    return false;
}

}  // namespace ovrix::universal_sdk
