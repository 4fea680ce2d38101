#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/MapScales.h"
#include "engine/serialization/PointXYZ.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace keldra {

class CachedMapInfo;
class InternalStats;
class Map;
struct MeasuredPointCloud;

// What the keyframe mappers do alike with their map summary (CachedMapInfo): the keyframes'
// scene-depth medians, storing the scales and medians in the map, handing out copies under the
// mapper's two mutexes (one for the scales, one for the lists) and the statistics line. A
// mapper keeps the summary and its mutexes as members of its own and passes them in.
class CachedMapInfoAccess {
public:
    // Which element of a keyframe's sorted point depths its scene-depth median is.
    enum class MedianRank {
        Middle,                         // index n / 2
        MiddleOfNineElseTenthSmallest,  // index n / 2 up to nine depths, else index 9
    };
    using KeyFrameMedians = std::vector<std::pair<KeyFrame, float>>;

    // For each listed keyframe that measures points (bad ones included): the median of their
    // finite depths in it, appended to `medians`; returns the medians' sum. Keyframes without
    // measurements, or without a finite depth, add nothing. The caller holds a reader.
    static double sceneDepthMedians(const Map& content, MedianRank rank, KeyFrameMedians& medians);
    // Under a writer: `scales` as the map's scale and each keyframe's median as its
    // `sceneDepthMedian` (the tracker reads keyframes under its readers meanwhile).
    static void storeScalesAndMedians(Map& map, const MapScales& scales, const KeyFrameMedians& medians);

    // Copies `source` into `destination`: the scales under `scalesMutex`, the point lists under
    // `listsMutex` (not when the destination is the source itself), then the counters. Neither
    // the pending keyframes nor the owner id are copied.
    static void copy(const CachedMapInfo& source, std::mutex& scalesMutex, std::mutex& listsMutex,
                     CachedMapInfo& destination);
    static MapScales scales(const CachedMapInfo& source, std::mutex& scalesMutex);
    // Replaces the contents of `destination` by the point positions, read under `listsMutex`.
    static void pointCloud(const CachedMapInfo& source, std::mutex& listsMutex, std::vector<PointXYZ>& destination);
    // Replaces the contents of `destination` by the points with their measurement counts and
    // parallaxes, read under `listsMutex`.
    static void measuredPointCloud(const CachedMapInfo& source, std::mutex& listsMutex,
                                   MeasuredPointCloud& destination);

    // Writes the point and keyframe counts into the last 3-D target record of the last frame
    // entry (when the caller appended one), and replaces the statistics' localizer text by
    // "pts: P kfs: K | Tasks: T", then " initialized: 0|1" when `initialized` is given, then
    // " mean depth: D", T being the tasks waiting at priority 1.
    static void updateInternalStats(InternalStats& stats, const CachedMapInfo& info, std::optional<bool> initialized);
};

}  // namespace keldra
