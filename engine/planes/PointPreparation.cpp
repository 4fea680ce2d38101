/*
 * Turns a serialized map snapshot into the working points of a detection run and measures their
 * spacing. preparePoints runs fixed steps on the shared run. workingBox sizes the box and creates
 * the points grid. collectPoints filters snapshot points and registers them in grid cells.
 * measureNeighbourDistances fills run.knn and knnDistance. clusterPoints, run only when no point
 * distances are configured, merges near points and renumbers the list. clampNeighbourDistances
 * bounds the spacings, and smoothSpacing builds the density grid and neighbourhoodDistance. Every
 * step after collection relies on the grid cells holding current point indices; run.knn keeps the
 * indices from before clustering and is not read afterwards.
 */
#include "engine/planes/PointPreparation.h"

#include "engine/planes/RandomForestKNN.h"
#include "engine/planes/Reconstruction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace recon {

namespace {

bool finitePosition(const keldra::PointXYZ& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The first bin at which the running count reaches `needed`; -1 when none does.
int binReaching(const std::vector<std::size_t>& bins, double needed) {
    // For bins {3,5,2} and needed 7, the running sums are 3 and then 8, so 1 is returned; a needed
    // count of 0 returns 0 for any non-empty list.
    std::size_t sum = 0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        sum += bins[i];
        if (static_cast<double>(sum) >= needed) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The bin of `value` among `count` bins of `width`, the last one taking everything beyond.
std::size_t binOf(float value, float width, std::size_t count) {
    // With width 2 and 30 bins, 5 falls in bin 2 and 100 in bin 29; a negative value goes to bin 0
    // and a not-a-number one to the last bin. count must be at least 1.
    const float bin = value / width;
    if (!(bin < static_cast<float>(count - 1))) {
        return count - 1;
    }
    return bin > 0.0f ? static_cast<std::size_t>(bin) : 0;
}

// The working box and the cube half-width around the origin that holds 95 % of the points (by
// the largest coordinate); false when the points span no box.
bool workingBox(PlaneDetectionContextInternal& run, const keldra::SerializedMapInfo& map, float& cutoff) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    // A bin size that is not a positive number takes the default bins.
    const bool ownBins = config.binSize > 0.0f && std::isfinite(config.binSize);
    // The default 30 bins of width 1000/29 make the last bin start at 1000, where r is capped, so
    // far points pile up there; configured bins are 70 of binSize each.
    const std::size_t binCount = ownBins ? 70 : 30;
    const float width = ownBins ? config.binSize : 1000.0f / 29.0f;
    std::vector<std::size_t> histogram(binCount, 0);
    std::array<float, 3> low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::max()};
    std::array<float, 3> high{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max()};
    std::size_t counted = 0;
    for (const keldra::PointXYZ& p : map.mapPoints) {
        if (!finitePosition(p)) {
            continue;
        }
        const float coordinates[3] = {p.x, p.y, p.z};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], coordinates[axis]);
            high[axis] = std::max(high[axis], coordinates[axis]);
        }
        // r is the largest absolute coordinate, which is the half-width of the smallest
        // origin-centred cube that holds the point.
        const float r = std::min(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 1000.0f);
        ++histogram[binOf(r, width, binCount)];
        ++counted;
    }
    // Also false when every finite point has the same position, since the box then has no extent
    // on any axis.
    if (counted == 0 || !(high[0] > low[0] || high[1] > low[1] || high[2] > low[2])) {
        return false;
    }
    const int reached = binReaching(histogram, std::ceil(0.95 * static_cast<double>(counted)));
    // The cutoff ends one bin past the reaching bin: with the default width of about 34.48 and
    // reached 0, it is about 68.97. reached is never −1 here, because the needed count never
    // exceeds counted.
    cutoff = static_cast<float>(std::max(reached, 0) + 2) * width;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        low[axis] -= 2.384185791015625e-07f;
        high[axis] += 2.384185791015625e-07f;
        // With grid filtering, the box is clipped to the cube, so the grid only covers points
        // inside it; without filtering, the box grows to at least the cube on every axis.
        if (config.filterPointsByGrid) {
            low[axis] = std::max(low[axis], -cutoff);
            high[axis] = std::min(high[axis], cutoff);
        } else {
            low[axis] = std::min(low[axis], -cutoff);
            high[axis] = std::max(high[axis], cutoff);
        }
    }
    run.boxMin = low;
    run.boxMax = high;
    run.boxExtentMax = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    run.pointsGrid.create(low, high, run.gridResolution);
    return true;
}

