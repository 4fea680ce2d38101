/*
 * Decides whether a tracker still fits into the budget of the current processing step. Each
 * tracker kind's estimate is the mean of its measured runs in RingBuffer slots, plus the time the
 * step has already taken; endFrame records step durations.
 */
#include "engine/service/TimingManager.h"

#include <cstddef>

namespace keldra {

void TimingManager::startFrame() {
    frameTimer.start();
}

void TimingManager::endFrame() {
    // Step durations go to their own ring; canRunTracker never reads them.
    recentStepTimes[static_cast<std::size_t>(stepIndex)] = static_cast<float>(frameTimer.getElapsedTimeInMilliSec());
    stepIndex = (stepIndex + 1) % RingBuffer::kSize;
}

bool TimingManager::canRunTracker(TrackerType type) {
    if (budget.load() == kNoLimit) {
        return true;
    }
    return canRunTracker(type, frameTimer.getElapsedTimeInMilliSecContinue());
}

bool TimingManager::canRunTracker(TrackerType type, double elapsedMilliseconds) {
    // The budget is read once, so the check and the comparison see the same value even if a
    // command changes it meanwhile.
    const float limit = budget.load();
    if (limit == kNoLimit) {
        return true;
    }
    const RingBuffer& ring = trackerTimings[type];
    float sum = 0.0f;
    int measured = 0;
    for (float value : ring.values) {
        if (value != RingBuffer::kUnmeasured) {
            sum += value;
            ++measured;
        }
    }
    // Slots still at kUnmeasured are skipped. For example, {10, 12, -1, -1, -1} gives an estimate
    // of 11; with a budget of 30 and 18 ms elapsed, 30 > 29 lets the tracker run. A kind with no
    // runs counts as 15.
    const float estimate = measured == 0 ? kUnmeasuredEstimate : sum / static_cast<float>(measured);
    return static_cast<double>(limit) > static_cast<double>(estimate) + elapsedMilliseconds;
}

void TimingManager::addTrackerTiming(TrackerType type, float milliseconds) {
    trackerTimings[type].add(milliseconds);
}

}  // namespace keldra
