#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatsPlaneStat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

// The plane detection result on one point cloud: the planes, gravity, point-cloud measures,
// ground-truth comparison (filled only by the statistics' owner), timing and point counts,
// plus per-point data the reconstruction keeps for its own measures.
//
// Serialized, in this order: "sceneTitle", "groundTruth", "planes", "planesGroundTruth",
// "gravity", "knnDistMean", "inlierRatio", "distMeanInliers", "groundTruthDist",
// "groundTruthCoverage", "groundTruthDistThresh", "groundTruthCoverageThresh",
// "groundTruthInlierRatio", "time", "timeThresh", "testValid", "cntPointsValid",
// "cntPointsInitialized", "cntPointsValidParallax", "cntPointsValidMeasurements",
// "cntPointsValidInBB", "cntPointsTotal", "cntPlaneIds", "frameNbr". The per-point lists and
// `description` are not.
class InternalStats::PlanesStat : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::string sceneTitle;
    std::string groundTruth;
    std::vector<PlaneStat> planes;
    std::vector<PlaneStat> planesGroundTruth;
    // Three values when set.
    std::vector<float> gravity;
    double knnDistMean = 0.0;
    double inlierRatio = 0.0;
    double distMeanInliers = 0.0;
    double groundTruthDist = 0.0;
    double groundTruthCoverage = 0.0;
    double groundTruthDistThresh = 0.0;
    double groundTruthCoverageThresh = 0.0;
    double groundTruthInlierRatio = 0.0;
    double time = 0.0;
    double timeThresh = 0.0;
    bool testValid = false;
    int cntPointsValid = 0;
    int cntPointsInitialized = 0;
    int cntPointsValidParallax = 0;
    int cntPointsValidMeasurements = 0;
    int cntPointsValidInBB = 0;
    int cntPointsTotal = 0;
    int cntPlaneIds = 0;
    int frameNbr = 0;

    // Per point of the cloud: position (x, y, z each), index of its plane (negative for
    // none), weight (the point counts when positive) and measurement count.
    std::vector<float> pointCoordinates;
    std::vector<std::int32_t> pointPlaneIds;
    std::vector<float> pointWeights;
    std::vector<std::int32_t> pointMeasurementCounts;
    std::string description;
};

}  // namespace keldra
