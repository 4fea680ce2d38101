#include "engine/image_tracking/TrackingPointManager.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// cos 80 degrees: a cylinder point faces the camera when its normal is closer to the viewing
// direction than this.
constexpr double kFacingCosine = 0.17364817766693041;
// A fine point's detection scale spanning this many frame pixels is searched one level coarser.
constexpr double kCoarserLevelSpan = 1.99;
// More than this share of invisible points marks the target partly out of view.
constexpr double kOutOfViewShare = 0.05;
// Share of a planar coarse selection on the finer of its two levels.
constexpr double kFirstLevelShare = 0.6;
constexpr std::int32_t kCylinderType = 1;

bool isCylinder(const Model2d& model) { return model->targetType == kCylinderType; }

// The grid cell, 0 to 8, of a target pixel on a 3 x 3 grid over a width x height target; a point
// on a third-line belongs to the lower cell.
std::size_t spreadCell(const TooN::Vector<2, float>& pixel, int width, int height) {
    const auto third = [](float value, int extent) -> std::size_t {
        const double v = value;
        if (v > extent * 0.6666666666666666) {
            return 2;
        }
        return v > extent * 0.3333333333333333 ? 1 : 0;
    };
    return third(pixel[0], width) + 3 * third(pixel[1], height);
}

// The scale factors of the keyframe's level; (1, 1) for a level the keyframe lacks or one
// without positive finite factors.
TooN::Vector<2, float> rankingScale(const KeyFrame& keyFrame, std::int32_t level) {
    const std::vector<Level>& levels = keyFrame->levels;
    if (level >= 0 && static_cast<std::size_t>(level) < levels.size()) {
        const TooN::Vector<2, float>& f = levels[static_cast<std::size_t>(level)].getScaleFactors();
        if (f[0] > 0.0f && f[1] > 0.0f && std::isfinite(f[0]) && std::isfinite(f[1])) {
            return f;
        }
    }
    return TooN::makeVector(1.0f, 1.0f);
}

// Higher ranks first; ranks that are not finite last, in no particular order.
bool ranksBefore(double a, double b) {
    return std::isfinite(a) && (!std::isfinite(b) || a > b);
}

}  // namespace

TrackingPointManager::TrackingPointManager(const ImageTrackerConfiguration& configuration)
    : homography(TooN::Identity), inverseHomography(TooN::Identity), configuration(configuration) {}

TrackingPointManager::~TrackingPointManager() = default;

TrackingPoint* TrackingPointManager::takePoint(std::size_t& used) {
    if (used == _points.size()) {
        // Every patch the tracker extracts is PATCH_SIZE_COARSE pixels square.
        const std::size_t side = static_cast<std::size_t>(std::max(configuration.PATCH_SIZE_COARSE, 0));
        _points.push_back(std::make_unique<TrackingPoint>());
        _points.back()->patchMask.reset(new unsigned char[side * side]);
        return _points[used++].get();
    }
    TrackingPoint* point = _points[used++].get();
    std::unique_ptr<unsigned char[]> mask = std::move(point->patchMask);
    point->restartTrackingState();
    point->patchMask = std::move(mask);
    return point;
}

// Decays the spread scores within each grid cell: the cell's best point keeps 1, the point at
// sorted position k gets exp(-(k / s)^(s / 2)) times its ratio to the best, s = 20 / 9.
void TrackingPointManager::spreadOverCells(std::vector<TrackingPoint*>& points, int width, int height) {
    for (std::vector<TrackingPoint*>& cell : _cells) {
        cell.clear();
    }
    for (TrackingPoint* point : points) {
        _cells[spreadCell(point->interestPoint.coordsPixel, width, height)].push_back(point);
    }
    const float s = 20.0f / static_cast<float>(_cells.size());
    const float e = s / 2.0f;
    for (std::vector<TrackingPoint*>& cell : _cells) {
        if (cell.empty()) {
            continue;
        }
        std::sort(cell.begin(), cell.end(), [](const TrackingPoint* a, const TrackingPoint* b) {
            return a->scoreDistribution > b->scoreDistribution;
        });
        const double best = cell.front()->scoreDistribution;
        for (std::size_t k = 0; k < cell.size(); ++k) {
            const float decay = std::exp(-std::pow(static_cast<float>(k) / s, e));
            const double ratio = best == 0.0 ? 1.0 : cell[k]->scoreDistribution / best;
            cell[k]->scoreDistribution = static_cast<double>(decay) * ratio;
        }
    }
}