// The point pass: working points, their registration in the points grid and the statistics.
// Returns the number of points registered.
std::size_t collectPoints(PlaneDetectionContextInternal& run, const keldra::SerializedMapInfo& map, float cutoff) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    const std::size_t total = map.mapPoints.size();
    // The optional arrays are used only when their length matches the point count; otherwise the
    // configured minimum is taken as every point's value, so every point passes that filter.
    const bool withCounts = map.nMeasurements.size() == total;
    const bool withParallax = map.maxParallax.size() == total;
    PlaneDetectionStats counts;
    std::size_t used = 0;
    run.points.reserve(total);
    for (std::size_t i = 0; i < total; ++i) {
        const keldra::PointXYZ& p = map.mapPoints[i];
        const bool finite = finitePosition(p);
        const bool insideCube = finite && std::fabs(p.x) < cutoff && std::fabs(p.y) < cutoff && std::fabs(p.z) < cutoff;
        const std::int32_t measurements = withCounts ? map.nMeasurements[i] : config.pointsKeyframesMin;
        const float parallax = withParallax ? map.maxParallax[i] : config.pointsParallaxMin;
        // These statistics count every snapshot point, before any filtering and whether its
        // position is finite or not.
        counts.cntPointsValidMeasurements += (!withCounts || measurements >= config.pointsKeyframesMin) ? 1 : 0;
        counts.cntPointsValidParallax += (!withParallax || parallax >= config.pointsParallaxMin) ? 1 : 0;
        counts.cntPointsInitialized += (!withParallax || parallax >= 0.0f) ? 1 : 0;
        counts.cntPointsValidInBB += insideCube ? 1 : 0;

        if ((withCounts && measurements < config.pointsKeyframesMin) ||
            (withParallax && parallax < config.pointsParallaxMin)) {
            continue;
        }
        // A position that is not finite is never a working point: it has no distances.
        if (!finite) {
            continue;
        }
        const std::array<float, 3> position{p.x, p.y, p.z};
        std::size_t element = 0;
        const bool registered = insideCube && run.pointsGrid.cellOf(position.data(), element);
        // Without grid filtering, a point outside every cell still becomes a working point, but it
        // is not counted in used and never has its knnDistance measured; clusterPoints drops such
        // points when it runs.
        if (!config.filterPointsByGrid || registered) {
            const std::int32_t index = static_cast<std::int32_t>(run.points.size());
            // A measurement count above 65535 is saturated rather than wrapped.
            const std::uint16_t keyframes = static_cast<std::uint16_t>(std::clamp(measurements, 0, 65535));
            run.points.emplace_back(position, index, static_cast<std::int32_t>(i), keyframes, parallax);
            if (registered) {
                run.pointsGrid.cells[element].push_back(index);
                ++used;
            }
        }
    }
    if (run.stats != nullptr) {
        // cntPointsValid counts registered points only, and the statistics are written only when
        // the run carries a stats record.
        counts.cntPointsValid = static_cast<std::int32_t>(used);
        counts.cntPointsTotal = static_cast<std::int32_t>(total);
        *run.stats = counts;
    }
    return used;
}

// knnDistance of every registered point: the mean distance to its third and fourth neighbours.
void measureNeighbourDistances(PlaneDetectionContextInternal& run) {
    // The wrappers point into run.points, which must not reallocate while the forest uses them.
    std::vector<PointWrapper<float, int>*> wrapped;
    wrapped.reserve(run.points.size());
    for (Point3dProps& point : run.points) {
        wrapped.push_back(&point);
    }
    keldra::RandomForestKNN<float, int>(4, wrapped, run.knn, 5);
    for (const std::vector<std::int32_t>& cell : run.pointsGrid.cells) {
        for (const std::int32_t id : cell) {
            const auto& entries = run.knn[static_cast<std::size_t>(id)].entries;
            const std::size_t n = entries.size();
            // With at least 4 entries, entries 2 and 3 are averaged; with fewer, averaging starts
            // at the last entry, so 2 entries use entry 1 alone. Entries equal to the float
            // maximum are skipped, and when none remain the distance is 0.
            const std::size_t first = n == 0 ? 0 : std::min<std::size_t>(2, n - 1);
            double sum = 0.0;
            std::size_t averaged = 0;
            for (std::size_t e = first; e < std::min<std::size_t>(4, n); ++e) {
                if (entries[e].distanceSquared == std::numeric_limits<float>::max()) {
                    continue;
                }
                sum += std::sqrt(entries[e].distanceSquared);
                ++averaged;
            }
            run.points[static_cast<std::size_t>(id)].knnDistance =
                averaged == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(averaged));
        }
    }
}

