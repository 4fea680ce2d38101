#pragma once

// An image tracker's observer that keeps what it hears, in order, for the end-to-end runs and
// the host: each report with the frame of the tracking update it came in (the processed frame
// id of the latest trackingUpdatesBegin; -1 before the first) and, for target reports, the
// target's name and adjusted model-view matrix. Reports may come from the update thread and
// the loading thread; reading is safe meanwhile. The host marks the tick each report belongs to
// (beginTick before it pushes a frame and ticks the SDK).

#include "common/math/Matrix4.h"
#include "sdk/tracking/ImageTrackerObserver.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

class ImageEventRecorder : public sdk::ImageTrackerObserver {
public:
    enum class Kind { Finished, Failed, Begin, Recognized, Tracked, Lost, ForceDisabled };

    struct Event {
        Kind kind;
        int tick;
        long frame;
        std::string name;
        sdk::Matrix4 modelView;
    };

    void finishedLoadingTargets() override;
    void failedLoadingTargets(const sdk::Error& error) override;
    void trackingUpdatesBegin(const sdk::TrackingInfo& info) override;
    void recognizedTarget(sdk::ImageTarget& target) override;
    void trackedTarget(sdk::ImageTarget& target) override;
    void lostTarget(sdk::ImageTarget& target) override;
    void forceDisabled() override;

    void beginTick(int tick);
    // Blocks until the targets finished or failed loading, at most `limit`; true when they
    // finished.
    bool waitForLoading(std::chrono::milliseconds limit);

    std::vector<Event> events() const;
    // Room for `more` reports beyond those kept, so that a benchmark's timed frames allocate
    // nothing of the recorder's own.
    void reserve(std::size_t more);
    std::size_t count(Kind kind) const;
    // The message of the last loading failure; empty when none.
    std::string failure() const;

    // Called after each report is kept, on the reporting thread; set before the tracker is made.
    std::function<void(const Event&)> onEvent;

private:
    void add(Kind kind, const std::string& name, const sdk::Matrix4& modelView);

    mutable std::mutex _mutex;
    std::condition_variable _loaded;
    std::vector<Event> _events;
    int _tick = -1;
    std::string _failure;
    long _frame = -1;
};

// "finished", "failed", "begin", "recognized", "tracked", "lost" or "forceDisabled".
const char* kindName(ImageEventRecorder::Kind kind);

}  // namespace ovrix::test
