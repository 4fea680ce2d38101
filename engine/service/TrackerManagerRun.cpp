// The tracker manager's run of a step, in its simplest form: every active tracker runs once on
// the step's frames, in list order. Key-frame features, the time budget, overlaps, the removal
// of lost trackers and the initialiser step join it with the manager's full run.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/TrackerBase.h"

namespace keldra {

void TrackerManager::runTrackersAndInitializers(TooN::SE3<float>& alignmentPose, bool& tracking, bool /*hybrid*/) {
    lastRunFrame = multiFrame;
    tracking = false;
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        if (!tracker->isTrackerActive()) {
            continue;
        }
        tracker->updateAlignmentPose(alignmentPose);
        const bool tracked = tracker->run(multiFrame);
        tracker->lastFrameId = multiFrame.lastFrameId;
        tracking = tracking || tracked;
    }
}

}  // namespace keldra