// Merges points nearer than the clustering distance that the forest lists as neighbours: the one
// with the larger parallax carries the other's snapshot points on. The point list is rebuilt from
// the survivors in cell order; points in no cell are dropped.
void clusterPoints(PlaneDetectionContextInternal& run) {
    const float threshold = static_cast<float>(Reconstruction::_config.pointClusteringDistThresh);
    const float thresholdSquared = threshold * threshold;
    std::vector<Point3dProps>& points = run.points;
    for (const std::vector<std::int32_t>& cell : run.pointsGrid.cells) {
        for (const std::int32_t id : cell) {
            Point3dProps& p = points[static_cast<std::size_t>(id)];
            if (p.index < 0) {
                continue;
            }
            const auto& entries = run.knn[static_cast<std::size_t>(id)].entries;
            for (std::size_t e = 0; e < std::min<std::size_t>(4, entries.size()); ++e) {
                const int q = entries[e].point;
                // Only neighbours strictly nearer than the threshold, with a valid index and not
                // yet merged, are considered.
                if (!(entries[e].distanceSquared < thresholdSquared) || q < 0 ||
                    points[static_cast<std::size_t>(q)].index < 0) {
                    continue;
                }
                Point3dProps& other = points[static_cast<std::size_t>(q)];
                // The point with the larger parallax survives, and ties go to p. When other wins,
                // p moves into it together with every map point p has gathered, and p stops.
                // Otherwise p absorbs other and goes on to its next neighbour.
                if (other.parallax > p.parallax) {
                    other.mapPointIndices.insert(other.mapPointIndices.end(), p.mapPointIndices.begin(),
                                                 p.mapPointIndices.end());
                    p.index = -1;
                    break;
                }
                p.mapPointIndices.insert(p.mapPointIndices.end(), other.mapPointIndices.begin(),
                                         other.mapPointIndices.end());
                other.index = -1;
            }
        }
    }
    std::vector<Point3dProps> kept;
    kept.reserve(points.size());
    // Survivors get consecutive indices in cell order, and each cell is compacted in place to the
    // new ids; points registered in no cell are not carried over.
    for (std::vector<std::int32_t>& cell : run.pointsGrid.cells) {
        std::size_t live = 0;
        for (const std::int32_t id : cell) {
            Point3dProps& point = points[static_cast<std::size_t>(id)];
            if (point.index < 0) {
                continue;
            }
            point.index = static_cast<std::int32_t>(kept.size());
            cell[live++] = point.index;
            kept.push_back(std::move(point));
        }
        cell.resize(live);
    }
    points = std::move(kept);
}

// Caps each knnDistance at the value below which 90 % of the points lie and raises it to the
// clustering distance at least.
void clampNeighbourDistances(PlaneDetectionContextInternal& run) {
    const float floor = static_cast<float>(Reconstruction::_config.pointClusteringDistThresh);
    // The last of the 30 bins starts at largest: with largest 2 the width is about 0.069, and
    // reaching bin 3 gives an upper bound of about 0.276.
    const float largest = std::max(0.5f * run.boxExtentMax, 2.0f);
    const float width = largest / 29.0f;
    std::vector<std::size_t> histogram(30, 0);
    std::size_t counted = 0;
    for (const Point3dProps& point : run.points) {
        const float d = std::min(largest, point.knnDistance);
        if (d > 0.0f) {
            ++histogram[binOf(d, width, histogram.size())];
            ++counted;
        }
    }
    const int reached = binReaching(histogram, std::ceil(0.9 * static_cast<double>(counted)));
    // With no positive distance, the needed count is 0 and bin 0 is reached at once, so upper is
    // one bin width.
    const float upper = reached < 0 ? 0.0f : static_cast<float>(reached + 1) * width;
    for (Point3dProps& point : run.points) {
        if (point.knnDistance > upper) {
            point.knnDistance = upper;
        }
        // The floor is applied after the cap, so it wins when the cap lies below it.
        if (point.knnDistance < floor) {
            point.knnDistance = floor;
        }
    }
}