void TrackingPointManager::setupTracking(Model2d& newModel) {
    model = newModel;
    needsModelUpdate = true;
}

void TrackingPointManager::updateModelData(const KeyFrame& keyFrame) {
    if (!needsModelUpdate) {
        return;
    }
    needsModelUpdate = false;
    coarseTrackingPoints.clear();
    fineTrackingPoints.clear();
    std::size_t used = 0;

    const Model2dData& data = *model;
    const std::size_t n = data.keypoints.size();
    double maxResponse = 2.2250738585072014e-308;
    for (const InterestPoint& keypoint : data.keypoints) {
        maxResponse = std::max(maxResponse, keypoint.response);
    }
    const double halfWidth = static_cast<double>(data.width / 2);
    const double halfHeight = static_cast<double>(data.height / 2);
    const double inverseHalfDiagonal = 1.0 / std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
    const TooN::Vector<2, float>& focal = keyFrame->cameraModel.focalLength;
    const float twiceVariance = 2.0f * distanceScoreVariance;

    coarseTrackingPoints.reserve(n);
    fineTrackingPoints.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const InterestPoint& keypoint = data.keypoints[i];
        // Coarser keypoints, and any without a model point, give no tracking points.
        if (keypoint.level > 2 || i >= data.modelPoints.size()) {
            continue;
        }
        float sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i) {
                const TooN::Vector<2, float> d = keypoint.coordsNormed - data.keypoints[j].coordsNormed;
                sum += 1.0f - std::exp(-(d * d) / twiceVariance);
            }
        }
        const double distribution = n > 1 ? static_cast<double>(sum) / static_cast<double>(n - 1) : 1.0;
        const double dx = keypoint.coordsPixel[0] - halfWidth;
        const double dy = keypoint.coordsPixel[1] - halfHeight;
        const double closeness = std::sqrt(dx * dx + dy * dy) * inverseHalfDiagonal;
        const double strength = keypoint.response / maxResponse;
        for (std::int32_t level : {2, 0}) {
            TrackingPoint* point = takePoint(used);
            point->interestPoint = keypoint;
            point->modelPointIndex = static_cast<std::int32_t>(i);
            point->worldPos = data.modelPoints[i];
            point->sceneLevel = level;
            point->camDerivs = TooN::Data(focal[0], 0.0f, 0.0f, focal[1]);
            point->scoreCloseToBoundary = closeness;
            point->scoreStrength = strength;
            point->scoreDistribution = distribution;
            (level == 2 ? coarseTrackingPoints : fineTrackingPoints).push_back(point);
        }
    }
    spreadOverCells(coarseTrackingPoints, data.width, data.height);
    spreadOverCells(fineTrackingPoints, data.width, data.height);
}

void TrackingPointManager::startNewFrame(const TooN::SE3<float>& framePose, const Matrix3& frameHomography,
                                         const KeyFrame& keyFrame) {
    updateModelData(keyFrame);
    pose = framePose;
    homography = frameHomography;
    inverseHomography = invertMatrix(homography);

    const CameraModel_<float>& camera = keyFrame->cameraModel;
    const bool cylinder = isCylinder(model);
    std::size_t notVisible = 0;
    for (std::vector<TrackingPoint*>* list : {&coarseTrackingPoints, &fineTrackingPoints}) {
        for (TrackingPoint* point : *list) {
            point->projectPoint(pose, camera);
            point->isSelectedForTracking = false;
            point->foundLevel = -1;
            point->prevPos = point->pixFound;
            if (point->isVisible && cylinder) {
                point->isVisible = checkVisibility(point->worldPos);
            }
            if (!point->isVisible) {
                ++notVisible;
            }
        }
    }
    const std::size_t total = coarseTrackingPoints.size() + fineTrackingPoints.size();
    partiallyOutOfView =
        total > 0 && static_cast<double>(notVisible) / static_cast<double>(total) > kOutOfViewShare;
}

bool TrackingPointManager::checkVisibility(const TooN::Vector<3, float>& point) const {
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> centre = -(R.T() * pose.get_translation());
    const TooN::Vector<3, float> towardsCamera = centre / std::sqrt(centre * centre);
    const float facing = (point[0] * towardsCamera[0] + point[1] * towardsCamera[1]) /
                         std::sqrt(point[0] * point[0] + point[1] * point[1]);
    // Not a number on the axis or for a camera at the origin: not facing.
    return static_cast<double>(facing) > kFacingCosine;
}

