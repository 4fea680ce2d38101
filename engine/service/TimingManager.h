#pragma once

#include "common/timing/Timer.h"
#include "engine/image_tracking/TrackerType.h"
#include "engine/service/RingBuffer.h"

#include <array>
#include <atomic>
#include <map>

namespace keldra {

// The tracker time budget of the engine's processing steps: before each tracker runs, the tracker
// manager asks whether a tracker of its kind still fits into what is left of the step's budget,
// judged by the last runs of that kind; after the run it records the run's duration.
//
// Used on the thread that runs the processing step; only the budget, set by a command, is read
// and written across threads.
class TimingManager {
public:
    static constexpr float kNoLimit = -1.0f;
    // What a kind of tracker is taken to need before any of its runs was measured, milliseconds.
    static constexpr float kUnmeasuredEstimate = 15.0f;

    // The start of a processing step.
    void startFrame();
    // Its end: the step's duration joins the recent step times.
    void endFrame();
    // Whether a tracker of `type` may still run in this step: always without a limit, otherwise
    // when the budget exceeds (strictly) the kind's estimate plus the time the step has taken.
    bool canRunTracker(TrackerType type);
    // The same rule with `elapsedMilliseconds` as the time the step has taken.
    bool canRunTracker(TrackerType type, double elapsedMilliseconds);
    // Records a run of a tracker of `type` that took `milliseconds`.
    void addTrackerTiming(TrackerType type, float milliseconds);

    ovrix::common_code::Timer frameTimer;
    // Milliseconds a processing step may spend on trackers; kNoLimit for no limit.
    std::atomic<float> budget{kNoLimit};
    // The durations of the last five steps, milliseconds, written as a ring at `stepIndex`.
    std::array<float, RingBuffer::kSize> recentStepTimes{RingBuffer::kUnmeasured, RingBuffer::kUnmeasured,
                                                         RingBuffer::kUnmeasured, RingBuffer::kUnmeasured,
                                                         RingBuffer::kUnmeasured};
    int stepIndex = 0;
    std::map<TrackerType, RingBuffer> trackerTimings;
};

}  // namespace keldra
