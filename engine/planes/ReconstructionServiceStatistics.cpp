#include "engine/planes/ReconstructionService.h"

#include "engine/diagnostics/StatsPlaneStat.h"
#include "engine/diagnostics/StatsPlanesStat.h"
#include "engine/diagnostics/StatsPoint2d.h"
#include "engine/diagnostics/StatsPoint3d.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/serialization/ZipBinOutputStream.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// The plane statistics of the engine's diagnostics and the debug snapshot of a run's input.

namespace keldra {

namespace {

// The planes statistics of entry `index` (negative: the last); null when there is none. The
// caller holds the statistics' frameDataMutex.
InternalStats::PlanesStat* selectEntry(InternalStats& stats, std::int32_t index) {
    std::vector<InternalStats::PointCloudEvolutionEntry>& entries = stats.pointCloudEvolution;
    if (entries.empty()) {
        return nullptr;
    }
    if (index < 0) {
        return &entries.back().planesStats;
    }
    if (static_cast<std::size_t>(index) >= entries.size()) {
        return nullptr;
    }
    return &entries[static_cast<std::size_t>(index)].planesStats;
}

InternalStats::Point_3d statsPoint(const Eigen::Vector3f& v) {
    return InternalStats::Point_3d(v.x(), v.y(), v.z());
}

// The list when it has one entry per point, else nothing.
template <typename T>
std::vector<T> perPoint(const std::vector<T>& list, std::size_t points) {
    return list.size() == points ? list : std::vector<T>();
}

// Mean distance of the labelled points from their planes and share of labelled points.
void planeStatistics(InternalStats::PlanesStat& entry) {
    entry.inlierRatio = 0.0;
    entry.distMeanInliers = 0.0;
    const std::vector<float>& coordinates = entry.pointCoordinates;
    const std::vector<std::int32_t>& ids = entry.pointPlaneIds;
    if (coordinates.empty() || entry.planes.empty() || ids.empty() || coordinates.size() != 3 * ids.size()) {
        return;
    }
    const bool weighted = entry.pointWeights.size() == ids.size();
    double distanceSum = 0.0;
    std::size_t pairs = 0;
    std::size_t counted = 0;
    std::size_t labelled = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (weighted && !(entry.pointWeights[k] > 0.0f)) {
            continue;
        }
        ++counted;
        const std::int32_t j = ids[k];
        if (j < 0) {
            continue;
        }
        ++labelled;
        if (static_cast<std::size_t>(j) >= entry.planes.size()) {
            continue;
        }
        const InternalStats::PlaneStat& plane = entry.planes[static_cast<std::size_t>(j)];
        const double dx = coordinates[3 * k] - plane.center.x;
        const double dy = coordinates[3 * k + 1] - plane.center.y;
        const double dz = coordinates[3 * k + 2] - plane.center.z;
        distanceSum += std::fabs(dx * plane.axisZ.x + dy * plane.axisZ.y + dz * plane.axisZ.z);
        ++pairs;
    }
    entry.distMeanInliers = pairs > 0 ? distanceSum / static_cast<double>(pairs) : 0.0;
    entry.inlierRatio = counted > 0 ? static_cast<double>(labelled) / static_cast<double>(counted) : 0.0;
}

}  // namespace

void ReconstructionService::updateInternalStats(InternalStats& stats, int entry) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    updateInternalStats(mapInfo.mapPoints, detectionContext.planes, pointPlaneIds, pointWeights,
                        mapInfo.nMeasurements, gravity, static_cast<float>(detectionTime), meanKnnDistance,
                        &detectionStats, stats, entry);
}

void ReconstructionService::clearInternalStatsPlaneStatistics(InternalStats& stats, int entry) {
    const recon::PlaneDetectionStats none;
    updateInternalStats({}, {}, {}, {}, {}, Eigen::Vector3f::Zero(), -1.0f, 0.0f, &none, stats, entry);
}

