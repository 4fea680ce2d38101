#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatsAlignmentErrorStat.h"
#include "engine/diagnostics/StatsKeyFrameStat.h"
#include "engine/diagnostics/StatsPlanesStat.h"
#include "engine/diagnostics/StatsPoint3d.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace keldra {

// One snapshot of a map's point cloud: its keyframes, how often its points are observed and
// how well they reproject, the planes found in it, an alignment error and the mapping run
// time, plus per-point display attributes.
//
// Serialized: "frameSyncIndex", "keyFrameStats", "histogramMeasurements",
// "histogramReprojError", "numberOfPoints", "rmse", "planesStats" and "alignmentError"
// (composites), "runtime". The per-point lists and `userValue` are not.
class InternalStats::PointCloudEvolutionEntry : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    int frameSyncIndex = 0;
    std::vector<KeyFrameStat> keyFrameStats;
    // Points per observation count (index n: points seen n times).
    std::vector<int> histogramMeasurements;
    // Ten bins of the reprojection residuals between their smallest and largest value.
    std::vector<int> histogramReprojError;
    int numberOfPoints = 0;
    // Root mean square reprojection error; NaN until known.
    double rmse = std::numeric_limits<double>::quiet_NaN();
    PlanesStat planesStats;
    AlignmentErrorStat alignmentError;
    double runtime = 0.0;

    // Per point: display colour (R, G, B, A), scale, observation count, largest parallax and
    // whether it is initialised.
    std::vector<std::vector<float>> pointColors;
    std::vector<float> pointScales;
    std::vector<std::uint16_t> pointMeasurementCounts;
    std::vector<float> pointMaxParallax;
    std::vector<bool> pointInitialized;
    // Free for the statistics' owner; the engine does not set it.
    std::uint32_t userValue = 0;

    // World positions of the points every map inspection visited, accumulated over
    // inspections; written on the tracking thread only.
    static std::vector<Point_3d> _points3d;
};

}  // namespace keldra
