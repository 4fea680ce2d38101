#pragma once

#include "engine/diagnostics/StatsTargetStats.h"

#include <vector>

namespace keldra {

// A planar or cylindrical image-target tracker: its coarse and fine point counts, the
// iterations and residuals of its coarse and fine template alignment, whether each stage
// tracked well, and the camera model it ran with.
//
// Serialized after the base's members: "attemptedFine", "attemptedCoarse", "foundFine",
// "foundCoarse", "inlierFine", "inlierCoarse", "iterationsCoarseESM", "rmseCoarseESM",
// "iterationsFineESM", "rmseFineESM", "coarseTrackingGood", "fineTrackingGood" (arrays of
// bools), "defaultCameraModel". The two stage poses and `imageScale` are not serialized.
class InternalStats::TargetStats_2d : public InternalStats::TargetStats {
public:
    using TargetStats::TargetStats;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;

    StatisticPair<int> attemptedFine;
    StatisticPair<int> attemptedCoarse;
    StatisticPair<int> foundFine;
    StatisticPair<int> foundCoarse;
    StatisticPair<int> inlierFine;
    StatisticPair<int> inlierCoarse;
    StatisticPair<int> iterationsCoarseESM;
    StatisticPair<double> rmseCoarseESM;
    StatisticPair<int> iterationsFineESM;
    StatisticPair<double> rmseFineESM;
    StatisticPair<bool> coarseTrackingGood;
    StatisticPair<bool> fineTrackingGood;
    // The nine intrinsics of the camera model; all 0 until the tracker fills them.
    StatisticPair<std::vector<double>> defaultCameraModel{std::vector<double>(9, 0.0), {}};
    // The poses of the fine and the coarse stage, as the tracker writes them per frame.
    std::vector<double> finePose;
    std::vector<double> coarsePose;
    // Copied by the tracker from its current keyframe.
    float imageScale = 1.0f;
};

}  // namespace keldra