// The density grid (mean knnDistance per cell), the run's spacing statistics and scale, and every
// registered point's neighbourhoodDistance.
void smoothSpacing(PlaneDetectionContextInternal& run, float* meanSpacing) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    const auto& grid = run.pointsGrid;
    // The density grid is created over the same box and resolution as the points grid, so cell
    // index c addresses the same cell in both.
    run.densityGrid.create(run.boxMin, run.boxMax, run.gridResolution);
    float largestMean = 0.0f;
    for (std::size_t c = 0; c < grid.cells.size(); ++c) {
        if (grid.cells[c].empty()) {
            continue;
        }
        double sum = 0.0;
        for (const std::int32_t id : grid.cells[c]) {
            sum += run.points[static_cast<std::size_t>(id)].knnDistance;
        }
        run.densityGrid.cells[c] = static_cast<float>(sum / static_cast<double>(grid.cells[c].size()));
        largestMean = std::max(largestMean, run.densityGrid.cells[c]);
    }
    float densityMax = run.gridResolution > 0 ? largestMean : -std::numeric_limits<float>::infinity();
    if (run.gridResolution > 0 && largestMean > 0.0f) {
        const float width = largestMean / 9.0f;
        std::vector<std::size_t> histogram(10, 0);
        std::size_t total = 0;
        for (std::size_t c = 0; c < grid.cells.size(); ++c) {
            const float mean = run.densityGrid.cells[c];
            if (mean > 0.0f) {
                // Cells are weighted by their point count, so the 95 % refers to registered
                // points: with largestMean 0.9 the width is 0.1, and reaching bin 6 gives
                // densityMax 0.7.
                histogram[binOf(mean, width, histogram.size())] += grid.cells[c].size();
                total += grid.cells[c].size();
            }
        }
        const int reached = binReaching(histogram, std::ceil(0.95 * static_cast<double>(total)));
        densityMax = reached < 0 ? largestMean : static_cast<float>(reached + 1) * width;
    }

    run.knnDistanceMax = 0.0f;
    run.knnDistanceMin = std::numeric_limits<float>::max();
    double sum = 0.0;
    for (const Point3dProps& point : run.points) {
        run.knnDistanceMax = std::max(run.knnDistanceMax, point.knnDistance);
        run.knnDistanceMin = std::min(run.knnDistanceMin, point.knnDistance);
        sum += point.knnDistance;
    }
    run.knnDistanceMean = run.points.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(run.points.size()));
    if (meanSpacing != nullptr) {
        *meanSpacing = run.knnDistanceMean;
    }
    // The scale moves linearly from the configured begin value to the end value as the mean
    // spacing goes from its begin bound to its end bound, and is clamped outside that range; a
    // mean halfway between gives the midpoint scale.
    const double t = std::clamp((static_cast<double>(run.knnDistanceMean) - config.pointDensityEstimationkNNScaleKNNBegin) /
                                    (config.pointDensityEstimationkNNScaleKNNEnd -
                                     config.pointDensityEstimationkNNScaleKNNBegin),
                                0.0, 1.0);
    run.densityScale = static_cast<float>(config.pointDensityEstimationkNNScaleBegin +
                                          (config.pointDensityEstimationkNNScaleEnd -
                                           config.pointDensityEstimationkNNScaleBegin) *
                                              t);
    for (std::size_t c = 0; c < grid.cells.size(); ++c) {
        // Each point takes its cell's mean spacing, capped at densityMax, multiplied by the run's
        // scale.
        const float neighbourhood = std::min(densityMax, run.densityGrid.cells[c]) * run.densityScale;
        for (const std::int32_t id : grid.cells[c]) {
            run.points[static_cast<std::size_t>(id)].neighbourhoodDistance = neighbourhood;
        }
    }
}

}  // namespace

bool preparePoints(PlaneDetectionContextInternal& run, const keldra::SerializedMapInfo& map, float* meanSpacing) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    float cutoff = 0.0f;
    if (!workingBox(run, map, cutoff)) {
        return false;
    }
    // used counts registered points only, so unregistered working points do not help reach
    // nPointsValidMin; a negative minimum counts as 0.
    const std::size_t used = collectPoints(run, map, cutoff);
    // No point at all leaves nothing to detect, whatever the configured minimum.
    if (used == 0 || used < static_cast<std::size_t>(std::max(config.nPointsValidMin, 0))) {
        return false;
    }
    measureNeighbourDistances(run);
    if (config.verticalPointDist == 0.0 && config.horizontalPointDist == 0.0) {
        clusterPoints(run);
    }
    // Clamping runs after clustering, so its percentile covers only the surviving points.
    clampNeighbourDistances(run);
    smoothSpacing(run, meanSpacing);
    return true;
}

}  // namespace recon
