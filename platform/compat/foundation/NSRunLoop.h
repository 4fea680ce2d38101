#pragma once

// Run loops: a thread waits in its run loop for the input sources attached to it (here: display
// links) and runs them on that thread. A run loop is made for a thread when the thread first
// asks for its current one; the first thread's is the main run loop.
//
// As on the device, run() returns at once when no source is attached (and once the last one is
// removed), and stop() (CFRunLoopStop) ends the run that is going on: a stop while the loop is
// not running is lost.

#include "platform/compat/foundation/NSObject.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using NSRunLoopMode = std::string;
inline constexpr char NSDefaultRunLoopMode[] = "kCFRunLoopDefaultMode";
// Sources added for the common modes also run in the default mode.
inline constexpr char NSRunLoopCommonModes[] = "kCFRunLoopCommonModes";

namespace ovrix::compat {

// An input source: signalled from any thread, performed on the thread of each run loop it is
// attached to while that loop runs. Signals that come before the loop gets to the source are
// performed once.
class RunLoopSource {
public:
    virtual ~RunLoopSource() = default;
    virtual void perform() = 0;
};

}  // namespace ovrix::compat

class NSRunLoop : public virtual NSObject {
public:
    static std::shared_ptr<NSRunLoop> currentRunLoop();
    static std::shared_ptr<NSRunLoop> mainRunLoop();

    NSRunLoop() = default;

    // Runs the default mode until stopped or until no source is attached.
    void run();
    // Runs `mode` until one pass over its signalled sources was made (true) or `limitDate`
    // came, or no source is attached (false). A limit in the past only performs what is signalled.
    bool runMode(const NSRunLoopMode& mode, std::chrono::steady_clock::time_point limitDate);
    // Ends the run going on (the innermost one); nothing when the loop is not running.
    void stop();
    bool isRunning() const;

    // The source side (CFRunLoopAddSource and its siblings); any thread. The loop holds an
    // attached source until it is removed from every mode.
    void addSource(const std::shared_ptr<ovrix::compat::RunLoopSource>& source, const NSRunLoopMode& mode);
    void removeSource(const ovrix::compat::RunLoopSource* source, const NSRunLoopMode& mode);
    void signalSource(const ovrix::compat::RunLoopSource* source);

private:
    struct Entry {
        std::shared_ptr<ovrix::compat::RunLoopSource> source;
        std::vector<NSRunLoopMode> modes;
        bool signalled = false;
    };

    // Runs until stopped, out of sources, past `limit` or (when `once`) after one pass.
    bool runLoop(const NSRunLoopMode& mode, const std::chrono::steady_clock::time_point* limit, bool once);
    static bool runsIn(const Entry& entry, const NSRunLoopMode& mode);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Entry> _entries;
    int _runDepth = 0;
    bool _stopRequested = false;
    // Reused by every pass, so a warm loop allocates nothing per signal.
    std::vector<std::shared_ptr<ovrix::compat::RunLoopSource>> _due;
};
