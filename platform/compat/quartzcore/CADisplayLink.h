#pragma once

// Display links: a callback tied to the screen's refreshes, run on the thread of each run loop
// the link was added to, while that loop runs. The screen refreshes 60 times a second; a link
// whose preferredFramesPerSecond is lower fires on every n-th refresh (n = 60 / preferred,
// rounded), so 30 fires on every other one. A link that is paused skips refreshes; an
// invalidated one leaves its run loops, releases its callback and never fires again.
//
// Here the screen refreshes when a test or host calls ovrix::compat::tickDisplayLinks(time), so
// tests decide exactly when frames come; a host may switch on a real 60 Hz refresh instead.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/foundation/NSRunLoop.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CADisplayLink;

namespace ovrix::compat {

// One screen refresh at `time` (seconds of CACurrentMediaTime's clock): every valid, unpaused
// link whose turn it is records the time and is signalled on its run loops. Returns how many
// links fired. Any thread.
std::size_t tickDisplayLinks(double time);

// Switches the real 60 Hz refresh on (a thread of its own calling tickDisplayLinks) or off
// (returns once that thread has ended). Off at start.
void setRealTimeDisplayLinks(bool on);

}  // namespace ovrix::compat

class CADisplayLink : public virtual NSObject,
                      public ovrix::compat::RunLoopSource,
                      public std::enable_shared_from_this<CADisplayLink> {
    struct Made {};

public:
    // The target and selector of the device, as one callback that receives the link.
    using Action = std::function<void(const std::shared_ptr<CADisplayLink>&)>;

    static constexpr NSInteger kScreenFramesPerSecond = 60;

    // The callback is held until the link is invalidated.
    static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Action action);
    CADisplayLink(Made, Action action);

    void addToRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode);
    void removeFromRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const NSRunLoopMode& mode);
    void invalidate();

    // The refresh that fired the link, the refresh interval, and the next refresh, in seconds.
    double timestamp() const { return _timestamp; }
    double duration() const { return _duration; }
    double targetTimestamp() const { return _timestamp + _duration; }

    // 0 (the default) is the screen's rate.
    NSInteger preferredFramesPerSecond() const { return _preferredFramesPerSecond; }
    void setPreferredFramesPerSecond(NSInteger framesPerSecond) { _preferredFramesPerSecond = framesPerSecond; }
    bool isPaused() const { return _paused; }
    void setPaused(bool paused) { _paused = paused; }

    void perform() override;

private:
    friend std::size_t ovrix::compat::tickDisplayLinks(double time);

    // Under the display lock: whether this refresh fires the link; if so, records the time.
    bool takeRefresh(double time);

    std::atomic<bool> _valid{true};
    std::atomic<bool> _paused{false};
    std::atomic<NSInteger> _preferredFramesPerSecond{0};
    std::atomic<double> _timestamp{0};
    std::atomic<double> _duration{0};
    // Under the display lock.
    std::vector<std::pair<std::weak_ptr<NSRunLoop>, NSRunLoopMode>> _runLoops;
    int _refreshesToSkip = 0;
    bool _registered = false;
    // The callback; copied out for a call, so invalidate() from inside it is safe.
    std::mutex _actionMutex;
    std::shared_ptr<const Action> _action;
};
