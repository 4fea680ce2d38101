// The tracker's statistics record, its track points and its target's reference entry.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPoint3d.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats2d.h"
#include "engine/optimization/PoseQuaternion.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <mutex>
#include <string>
#include <vector>

namespace keldra {

// Adds one 2d target record for this tracker to the newest frame entry of `stats`, rebuilds this
// tracker's track-point list, and registers the model's reference entry the first time its name is
// seen.
void PatchTracker::updateInternalStats(InternalStats& stats) {
    // With no frame entry yet, one is made so that back() below has an entry to return.
    if (stats.frameData.empty()) {
        stats.frameData.emplace_back();
    }
    std::vector<InternalStats::TargetStats_2d>& targets = stats.frameData.back().targets2d;
    targets.emplace_back(model->name, targetState.trackerNumber);
    InternalStats::TargetStats_2d& record = targets.back();
    record.valid.current = isTrackerActive() ? 1 : 0;

    // The list is keyed by the model name followed by the tracker number, so model "box" on
    // tracker 3 uses "box3". Clearing it leaves only this call's points.
    std::vector<InternalStats::TrackPoint_2d>& tracked =
        InternalStats::TargetStats::_trackPoints[model->name + std::to_string(targetState.trackerNumber)];
    tracked.clear();
    // Appends each point in list order, tagged with its list's marker, and counts found points and
    // inliers into the given record fields after zeroing them.
    const auto countPoints = [&tracked](const std::vector<TrackingPoint*>& points, int marker, int& found,
                                        int& inliers) {
        found = 0;
        inliers = 0;
        for (const TrackingPoint* point : points) {
            InternalStats::TrackPoint_2d entry;
            entry.id = point->modelPointIndex;
            entry.x = point->pixFound[0];
            entry.y = point->pixFound[1];
            entry.level = point->sceneLevel;
            entry.listMarker = marker;
            entry.found = point->found;
            entry.isInlier = point->isInlier;
            entry.worldPos = {point->worldPos[0], point->worldPos[1], point->worldPos[2]};
            tracked.push_back(entry);
            found += point->found ? 1 : 0;
            inliers += point->isInlier ? 1 : 0;
        }
    };
    // Coarse points are appended first, so in the shared list they come before the fine ones
    // (marker 1, then 0).
    countPoints(coarsePoints, 1, record.foundCoarse.current, record.inlierCoarse.current);
    countPoints(finePoints, 0, record.foundFine.current, record.inlierFine.current);
    record.attemptedCoarse.current = static_cast<int>(coarsePoints.size());
    record.attemptedFine.current = static_cast<int>(finePoints.size());

    const CameraModel_<float>& camera = currentFrame->cameraModel;
    std::vector<double>& intrinsics = record.defaultCameraModel.current;
    // Intrinsics are copied only when the record has none or its first value is zero, so filled
    // values are kept. Nine slots are set: extra camera parameters are dropped, and missing ones
    // stay zero.
    if (intrinsics.empty() || intrinsics[0] == 0.0) {
        intrinsics.assign(9, 0.0);
        for (std::size_t i = 0; i < intrinsics.size() && i < camera.cameraParams.size(); ++i) {
            intrinsics[i] = camera.cameraParams[i];
        }
    }
    record.imageScale = currentFrame->frameScale;

    record.iterationsFineESM.current = fineIterations;
    record.rmseFineESM.current = fineRmse;
    record.coarseTrackingGood.current = coarseTrackingGood;
    record.fineTrackingGood.current = fineTrackingGood;
    // The coarse iteration count, the coarse error and the runtime are written as zero on every
    // call.
    record.iterationsCoarseESM.current = 0;
    record.rmseCoarseESM.current = 0.0;
    record.trackerRuntime.current = 0.0;
    writeTranslationAndQuaternion(finePose, record.finePose);
    writeTranslationAndQuaternion(coarsePose, record.coarsePose);
    writeTranslationAndQuaternion(pose, record.pose.current);

    int index = 0;
    bool known = false;
    {
        // The lock is held only for the lookup.
        const std::lock_guard<std::mutex> lock(stats.refInfoMutex);
        known = stats.findRefInfoEntry(model->name, index);
    }
    // For a model name not yet known, the entry made through stats[name] gets the target's width,
    // height and type, and every model point in order.
    if (!known) {
        InternalStats::RefInfoEntry& entry = stats[model->name];
        entry.refInfo_2d.targetWidth = model->width;
        entry.refInfo_2d.targetHeight = model->height;
        entry.refInfo_2d.entryType = model->targetType;
        entry.refInfo_2d.points.clear();
        for (const TooN::Vector<3, float>& point : model->modelPoints) {
            entry.refInfo_2d.points.emplace_back(point[0], point[1], point[2]);
        }
    }
}

}  // namespace keldra
