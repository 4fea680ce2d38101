#pragma once

#include "engine/diagnostics/StatsTargetStats.h"

#include <limits>

namespace keldra {

// The object tracker that optimises over feature points and model edges together: its
// optimiser's iterations, sigma and cost at start and end, mean inlier cost, and the points
// attempted, found and kept as inliers, in all and per kind.
//
// Serialized after the base's members: "iterations", "sigmaBegin", "sigmaEnd", "costBegin",
// "costEnd", "avgInlierCost", "attempted", "found", "inlier", "attemptedFeature",
// "foundFeature", "inlierFeature", "attemptedEdge", "foundEdge", "inlierEdge". `imageScale` is
// not serialized.
class InternalStats::TargetStats_Hybrid : public InternalStats::TargetStats {
public:
    static constexpr float kUnknownF = std::numeric_limits<float>::quiet_NaN();

    using TargetStats::TargetStats;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;

    StatisticPair<int> iterations;
    StatisticPair<float> sigmaBegin{kUnknownF, {}};
    StatisticPair<float> sigmaEnd{kUnknownF, {}};
    StatisticPair<float> costBegin{kUnknownF, {}};
    StatisticPair<float> costEnd{kUnknownF, {}};
    StatisticPair<float> avgInlierCost{kUnknownF, {}};
    StatisticPair<int> attempted;
    StatisticPair<int> found;
    StatisticPair<int> inlier;
    StatisticPair<int> attemptedFeature;
    StatisticPair<int> foundFeature;
    StatisticPair<int> inlierFeature;
    StatisticPair<int> attemptedEdge;
    StatisticPair<int> foundEdge;
    StatisticPair<int> inlierEdge;
    // Copied by the tracker from its current keyframe; 1 when it has none.
    float imageScale = 1.0f;
};

}  // namespace keldra
