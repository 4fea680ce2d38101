#pragma once

// Threads as Foundation has them. A started thread holds its NSThread object until its block has
// returned, so releasing every other handle does not stop it; whoever releases the last handle
// of a thread that has ended joins it (on the thread itself, it just ends).

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class NSThread : public virtual NSObject, public std::enable_shared_from_this<NSThread> {
    struct Made {};

public:
    // A thread that will run `block` once started.
    static std::shared_ptr<NSThread> initWithBlock(std::function<void()> block);

    NSThread(Made, std::function<void()> block, bool adopted);
    ~NSThread() override;

    // Starts the thread; a thread that was started (or one not made here) raises
    // NSInvalidArgumentException.
    void start();
    void cancel() { _cancelled = true; }
    bool isCancelled() const { return _cancelled; }
    bool isExecuting() const { return _executing; }
    bool isFinished() const { return _finished; }

    std::string name() const;
    void setName(std::string name);
    // Applied to the thread when it starts (pthread/qos.h records it for the thread).
    NSQualityOfService qualityOfService() const { return _qualityOfService; }
    void setQualityOfService(NSQualityOfService qualityOfService) { _qualityOfService = qualityOfService; }

    // The NSThread of the calling thread (one is made for a thread not started here).
    static std::shared_ptr<NSThread> currentThread();
    static std::shared_ptr<NSThread> mainThread();
    // Whether the caller runs on the process's first thread.
    static bool isMainThread();
    static void sleepForTimeInterval(double seconds);

private:
    void main();

    std::function<void()> _block;
    std::atomic<bool> _cancelled{false};
    std::atomic<bool> _executing{false};
    std::atomic<bool> _finished{false};
    std::atomic<NSQualityOfService> _qualityOfService{NSQualityOfServiceDefault};
    mutable std::mutex _mutex;
    std::string _name;
    bool _started = false;
    std::thread _thread;
};
