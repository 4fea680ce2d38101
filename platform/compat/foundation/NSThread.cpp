/*
 * Foundation threads built on std::thread. start() hands the new thread a shared_ptr to its own
 * NSThread and stores it in a thread-local so currentThread() can find it; both holds are released
 * once main() returns. Threads not started here, the main one included, get an adopted object that
 * counts as already started and executing.
 */
#include "platform/compat/foundation/NSThread.h"

#include "platform/compat/foundation/NSException.h"
#include "platform/compat/pthread/qos.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace {

// Either set by the body of a thread started here, or made on demand by currentThread() for any
// other thread.
thread_local std::shared_ptr<NSThread> threadObjectOfThisThread;

}  // namespace

std::shared_ptr<NSThread> NSThread::initWithBlock(std::function<void()> block) {
    return std::make_shared<NSThread>(Made{}, std::move(block), false);
}

NSThread::NSThread(Made, std::function<void()> block, bool adopted) : _block(std::move(block)), _started(adopted) {
    if (adopted) {
        _executing = true;
    }
}

NSThread::~NSThread() {
    if (!_thread.joinable()) {
        return;
    }
    // The last handle can be dropped on the thread itself, through its own self.reset(). A
    // std::thread cannot join itself, so in that case it is detached.
    if (_thread.get_id() == std::this_thread::get_id()) {
        _thread.detach();
    } else {
        _thread.join();
    }
}

void NSThread::start() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Adopted objects are built with _started already set, so starting one raises as well.
    if (_started) {
        NSException::raise(NSInvalidArgumentException, "NSThread start: attempt to start the thread again");
    }
    _started = true;
    _executing = true;
    _thread = std::thread([self = shared_from_this()]() mutable {
        threadObjectOfThisThread = self;
        self->main();
        threadObjectOfThisThread.reset();
        // This is the thread's own hold on the object. If no other handle remains, the destructor
        // runs here on this thread and takes the detach path.
        self.reset();
    });
}

void NSThread::main() {
    // The atomic is read once. The default class leaves the thread's QoS untouched.
    const NSQualityOfService qualityOfService = _qualityOfService;
    if (qualityOfService != NSQualityOfServiceDefault) {
        pthread_set_qos_class_self_np(static_cast<qos_class_t>(qualityOfService), 0);
    }
    if (_block) {
        _block();
    }
    // The block's captures go on this thread, before the thread counts as finished.
    _block = nullptr;
    _executing = false;
    _finished = true;
}

std::string NSThread::name() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _name;
}

void NSThread::setName(std::string name) {
    std::lock_guard<std::mutex> lock(_mutex);
    _name = std::move(name);
}

std::shared_ptr<NSThread> NSThread::currentThread() {
    if (isMainThread()) {
        return mainThread();
    }
    if (!threadObjectOfThisThread) {
        threadObjectOfThisThread = std::make_shared<NSThread>(Made{}, nullptr, true);
    }
    return threadObjectOfThisThread;
}

std::shared_ptr<NSThread> NSThread::mainThread() {
    // The object is allocated and never freed, so the main thread's object stays valid through
    // static destruction at exit.
    static const std::shared_ptr<NSThread>& thread =
        *new std::shared_ptr<NSThread>(std::make_shared<NSThread>(Made{}, nullptr, true));
    return thread;
}

bool NSThread::isMainThread() {
    return gettid() == getpid();
}

void NSThread::sleepForTimeInterval(double seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}
