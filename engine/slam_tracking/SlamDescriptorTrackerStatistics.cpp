// The tracker's statistics record, its track points and its status line.
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/image_tracking/PoseFormats.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/optimization/PoseQuaternion.h"

#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>

namespace keldra {

namespace {

// Found points above this make the tracking quality good.
constexpr int kGoodQualityPoints = 20;

}  // namespace

// Adds one 3-D target record for this tracker to the newest frame entry. It fills the record from
// the tracker's runtimes, pose, key-frame scale, tracked points and per-level counters, and writes
// a reference-info entry only the first time its id is seen.
void SlamDescriptorTracker::updateInternalStats(InternalStats& stats) {
    // The record goes into the current frame's entry; without one there is nowhere to put it.
    if (stats.frameData.empty()) {
        return;
    }
    // The track-point list is keyed by trackerName followed by trackerNumber in decimal. It is
    // cleared so that it holds only the points of this call.
    InternalStats::TargetStats_3d& record = stats.frameData.back().targets3d.emplace_back(trackerName, trackerNumber);
    std::vector<InternalStats::TrackPoint_2d>& trackPoints =
        InternalStats::TargetStats::_trackPoints[trackerName + std::to_string(trackerNumber)];
    trackPoints.clear();

    record.trackerRuntime.current = lastRunMilliseconds;
    writeTranslationAndQuaternion(pose, record.pose.current);
    record.mappingRuntime.current = mappingRuntime;
    // Right after initialisation, the scale comes from the initialisation frame; otherwise it
    // comes from the last frame.
    const KeyFrame& keyFrame = justInitialized ? initFrame : lastFrame;
    const float frameScale = keyFrame->frameScale;
    // Only a finite, positive scale is inverted (0.5 gives imageScale 2); any other value leaves
    // imageScale unchanged.
    if (std::isfinite(frameScale) && frameScale > 0.0f) {
        record.imageScale = 1.0f / frameScale;
    }

    mapper.updateInternalStats(stats);
    int frameIndex = -1;
    {
        const std::lock_guard<std::mutex> lock(stats.frameDataMutex);
        // The last point-cloud evolution entry takes this call's mapping runtime. Its index
        // becomes the id of every track point below, or -1 when the list is empty.
        if (!stats.pointCloudEvolution.empty()) {
            stats.pointCloudEvolution.back().runtime = mappingRuntime;
            frameIndex = static_cast<int>(stats.pointCloudEvolution.size()) - 1;
        }
    }

    int found = 0;
    {
        // The point manager's update lock is held while each tracked point's fields are read.
        const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
        for (const std::shared_ptr<SDTrackingPoint>& point : trackedPoints) {
            InternalStats::TrackPoint_2d entry;
            entry.id = frameIndex;
            // A found point reports its measured pixel; any other point reports its projected
            // pixel.
            const TooN::Vector<2, float>& at = point->found ? point->pixFound : point->pixProjected;
            entry.x = at[0];
            entry.y = at[1];
            entry.level = point->sceneLevel;
            entry.found = point->found;
            entry.isInlier = point->isInlier;
            trackPoints.push_back(entry);
            found += point->found ? 1 : 0;
        }
    }

    const FrameCounters& c = frameCounters;
    for (std::size_t level = 0; level < 4; ++level) {
        record.attemptedLvl[level].current = c.attempted[level];
        // The found and inlier counts add the KLT and descriptor results; for example, 5 KLT finds
        // and 3 descriptor finds give 8.
        record.foundLvl[level].current = c.kltFound[level] + c.descFound[level];
        record.inlierLvl[level].current = c.kltInliers[level] + c.descInliers[level];
    }
    InternalStats::FrameDataEntry::_userMessage = active ? debugMessage : "Tracking lost";
    // Quality is 0 when tracking is lost, 2 with more than 20 found points, and 1 otherwise, so
    // exactly 20 gives 1.
    record.trackingQuality.current = !active ? 0 : (found > kGoodQualityPoints ? 2 : 1);
    record.valid.current = active ? 1 : 0;

    bool known = false;
    {
        int index = 0;
        const std::lock_guard<std::mutex> lock(stats.refInfoMutex);
        known = stats.findRefInfoEntry(record.idString, index);
    }
    // The map's key-frame and point counts are read through a scoped reader and recorded only for
    // an id that has no entry yet.
    if (!known) {
        int keyFrames = 0;
        int points = 0;
        {
            const MapReader reader(map);
            keyFrames = static_cast<int>(reader.getKeyFrames().size());
            points = static_cast<int>(reader.getPoints().size());
        }
        InternalStats::RefInfoEntry& entry = stats[record.idString];
        entry.idString = record.idString;
        entry.refInfo_3d.nbOfKeyFrames = keyFrames;
        entry.refInfo_3d.nbOfPoints = points;
    }
}

}  // namespace keldra
