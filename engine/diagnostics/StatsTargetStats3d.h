#pragma once

#include "engine/diagnostics/StatsPoint2d.h"
#include "engine/diagnostics/StatsTargetStats.h"

#include <array>
#include <vector>

namespace keldra {

// A SLAM or external-pose tracker, or an initialiser: map size, mapping run time and, per
// pyramid level 0 to 3, the points attempted, found and kept as inliers.
//
// Serialized after the base's members: "trackingQuality" (this record's own pair, which takes
// the place of the base's under that key), "numKeyFrames", "numPoints", "mappingRuntime",
// "attemptedLvl0" ... "attemptedLvl3", "foundLvl0" ... "foundLvl3", "inlierLvl0" ...
// "inlierLvl3". `imageScale` is not serialized.
class InternalStats::TargetStats_3d : public InternalStats::TargetStats {
public:
    using TargetStats::TargetStats;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;

    // Hides the base's pair: what a 3-D tracker or initialiser writes as its tracking quality
    // goes here, and this is the one serialized.
    StatisticPair<int> trackingQuality;
    StatisticPair<int> numKeyFrames;
    StatisticPair<int> numPoints;
    StatisticPair<double> mappingRuntime{kUnknown, {}};
    std::array<StatisticPair<int>, 4> attemptedLvl;
    std::array<StatisticPair<int>, 4> foundLvl;
    std::array<StatisticPair<int>, 4> inlierLvl;
    // Copied by the tracker from its current keyframe.
    float imageScale = 1.0f;

    // Start and end image points of the descriptor-based SLAM initialiser's point tracks; the
    // initialiser appends on every call and nothing clears them.
    static std::vector<Point_2d> _initStartPoints;
    static std::vector<Point_2d> _initEndPoints;
};

}  // namespace keldra
