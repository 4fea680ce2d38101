/*
 * Gathers one point-cloud evolution entry for a map. A pass over the points collects positions,
 * colours, scales and a histogram of how many keyframes see each point. A pass over the keyframes
 * reprojects every measured point, adding up per-keyframe residuals, pyramid-level counts and an
 * overall RMSE. The absolute residuals are then put into ten equal-width bins between their
 * minimum and maximum. The finished entry is appended to the shared stats under their frame-data
 * mutex, the only lock taken; the constructor runs all of this once.
 */
#include "engine/map/MapInspector.h"

#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/map/Map.h"
#include "engine/optimization/PoseQuaternion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

namespace keldra {

namespace {

// Number of equal-width bins in the reprojection-error histogram.
constexpr int kResidualBins = 10;
// Pyramid levels 0 to 3 are counted per keyframe; measurements at other levels fall in no level
// bin.
constexpr int kLevels = 4;

// The world point seen from the keyframe's camera, in pixels; `depth` is its camera-frame z.
TooN::Vector<2, float> project(const TooN::Vector<3, float>& world, const KeyFrame& keyFrame, float& depth) {
    // The pixel has meaning only for positive depth, which is why `depth` is handed back to the
    // caller.
    const TooN::Vector<3, float> camera = keyFrame.getCamFromWorld() * world;
    depth = camera[2];
    TooN::Vector<2, float> pixel;
    keyFrame->cameraModel.projectPt(TooN::makeVector(camera[0] / camera[2], camera[1] / camera[2]), pixel);
    return pixel;
}

// The point's display colour: its own unless it has none, then one by how often it is seen.
std::vector<float> colourOf(const TooN::Vector<4, float>& own, std::size_t observations) {
    // Any non-zero component means the point carries its own colour, even a fully transparent one.
    if (own[0] != 0.0f || own[1] != 0.0f || own[2] != 0.0f || own[3] != 0.0f) {
        return {own[0], own[1], own[2], own[3]};
    }
    // By observation count: fewer than 2 gives black, 2 red, 3 green and 4 or more blue, all
    // opaque.
    if (observations < 2) {
        return {0.0f, 0.0f, 0.0f, 1.0f};
    }
    if (observations == 2) {
        return {1.0f, 0.0f, 0.0f, 1.0f};
    }
    if (observations == 3) {
        return {0.0f, 1.0f, 0.0f, 1.0f};
    }
    return {0.0f, 0.0f, 1.0f, 1.0f};
}

// The bin of `value` among ten of `width` from `minimum`. A quotient that is not a number (all
// values alike) or below 0 gives bin 0, one of 9 or more bin 9: never converted out of range.
int binOf(double value, double minimum, double width) {
    // With minimum 0 and width 0.5: a value of 1.2 gives floor(2.4) = 2, and the maximum, 5, gives
    // 10, clamped to 9.
    const double quotient = std::floor((value - minimum) / width);
    // The negated test also catches NaN, which fails every comparison.
    if (!(quotient >= 0.0)) {
        return 0;
    }
    if (quotient >= kResidualBins - 1) {
        return kResidualBins - 1;
    }
    return static_cast<int>(quotient);
}

}  // namespace

MapInspector::MapInspector(Map& map, InternalStats& stats, const std::vector<int>& keyFrameIndices) : _map(map) {
    // The stats are gathered once, at construction.
    updateInternalStats(stats, keyFrameIndices);
}

TooN::Vector<2, float> MapInspector::calculateResidual(const MapPoint& point, const KeyFrame& keyFrame,
                                                       const Measurement& measurement) {
    float depth = 0.0f;
    const TooN::Vector<2, float> pixel = project(point->worldPos, keyFrame, depth);
    const float dx = std::fabs(pixel[0] - measurement.rootPos[0]);
    const float dy = std::fabs(pixel[1] - measurement.rootPos[1]);
    // Depth that is not positive, or a non-finite difference, yields infinity in both axes, which
    // no finite threshold accepts.
    if (!(depth > 0.0f) || !std::isfinite(dx) || !std::isfinite(dy)) {
        const float infinity = std::numeric_limits<float>::infinity();
        return TooN::makeVector(infinity, infinity);
    }
    return TooN::makeVector(dx, dy);
}

void MapInspector::updateInternalStats(InternalStats& stats, const std::vector<int>& keyFrameIndices) {
    using Entry = InternalStats::PointCloudEvolutionEntry;
    Entry entry;
    const std::vector<MapPoint>& points = _map.getPoints();
    const std::vector<KeyFrame>& keyFrames = _map.getKeyFrames();
    // Counts every point, including the bad or unlinked ones skipped below.
    entry.numberOfPoints = static_cast<int>(points.size());

    // Without keyframes, only the point count is filled in.
    if (!keyFrames.empty()) {
        // One bin for each count from 0 to keyFrames.size(): 3 keyframes give bins 0 to 3, and a
        // point with 5 measurements lands in bin 3.
        entry.histogramMeasurements.assign(keyFrames.size() + 1, 0);
        entry.histogramReprojError.assign(kResidualBins, 0);
        entry.pointMeasurementCounts.reserve(points.size());
        entry.pointMaxParallax.reserve(points.size());
        entry.pointInitialized.reserve(points.size());

        for (const MapPoint& point : points) {
            // Skips empty or bad points and points the map no longer holds; they contribute
            // nothing below.
            if (!point.hasData() || point->bad || !_map.hasMapPoint(point)) {
                continue;
            }
            const std::size_t seen = _map.getMeasurements(point).size();
            const TooN::Vector<3, float>& position = point->worldPos;
            Entry::_points3d.emplace_back(position[0], position[1], position[2]);
            entry.pointColors.push_back(colourOf(point->color, seen));
            // Scales below 3 are shown as 6.
            entry.pointScales.push_back(point->scale < 3.0f ? 6.0f : point->scale);
            entry.histogramMeasurements[std::min(seen, keyFrames.size())] += 1;
            // The count is cast to 16 bits, so counts above 65535 wrap.
            entry.pointMeasurementCounts.push_back(static_cast<std::uint16_t>(seen));
            entry.pointMaxParallax.push_back(point->maxParallax);
            entry.pointInitialized.push_back(point->isInitialized);
        }

        double squares = 0.0;
        double observations = 0.0;
        std::vector<double> residuals;
        for (const KeyFrame& keyFrame : keyFrames) {
            if (!_map.hasKeyFrame(keyFrame)) {
                continue;
            }
            InternalStats::KeyFrameStat record;
            record.index = keyFrame->frameId;
            // An empty index list marks every keyframe as listed.
            record.isListed = keyFrameIndices.empty() || std::find(keyFrameIndices.begin(), keyFrameIndices.end(),
                                                                   keyFrame.getIndex()) != keyFrameIndices.end();
            writeTranslationAndQuaternion(keyFrame.getCamFromWorld(), record.pose);
            record.fov = static_cast<double>(keyFrame->cameraModel.angle);
            record.projectionCenter.x = keyFrame->cameraModel.projCenter[0];
            record.projectionCenter.y = keyFrame->cameraModel.projCenter[1];
            record.reprojError = 0.0;
            record.histogramLevel.assign(kLevels, 0);
            const Map::Observations::Links& links = _map.getMeasurements(keyFrame);
            // The absolute residuals sum into the keyframe's reprojError, and the squared ones
            // into the RMSE numerator.
            for (const auto& [point, measurement] : links) {
                float depth = 0.0f;
                const TooN::Vector<2, float> pixel = project(point->worldPos, keyFrame, depth);
                const float dx = pixel[0] - measurement.rootPos[0];
                const float dy = pixel[1] - measurement.rootPos[1];
                record.reprojError += static_cast<double>(std::fabs(dx));
                record.reprojError += static_cast<double>(std::fabs(dy));
                squares += static_cast<double>(dx * dx);
                squares += static_cast<double>(dy * dy);
                residuals.push_back(static_cast<double>(std::fabs(dx)));
                residuals.push_back(static_cast<double>(std::fabs(dy)));
                // Levels outside 0 to 3 still count in the residuals but in no level bin.
                if (measurement.level >= 0 && measurement.level < kLevels) {
                    record.histogramLevel[static_cast<std::size_t>(measurement.level)] += 1;
                }
            }
            record.nMeasurements = static_cast<int>(links.size());
            entry.keyFrameStats.push_back(record);
            // Two observations per measurement, x and y, matching the two squares added per link.
            observations += 2.0 * static_cast<double>(links.size());
        }
        // The RMSE runs over every x and y residual of every keyframe the map holds, whether
        // listed or not.
        entry.rmse = std::sqrt(squares / observations);

        if (!residuals.empty()) {
            const auto [lowest, highest] = std::minmax_element(residuals.begin(), residuals.end());
            const double minimum = *lowest;
            // The width is a tenth of the range. When all residuals are equal, the width is 0 and
            // binOf puts every one in bin 0.
            const double width = (*highest - minimum) / 10.0;
            for (const double value : residuals) {
                entry.histogramReprojError[static_cast<std::size_t>(binOf(value, minimum, width))] += 1;
            }
        }
    }

    // Only the append to the shared stats is locked; gathering ran without the mutex.
    const std::lock_guard<std::mutex> lock(stats.frameDataMutex);
    stats.pointCloudEvolution.push_back(entry);
}

}  // namespace keldra