int TrackingPointManager::getSceneLevelForTrackingPoint(const TrackingPoint* point, bool forceCoarse) const {
    if (forceCoarse) {
        return 2;
    }
    const TooN::Vector<2, float>& p = point->interestPoint.coordsPixel;
    const double step = std::ldexp(1.0, point->interestPoint.level) * levelStepFactor;
    const TooN::Vector<2, float> q = p + TooN::makeVector(static_cast<float>(step), static_cast<float>(step));
    PlanarPoint a;
    PlanarPoint b;
    transformPoint(homography, p, a);
    transformPoint(homography, q, b);
    const TooN::Vector<2, float> d = b - a;
    return static_cast<double>(std::sqrt(d * d)) >= kCoarserLevelSpan ? 2 : 1;
}

void TrackingPointManager::sortByTrackingScore(const KeyFrame& keyFrame, std::vector<TrackingPoint*>& points,
                                               bool withBoundary) const {
    const bool planar = !isCylinder(model);
    for (TrackingPoint* point : points) {
        const TooN::Vector<2, float> scale = rankingScale(keyFrame, point->sceneLevel);
        double score = configuration.RESPONSE_FACTOR * point->scoreStrength +
                       configuration.TRACKING_COUNT_FACTOR * point->scoreTrackingCount +
                       configuration.LEVEL_FACTOR / (0.5 * static_cast<double>(scale[0] + scale[1]));
        if (planar) {
            score += configuration.DISTRIBUTION_FACTOR * point->scoreDistribution;
            if (withBoundary) {
                score += configuration.CLOSE_TO_BOUNDARY_FACTOR * point->scoreCloseToBoundary;
            }
        }
        point->scoreTracking = score;
    }
    std::sort(points.begin(), points.end(), [](const TrackingPoint* a, const TrackingPoint* b) {
        return ranksBefore(a->scoreTracking, b->scoreTracking);
    });
}

void TrackingPointManager::getCoarseTrackingPoints(const KeyFrame& keyFrame, int count, bool useCoarserLevels,
                                                   std::vector<TrackingPoint*>& selected) {
    selected.clear();
    updateModelData(keyFrame);
    sortByTrackingScore(keyFrame, coarseTrackingPoints, !partiallyOutOfView);
    if (count <= 0) {
        return;
    }
    const std::int32_t base = useCoarserLevels ? 3 : 2;
    const std::size_t firstShare = static_cast<std::size_t>(static_cast<double>(count) * kFirstLevelShare);
    const bool cylinder = isCylinder(model);
    for (TrackingPoint* point : coarseTrackingPoints) {
        if (!point->isVisible) {
            continue;
        }
        point->sceneLevel = cylinder || selected.size() < firstShare ? base : base + 1;
        selected.push_back(point);
        if (selected.size() == static_cast<std::size_t>(count)) {
            break;
        }
    }
}

std::vector<TrackingPoint*> TrackingPointManager::getCoarseTrackingPoints(const KeyFrame& keyFrame, int count,
                                                                          bool useCoarserLevels) {
    std::vector<TrackingPoint*> selected;
    getCoarseTrackingPoints(keyFrame, count, useCoarserLevels, selected);
    return selected;
}

void TrackingPointManager::getFineTrackingPoints(const KeyFrame& keyFrame, int count,
                                                 std::vector<TrackingPoint*>& selected) {
    selected.clear();
    updateModelData(keyFrame);
    sortByTrackingScore(keyFrame, fineTrackingPoints, !partiallyOutOfView);
    if (count <= 0) {
        return;
    }
    for (TrackingPoint* point : fineTrackingPoints) {
        if (!point->isVisible) {
            continue;
        }
        point->sceneLevel = getSceneLevelForTrackingPoint(point, false);
        selected.push_back(point);
        if (selected.size() == static_cast<std::size_t>(count)) {
            break;
        }
    }
}

std::vector<TrackingPoint*> TrackingPointManager::getFineTrackingPoints(const KeyFrame& keyFrame, int count) {
    std::vector<TrackingPoint*> selected;
    getFineTrackingPoints(keyFrame, count, selected);
    return selected;
}

}  // namespace keldra
