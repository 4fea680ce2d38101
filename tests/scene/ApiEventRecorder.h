#pragma once

// An image tracker delegate of the public API that keeps what it hears, in order, for the
// end-to-end runs, the host and the benchmark: each message with the tick the app marked before
// it (beginTick), whether it came on the SDK's render queue, and for target messages the
// target's name and its projection and model-view matrices as they were then. It also keeps the
// target in view (from its recognition to its loss), whose outline the app draws. Messages may
// come from the render queue and the loading thread; reading is safe meanwhile.

#include "api/tracking/OXImageTrackerDelegate.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

class ApiEventRecorder : public OXImageTrackerDelegate {
public:
    enum class Kind { Loaded, LoadFailed, Recognized, Tracked, Lost };

    struct Event {
        Kind kind;
        int tick;
        bool onRenderQueue;
        std::string name;
        // Column-major; zero where the target had none.
        std::array<float, 16> projection;
        std::array<float, 16> modelView;
    };

    ApiEventRecorder();

    void imageTrackerDidLoadTargets(OXImageTracker* imageTracker) override;
    void imageTracker(OXImageTracker* imageTracker, const NSError& error) override;
    using OXImageTrackerDelegate::imageTracker;
    void imageTrackerDidRecognizeImage(OXImageTracker* imageTracker, std::shared_ptr<OXImageTarget> target) override;
    void imageTrackerDidTrackImage(OXImageTracker* imageTracker, std::shared_ptr<OXImageTarget> target) override;
    void imageTrackerDidLoseImage(OXImageTracker* imageTracker, std::shared_ptr<OXImageTarget> target) override;

    void beginTick(int tick);
    // Blocks until the targets loaded or failed to, at most `limit`; true when they loaded.
    bool waitForLoading(std::chrono::milliseconds limit);

    std::vector<Event> events() const;
    std::size_t eventCount() const;
    std::size_t count(Kind kind) const;
    // The text of the last loading failure; empty when none.
    std::string failure() const;
    // Room for `more` messages beyond those kept, so that a benchmark's timed frames allocate
    // nothing of the recorder's own.
    void reserve(std::size_t more);

    // The model-view-projection of the target in view, from its own matrices now; false when no
    // target is in view or it has no projection yet.
    bool shownTargetMatrix(std::array<float, 16>& modelViewProjection) const;

    // Called after each message is kept, on the messaging thread; set before the tracker is made.
    std::function<void(const Event&)> onEvent;

private:
    void add(Kind kind, const std::shared_ptr<OXImageTarget>& target);

    mutable std::mutex _mutex;
    std::condition_variable _loaded;
    std::vector<Event> _events;
    int _tick = -1;
    std::string _failure;
    std::shared_ptr<OXImageTarget> _shown;
};

// "loaded", "loadFailed", "recognized", "tracked" or "lost".
const char* kindName(ApiEventRecorder::Kind kind);

}  // namespace ovrix::test
