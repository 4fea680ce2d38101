// The tracker's statistics record, its track points, its status line and the map's statistics.
#include "engine/object_tracking/HybridTracker.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsTargetStatsHybrid.h"
#include "engine/map/Map.h"
#include "engine/map/MapInspector.h"
#include "engine/map/MapReader.h"
#include "engine/optimization/PoseQuaternion.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <mutex>
#include <string>
#include <vector>

namespace keldra {

namespace {

// Kinds of the track points' entries.
constexpr std::int32_t kFeaturePointEntry = 0;
constexpr std::int32_t kEdgePointEntry = 1;

// Builds one entry of the track point list. A point that was found is placed at its matched pixel;
// otherwise it is placed at its projection, so points without a match still show where they were
// expected.
InternalStats::TrackPoint_2d trackPointEntry(const TrackingPoint& point, std::int32_t kind) {
    InternalStats::TrackPoint_2d entry;
    entry.listMarker = kind;
    const TooN::Vector<2, float>& at = point.found ? point.pixFound : point.pixProjected;
    entry.x = at[0];
    entry.y = at[1];
    entry.level = point.sceneLevel;
    entry.found = point.found;
    entry.isInlier = point.isInlier;
    return entry;
}

}  // namespace

// Adds a new hybrid target record to the last frame entry and fills it with this run's values. It
// then rebuilds the per-tracker point list and counts the found points and inliers per kind, and
// sets the status line. Once the tracker is initialised, it also passes the stats to the current
// edge model and runs a map inspection, but only while no point cloud evolution entry exists yet.
void HybridTracker::updateInternalStats(InternalStats& stats) {
    // The record goes into the current frame's entry; without one there is nowhere to put it.
    if (stats.frameData.empty()) {
        return;
    }
    InternalStats::TargetStats_Hybrid& record =
        stats.frameData.back().targetsHybrid.emplace_back(trackerName, trackerNumber);
    writeTranslationAndQuaternion(currentPose, record.pose.current);
    record.iterations.current = iterations;
    record.sigmaBegin.current = sigmaBegin;
    record.sigmaEnd.current = sigmaEnd;
    record.costBegin.current = costBegin;
    record.costEnd.current = costEnd;
    record.avgInlierCost.current = avgInlierCost;
    record.trackerRuntime.current = lastRunMilliseconds;
    record.valid.current = frameTracked ? 1 : 0;
    // The attempted counts are known from the list sizes. The found and inlier counts need the
    // loops below, so those fields are filled after them.
    record.attempted.current = static_cast<int>(featurePoints.size() + edgePoints.size());
    record.attemptedFeature.current = static_cast<int>(featurePoints.size());
    record.attemptedEdge.current = static_cast<int>(edgePoints.size());
    // Without a previous keyframe the image scale falls back to 1.
    record.imageScale = previousKeyFrame.hasData() ? previousKeyFrame->frameScale : 1.0f;

    std::vector<InternalStats::TrackPoint_2d>& trackPoints =
        InternalStats::TargetStats::_trackPoints[trackerName + std::to_string(trackerNumber)];
    // The list holds the latest frame's points only: appending every frame would grow it without end.
    trackPoints.clear();
    int foundFeatures = 0;
    int inlierFeatures = 0;
    int foundEdges = 0;
    int inlierEdges = 0;
    {
        // The feature points' flags and pixels are read while holding the point manager's update
        // mutex. The edge points below are read without it.
        const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
        for (const std::shared_ptr<SDTrackingPoint>& point : featurePoints) {
            trackPoints.push_back(trackPointEntry(*point, kFeaturePointEntry));
            foundFeatures += point->found ? 1 : 0;
            inlierFeatures += point->isInlier ? 1 : 0;
        }
    }
    for (const std::shared_ptr<EdgeTrackingPoint>& point : edgePoints) {
        InternalStats::TrackPoint_2d entry = trackPointEntry(*point, kEdgePointEntry);
        // Edge entries also carry the point's score and projected length in the two extra slots.
        entry.extra[0] = point->score;
        entry.extra[1] = point->projectedLength;
        trackPoints.push_back(entry);
        foundEdges += point->found ? 1 : 0;
        inlierEdges += point->isInlier ? 1 : 0;
    }
    record.found.current = foundFeatures + foundEdges;
    record.inlier.current = inlierFeatures + inlierEdges;
    record.foundFeature.current = foundFeatures;
    record.inlierFeature.current = inlierFeatures;
    record.foundEdge.current = foundEdges;
    record.inlierEdge.current = inlierEdges;

    // Only inliers appear in the message. For example, 40 feature inliers and 120 edge inliers
    // give "Tracking inl:40 FPts, 120 EPts".
    InternalStats::FrameDataEntry::_userMessage =
        frameTracked ? "Tracking inl:" + std::to_string(inlierFeatures) + " FPts, " + std::to_string(inlierEdges) + " EPts"
                     : std::string("Target lost.\n");

    if (!initialised) {
        return;
    }
    if (const std::shared_ptr<EdgeModel> edgeModel = currentEdgeModel()) {
        edgeModel->updateInternalStats(stats, trackerName);
    }
    bool inspected = false;
    {
        const std::lock_guard<std::mutex> lock(stats.frameDataMutex);
        // Reading whether an inspection already happened is done under frameDataMutex, the same
        // mutex that guards the write below.
        inspected = !stats.pointCloudEvolution.empty();
    }
    if (inspected) {
        return;
    }
    {
        const MapReader reader(map);
        // Both objects are only constructed and destroyed, so any effect they have on stats
        // happens then. Closing the block ends the read access before frameDataMutex is taken
        // again.
        const MapInspector inspector(map, stats, {});
    }
    const std::lock_guard<std::mutex> lock(stats.frameDataMutex);
    if (!stats.pointCloudEvolution.empty()) {
        // This ties the newest point cloud entry to the latest frame entry. For example, 5 frame
        // entries give frameSyncIndex 4. The emptiness test covers an inspection that added
        // nothing.
        stats.pointCloudEvolution.back().frameSyncIndex = static_cast<int>(stats.frameData.size()) - 1;
    }
}

}  // namespace keldra