void ReconstructionService::updateInternalStats(const std::vector<PointXYZ>& points,
                                                const std::vector<recon::Plane>& planes,
                                                const std::vector<std::int32_t>& pointPlaneIds,
                                                const std::vector<float>& pointWeights,
                                                const std::vector<std::int32_t>& pointMeasurementCounts,
                                                const Eigen::Vector3f& gravity, float time, float knnDistMean,
                                                const recon::PlaneDetectionStats* runStats, InternalStats& stats,
                                                std::int32_t index) {
    // Other threads append entries meanwhile, which may move them.
    std::lock_guard<std::mutex> lock(stats.frameDataMutex);
    InternalStats::PlanesStat* entry = selectEntry(stats, index);
    if (entry == nullptr) {
        return;
    }
    entry->time = time;
    entry->gravity = {gravity.x(), gravity.y(), gravity.z()};
    entry->pointCoordinates.clear();
    entry->pointCoordinates.reserve(3 * points.size());
    for (const PointXYZ& p : points) {
        entry->pointCoordinates.insert(entry->pointCoordinates.end(), {p.x, p.y, p.z});
    }
    entry->pointPlaneIds = perPoint(pointPlaneIds, points.size());
    entry->pointWeights = perPoint(pointWeights, points.size());
    entry->pointMeasurementCounts = perPoint(pointMeasurementCounts, points.size());
    entry->knnDistMean = knnDistMean;
    entry->inlierRatio = 0.0;
    entry->distMeanInliers = 0.0;
    updateInternalStatsPlanes(planes, entry->planes);

    std::vector<std::int32_t> ids;
    ids.reserve(planes.size());
    for (const recon::Plane& plane : planes) {
        ids.push_back(plane.id);
    }
    std::sort(ids.begin(), ids.end());
    entry->cntPlaneIds = static_cast<int>(std::unique(ids.begin(), ids.end()) - ids.begin());

    const recon::PlaneDetectionStats counters = runStats != nullptr ? *runStats : recon::PlaneDetectionStats();
    entry->cntPointsValid = counters.cntPointsValid;
    entry->cntPointsInitialized = counters.cntPointsInitialized;
    entry->cntPointsValidParallax = counters.cntPointsValidParallax;
    entry->cntPointsValidMeasurements = counters.cntPointsValidMeasurements;
    entry->cntPointsValidInBB = counters.cntPointsValidInBB;
    entry->cntPointsTotal = counters.cntPointsTotal;
    entry->testValid = false;
    entry->groundTruthDist = 0.0;
    entry->groundTruthCoverage = 0.0;
    entry->groundTruthDistThresh = 0.0;
    entry->groundTruthCoverageThresh = 0.0;
    planeStatistics(*entry);
}

void ReconstructionService::updateInternalStatsPlanes(const std::vector<recon::Plane>& planes,
                                                      std::vector<InternalStats::PlaneStat>& planeStats) {
    planeStats.clear();
    for (const recon::Plane& plane : planes) {
        if (plane.removed != 0) {
            continue;
        }
        InternalStats::PlaneStat& record = planeStats.emplace_back();
        record.id = plane.id;
        record.type = plane.type;
        record.confidence = plane.confidence;
        record.distMaxVert = plane.distMaxVert;
        record.distMaxHoriz = plane.distMaxHoriz;
        record.center = statsPoint(plane.center);
        record.axisX = statsPoint(plane.xAxis);
        record.axisY = statsPoint(plane.yAxis);
        record.axisZ = statsPoint(plane.normal);
        record.extensionX = {plane.uMin, plane.uMax};
        record.extensionY = {plane.vMin, plane.vMax};
        for (const PointXYZ& vertex : plane.convexHull.points3d) {
            record.hullPoints.emplace_back(vertex.x, vertex.y, vertex.z);
        }
        for (const PointXY& vertex : plane.convexHull.points2d) {
            InternalStats::Point_2d& uv = record.hullPointsUVs.emplace_back();
            uv.x = vertex.x;
            uv.y = vertex.y;
        }
    }
}

void ReconstructionService::updateInternalStatsPlaneStatistics(InternalStats* stats, std::int32_t index) {
    if (stats == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(stats->frameDataMutex);
    if (InternalStats::PlanesStat* entry = selectEntry(*stats, index)) {
        planeStatistics(*entry);
    }
}

bool ReconstructionService::saveMapInfoInput(const std::string& path) const {
    SerializedMapInfo input;
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        input = mapInfo;
    }
    ZipBinOutputStream stream(path);
    stream << input;
    return stream.good();
}

}  // namespace keldra
