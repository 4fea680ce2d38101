#include "engine/mapping/CachedMapInfoAccess.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/MappingTasks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>

namespace keldra {

double CachedMapInfoAccess::sceneDepthMedians(const Map& content, MedianRank rank, KeyFrameMedians& medians) {
    // Per thread: a tracker's thread refreshes during a start or reset, the worker after tasks.
    thread_local std::vector<float> depths;
    double sum = 0.0;
    for (const KeyFrame& keyFrame : content.getKeyFrames()) {
        if (!content.hasKeyFrame(keyFrame)) {
            continue;
        }
        const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
        const TooN::Matrix<3, 3, float>& rotation = pose.get_rotation().get_matrix();
        const float tz = pose.get_translation()[2];
        depths.clear();
        for (const auto& link : content.getMeasurements(keyFrame)) {
            const float depth = rotation[2] * link.first->worldPos + tz;
            // A broken point or pose would leave the order of a sort undefined.
            if (std::isfinite(depth)) {
                depths.push_back(depth);
            }
        }
        if (depths.empty()) {
            continue;
        }
        const std::size_t at = rank == MedianRank::Middle || depths.size() <= 9 ? depths.size() / 2 : std::size_t{9};
        std::nth_element(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(at), depths.end());
        medians.emplace_back(keyFrame, depths[at]);
        sum += static_cast<double>(depths[at]);
    }
    return sum;
}

void CachedMapInfoAccess::storeScalesAndMedians(Map& map, const MapScales& scales, const KeyFrameMedians& medians) {
    MapWriter writer(map);
    writer.setMapScale(scales);
    for (const auto& [keyFrame, median] : medians) {
        keyFrame->sceneDepthMedian = median;
    }
}

void CachedMapInfoAccess::copy(const CachedMapInfo& source, std::mutex& scalesMutex, std::mutex& listsMutex,
                               CachedMapInfo& destination) {
    {
        std::lock_guard<std::mutex> lock(scalesMutex);
        destination.mapScales = source.mapScales;
    }
    if (&destination != &source) {
        std::lock_guard<std::mutex> lock(listsMutex);
        destination.pointPositions = source.pointPositions;
        destination.pointMeasurementCount = source.pointMeasurementCount;
        destination.pointMaxParallax = source.pointMaxParallax;
        destination.pointInitialized = source.pointInitialized;
    }
    destination.keyFrameCount = source.keyFrameCount.load();
    destination.pointCount = source.pointCount.load();
    destination.mapInitialized = source.mapInitialized.load();
    destination.meanSceneDepth = source.meanSceneDepth.load();
    destination.updateCounter = source.updateCounter.load();
}

MapScales CachedMapInfoAccess::scales(const CachedMapInfo& source, std::mutex& scalesMutex) {
    std::lock_guard<std::mutex> lock(scalesMutex);
    return source.mapScales;
}

void CachedMapInfoAccess::pointCloud(const CachedMapInfo& source, std::mutex& listsMutex,
                                     std::vector<PointXYZ>& destination) {
    destination.clear();
    std::lock_guard<std::mutex> lock(listsMutex);
    destination.insert(destination.end(), source.pointPositions.begin(), source.pointPositions.end());
}

void CachedMapInfoAccess::measuredPointCloud(const CachedMapInfo& source, std::mutex& listsMutex,
                                             MeasuredPointCloud& destination) {
    std::lock_guard<std::mutex> lock(listsMutex);
    destination.positions = source.pointPositions;
    destination.measurementCounts = source.pointMeasurementCount;
    destination.maxParallax = source.pointMaxParallax;
}

void CachedMapInfoAccess::updateInternalStats(InternalStats& stats, const CachedMapInfo& info,
                                              std::optional<bool> initialized) {
    const int points = info.pointCount.load();
    const int keyFrames = info.keyFrameCount.load();
    // Without a record of the frame there is nothing to write the counts into.
    if (!stats.frameData.empty() && !stats.frameData.back().targets3d.empty()) {
        InternalStats::TargetStats_3d& target = stats.frameData.back().targets3d.back();
        target.numKeyFrames.current = keyFrames;
        target.numPoints.current = points;
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "pts: " << points << " kfs: " << keyFrames << " | Tasks: " << MappingTasks::waitingCount();
    if (initialized) {
        text << " initialized: " << (*initialized ? 1 : 0);
    }
    text << " mean depth: " << info.meanSceneDepth.load();
    InternalStats::FrameDataEntry::_localizerMessage = text.str();
}

}  // namespace keldra
