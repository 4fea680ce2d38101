#pragma once

// What the capture layer's test doubles heard, in the order they heard it, from any thread: each
// event with the label of the queue it ran on and what it carried.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

struct CaptureEvent {
    // "<double>.<what>": "system.willStart", "delegate.sample", "manager.didStop", ...
    std::string name;
    // dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL) where it ran.
    std::string queue;
    int64_t frameId = 0;
    CGSize size;
    CMTime time = kCMTimeInvalid;
    // A sample's buffer: its lock records during the call, and a hash of its luma pixels (0 when
    // the planes were not reachable).
    compat::PixelBufferLocks locks;
    uint64_t lumaHash = 0;
    NSInteger errorCode = 0;
    std::string errorDomain;
    std::string errorMessage;
};

// FNV-1a over the first `width` bytes of each of `height` rows `stride` bytes apart.
uint64_t lumaHash(const uint8_t* plane, std::size_t width, std::size_t height, std::size_t stride);

class CaptureEventLog {
public:
    // Records `event` with the current queue's label.
    void add(CaptureEvent event);
    std::vector<CaptureEvent> events() const;
    // The events named `name`, in order.
    std::vector<CaptureEvent> named(const std::string& name) const;
    std::vector<std::string> names() const;
    std::size_t count(const std::string& name) const;
    void clear();
    // Until `name` was heard `times` times; false after ten seconds (liveness only).
    bool waitFor(const std::string& name, std::size_t times = 1) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _added;
    std::vector<CaptureEvent> _events;
};

}  // namespace ovrix::test
