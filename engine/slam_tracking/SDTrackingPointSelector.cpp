/*
 * Chooses, for each frame, which tracking points to track and marks where they project.
 * updateSelection holds the manager's update lock across the whole step. It updates the tracking
 * counts of the last selection, lets the manager refresh its local list as the option flags ask,
 * then selects from the previous inliers and the local list: by coarse and fine quotas, by score
 * under a grid with non-maximum suppression, or all at once, optionally thinned by pose
 * information. It then writes the tracking mask and bounding box around the selected projections
 * and may drop points that land on each other.
 */
#include "engine/slam_tracking/SDTrackingPointSelector.h"

#include "engine/config/CVConfig.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/map/MapReader.h"
#include "engine/slam_tracking/CameraCentre.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace keldra {

namespace {

// Points whose sceneLevel lies outside 0 to 3 are rejected by the distribution selection.
constexpr int kLevels = 4;
constexpr unsigned char kMaskMark = 32;
// These marks are only ever compared with kNonMaxFree, so the two values need only differ.
constexpr unsigned char kNonMaxFree = 'u';
constexpr unsigned char kNonMaxTaken = 'm';
constexpr float kCosNormalAngle = 0.3420202f;  // cos 70 degrees
constexpr float kCosViewAngle = 0.7660444f;    // cos 40 degrees
// Statistics saturate after this many frames in a row.
constexpr double kTrackingCountScale = 40.0;
// Shifts of the mask scale exponent beyond this leave no mask.
constexpr unsigned kMaxMaskShift = 30;

// The per-level quotas: weights (1 / 2^L)^2, five times that on levels 2 and 3, of the cap,
// rounded to the nearest integer with ties to even (305, 76, 95, 24 for 500).
std::array<int, kLevels> levelQuotas() {
    const std::array<double, kLevels> weights{1.0, 0.25, 0.3125, 0.078125};
    const double sum = weights[0] + weights[1] + weights[2] + weights[3];
    std::array<int, kLevels> quotas{};
    for (int level = 0; level < kLevels; ++level) {
        // With the cap of 500 and a weight sum of 1.640625, level 1 gets 500 × 0.25 / 1.640625 =
        // 76.19, rounded to 76.
        quotas[static_cast<std::size_t>(level)] = static_cast<int>(
            std::nearbyint(SDTrackingPointSelector::MAX_NUM_SELECTED_POINTS * weights[static_cast<std::size_t>(level)] / sum));
    }
    return quotas;
}

// Truncated to an index of 0 ... size - 1; what is not a number counts as 0.
int clampedIndex(float value, int size) {
    // The negated test also catches NaN. For size 640, -3 gives 0, 12.9 gives 12 and 700 gives
    // 639.
    if (!(value >= 0.0f)) {
        return 0;
    }
    if (value >= static_cast<float>(size - 1)) {
        return size - 1;
    }
    return static_cast<int>(value);
}

// Orders what is not a number below everything, so that sorting stays well defined.
double rankValue(double value) {
    return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
}

// A length in level-0 pixels scaled by the resolution factor; a factor that is not a positive
// number counts as 1.
int scaledByFactor(float pixels, float factor) {
    // A factor of 0.5 turns 20 pixels into 10; a NaN, infinite or zero factor leaves 20. The cap
    // keeps the product within int.
    const float usable = std::isfinite(factor) && factor > 0.0f ? std::min(factor, 1.0e4f) : 1.0f;
    return static_cast<int>(pixels * usable);
}

// A finite pixel position that converts to int.
bool usablePixel(const TooN::Vector<2, float>& pixel) {
    constexpr float kLimit = 1.0e9f;
    // The limit is below INT_MAX, so the later int casts are defined; NaN fails both comparisons
    // and is rejected.
    return std::fabs(pixel[0]) < kLimit && std::fabs(pixel[1]) < kLimit;
}

bool seenWithin(const TooN::Vector<3, float>& from, const TooN::Vector<3, float>& worldPos,
                const TooN::Vector<3, float>& viewing, float cosine) {
    const TooN::Vector<3, float> direction = from - worldPos;
    // The cosine of the angle between `viewing`, which callers pass as a unit vector, and the
    // direction from the point to `from`. A zero direction gives NaN, which fails the test.
    return (direction * viewing) / std::sqrt(direction * direction) > cosine;
}

}  // namespace

SDTrackingPointSelector::SDTrackingPointSelector(SDTrackingPointManager& manager, bool keepMaskPrivate)
    : keepMaskPrivate(keepMaskPrivate), manager(manager) {}

void SDTrackingPointSelector::setCameraModel(const CameraModel_<float>& model, float factor) {
    // The camera is stored before the maps are sized, so hasGrid compares the new maps with the
    // new size.
    camera = model;
    createDistributionAndNonMaxMaps(camera.cameraWidth, camera.cameraHeight);
    resolutionFactor = factor;
}

void SDTrackingPointSelector::createDistributionAndNonMaxMaps(int width, int height) {
    // A repeat of the current size keeps the maps, their contents and overlapStamp.
    if (width <= 0 || height <= 0 || (width == overlapMap.width && height == overlapMap.height)) {
        return;
    }
    // The longer side gets 16 cells and the shorter side as many cells of about that size: 640 ×
    // 480 gives 16 columns and ceil(12) = 12 rows, each cell 40 × 40 pixels.
    if (width > height) {
        gridColumns = 16;
        gridRows = static_cast<int>(std::ceil(16.0f * static_cast<float>(height) / static_cast<float>(width)));
    } else {
        gridRows = 16;
        gridColumns = static_cast<int>(std::ceil(16.0f * static_cast<float>(width) / static_cast<float>(height)));
    }
    cellWidth = static_cast<float>(width) / static_cast<float>(gridColumns);
    cellHeight = static_cast<float>(height) / static_cast<float>(gridRows);
    for (int level = 0; level < kLevels; ++level) {
        distributionMaps[static_cast<std::size_t>(level)] =
            Layer<int>(gridColumns, gridRows, nullptr, FrameColorSpace::Grey);
        nonMaxMaps[static_cast<std::size_t>(level)] = Layer<unsigned char>(width, height, nullptr, FrameColorSpace::Grey);
    }
    // overlapMap and overlapStamp restart together, so stamps count up from 1 on the new map.
    overlapMap = Layer<int>(width, height, nullptr, FrameColorSpace::Grey);
    overlapStamp = 0;
}

bool SDTrackingPointSelector::hasGrid() const {
    // True only after setCameraModel has sized the maps for the current camera; selection and
    // overlap dropping both check it.
    return gridColumns > 0 && gridRows > 0 && camera.cameraWidth > 0 && camera.cameraHeight > 0 &&
           overlapMap.width == camera.cameraWidth && overlapMap.height == camera.cameraHeight;
}

void SDTrackingPointSelector::clearPoint(SDTrackingPoint& point) {
    // Resets the flags that mark a point as matched in the last frame; its counts and scores stay.
    point.isInlier = false;
    point.isKLTTracked = false;
    point.found = false;
}

void SDTrackingPointSelector::updateSelection(const TooN::SE3<float>& pose, int options, bool reset) {
    // Held across the refresh and the selection, so a rebuild cannot change worldPos or
    // scoreStrength while points are chosen; the refresh calls take it again, which the recursive
    // mutex allows.
    std::lock_guard<std::recursive_mutex> step(manager.updateMutex);
    if (reset) {
        // The selection is emptied before the count update below, so a reset frame updates no
        // counts.
        selectedPoints.clear();
        manager.resetAllTrackingPoints();
    }
    if ((options & SELECT_FULL_MAP) != 0) {
        // With both flags set, the local refresh runs second and its keyframe set is the one kept.
        manager.updateToTrackingPointsOfFullMap();
    }
    if ((options & SELECT_UPDATE_LOCAL_POINTS) != 0) {
        manager.updateLocalTrackingPoints(pose);
    }
    if (!reset) {
        // Counts from the last selection. An inlier extends a positive run, or starts at 1 after
        // misses: 3 becomes 4 and -2 becomes 1. A miss sets the count to minus the misses in a
        // row: regression 0 then 1 gives -1 then -2. The score is count / 40 clipped to [-1, 1],
        // so 20 gives 0.5 and 60 gives 1.
        for (const std::shared_ptr<SDTrackingPoint>& point : selectedPoints) {
            if (point->isInlier) {
                point->trackingRegressionCount = 0;
                point->trackingCount = point->trackingCount < 0 ? 1 : point->trackingCount + 1;
            } else {
                const std::int32_t regression = point->trackingRegressionCount;
                point->trackingRegressionCount = regression + 1;
                point->trackingCount = -(regression + 1);
            }
            point->scoreTrackingCount =
                std::clamp(static_cast<double>(point->trackingCount) / kTrackingCountScale, -1.0, 1.0);
        }
    }
    // Gathered after the refresh and before any filtering; previousCoarse counts inliers on levels
    // 2 and above and is not reduced when later filters drop some of them.
    _previousInliers.clear();
    std::size_t previousCoarse = 0;
    for (const std::shared_ptr<SDTrackingPoint>& point : selectedPoints) {
        if (point->isInlier) {
            _previousInliers.push_back(point);
            previousCoarse += point->sceneLevel > 1 ? 1 : 0;
        }
    }
    if (hasGrid()) {
        selectForPose(pose, options, previousCoarse);
    } else {
        // Without a grid the selection is emptied; the bounding box is still recomputed from the
        // empty list.
        selectedPoints.clear();
    }
    updateBoundingBox();
    // Overlap dropping runs only in coarse-fine mode with the drop flag, and after the mask and
    // box are drawn.
    if (hasGrid() && (options & SELECT_COARSE_FINE) != 0 && (options & SELECT_DROP_OVERLAPPING) != 0) {
        dumpOverlappingPoints(selectedPoints);
    }
}

void SDTrackingPointSelector::selectForPose(const TooN::SE3<float>& pose, int options, std::size_t previousCoarse) {
    if ((options & SELECT_ALL_LOCAL_POINTS) != 0) {
        // All-local mode: every local point plus the previous inliers missing from the list,
        // filtered only by projection and map state, with no quota or grid.
        std::lock_guard<std::mutex> lock(manager.localPointsMutex);
        const PointList& local = manager.localTrackingPoints;
        // The previous inliers that the local list lacks go first, in their order.
        _candidates.assign(local.begin(), local.end());
        // Sorted by pointer value, as binary_search needs; membership here means the same object,
        // not the same map point.
        std::sort(_candidates.begin(), _candidates.end());
        _newPoints.clear();
        for (const std::shared_ptr<SDTrackingPoint>& inlier : _previousInliers) {
            if (!std::binary_search(_candidates.begin(), _candidates.end(), inlier)) {
                _newPoints.push_back(inlier);
            }
        }
        selectedPoints.clear();
        selectedPoints.insert(selectedPoints.end(), _newPoints.begin(), _newPoints.end());
        selectedPoints.insert(selectedPoints.end(), local.begin(), local.end());
        filterByVisibilityAndGoodness(selectedPoints, pose);
    } else {
        // Candidates are the local points not flagged as inliers; the previous inliers join
        // separately below.
        _candidates.clear();
        {
            std::lock_guard<std::mutex> lock(manager.localPointsMutex);
            for (const std::shared_ptr<SDTrackingPoint>& point : manager.localTrackingPoints) {
                if (!point->isInlier) {
                    _candidates.push_back(point);
                }
            }
        }
        if ((options & SELECT_NO_VIEW_ANGLE_FILTER) == 0) {
            // The previous inliers are view-angle filtered here; the candidates are checked one by
            // one in acceptsCandidate.
            filterByMeasViewAngle(_previousInliers, cameraCentreOf(pose));
        }
        filterByVisibilityAndGoodness(_previousInliers, pose);
        if ((options & SELECT_COARSE_FINE) != 0) {
            _newPoints.clear();
            // The last two arguments are the kept previous inliers and the coarse inliers counted
            // before filtering; the quotas subtract them.
            selectByCoarseFineAndScore(_newPoints, _candidates, pose, options, static_cast<int>(_previousInliers.size()),
                                       static_cast<int>(previousCoarse));
            selectedPoints.clear();
            selectedPoints.reserve(MAX_NUM_SELECTED_POINTS);
            selectedPoints.insert(selectedPoints.end(), _previousInliers.begin(), _previousInliers.end());
            selectedPoints.insert(selectedPoints.end(), _newPoints.begin(), _newPoints.end());
        } else {
            // Here the previous inliers compete as candidates; their inlier flag adds 1 to the
            // sort key, which puts them ahead.
            _candidates.insert(_candidates.end(), _previousInliers.begin(), _previousInliers.end());
            selectedPoints.clear();
            selectByScoreAndDistribution(selectedPoints, _candidates, options, pose);
        }
    }
    if ((options & SELECT_BY_INFORMATION) != 0) {
        // Applied after either path, to the whole selection.
        selectPointsByInformation(pose);
    }
}

void SDTrackingPointSelector::filterByVisibilityAndGoodness(PointList& points, const TooN::SE3<float>& pose) {
    std::size_t kept = 0;
    // Compacts in place and keeps the order; a rejected point is cleared so that its inlier flag
    // does not reach the next frame's counts.
    for (std::size_t i = 0; i < points.size(); ++i) {
        SDTrackingPoint& point = *points[i];
        // A bad map point is rejected before any projection is tried.
        if (!point.isMapPointBad() && point.projectPoint(pose, camera)) {
            points[kept++] = std::move(points[i]);
        } else {
            clearPoint(point);
        }
    }
    points.resize(kept);
}

void SDTrackingPointSelector::filterByMeasViewAngle(PointList& points, const TooN::Vector<3, float>& c) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (checkMeasViewAngle(*points[i], c)) {
            points[kept++] = std::move(points[i]);
        }
    }
    // Rejected points need no clearing here, because checkMeasViewAngle has already reset their
    // flags.
    points.resize(kept);
}

bool SDTrackingPointSelector::checkMeasViewAngle(SDTrackingPoint& point, const TooN::Vector<3, float>& c) {
    const TooN::Vector<3, float> toCamera = c - point.worldPos;
    // Unit vector from the point to the camera centre; a camera at the point gives NaN, and every
    // test below then fails.
    const TooN::Vector<3, float> viewing = toCamera / std::sqrt(toCamera * toCamera);
    const float normalLength = std::sqrt(point.normal * point.normal);
    // Three tests in order: the normal within 70 degrees of the view direction; without a normal,
    // the camera centre of the point's own patch within 40 degrees; otherwise the camera centre of
    // any measurement descriptor within 40 degrees.
    bool accepted = false;
    if (normalLength != 0.0f) {
        // An angle test: the map keeps normals at any length.
        accepted = (point.normal * viewing) / normalLength > kCosNormalAngle;
    } else if (point.usePatchViewpoint) {
        const TooN::Vector<3, float> patchCameraCentre = point.ownDescriptor()->cameraCentre;
        accepted = seenWithin(patchCameraCentre, point.worldPos, viewing, kCosViewAngle);
    } else {
        const auto descriptors = point.measDescriptors();
        accepted = std::any_of(descriptors->begin(), descriptors->end(), [&](const DescriptorWithWorldPos& record) {
            return seenWithin(record.cameraCentre, point.worldPos, viewing, kCosViewAngle);
        });
    }
    if (!accepted) {
        // Rejection clears isInlier, found and isVisible; isKLTTracked is left as it was.
        point.isInlier = false;
        point.found = false;
        point.isVisible = false;
    }
    return accepted;
}

bool SDTrackingPointSelector::acceptsCandidate(SDTrackingPoint& point, const TooN::Vector<3, float>& c, int options,
                                               const TooN::SE3<float>& pose) {
    // View angle first, then map state and projection; a point that fails either ends with its
    // flags off.
    if ((options & SELECT_NO_VIEW_ANGLE_FILTER) == 0 && !checkMeasViewAngle(point, c)) {
        return false;
    }
    if (point.isMapPointBad() || !point.projectPoint(pose, camera)) {
        clearPoint(point);
        return false;
    }
    return true;
}

void SDTrackingPointSelector::selectByScoreAndDistribution(PointList& out, PointList& candidates, int options,
                                                           const TooN::SE3<float>& pose) {
    if (!hasGrid()) {
        return;
    }
    for (int level = 0; level < kLevels; ++level) {
        Layer<int>& cells = distributionMaps[static_cast<std::size_t>(level)];
        // Cell counts and non-maximum marks start empty on every call.
        std::fill(cells.data, cells.data + static_cast<std::size_t>(cells.width) * cells.height, 0);
        if (useNonMaxSuppression) {
            Layer<unsigned char>& nonMax = nonMaxMaps[static_cast<std::size_t>(level)];
            std::memset(nonMax.data, kNonMaxFree, static_cast<std::size_t>(nonMax.width) * nonMax.height);
        }
    }
    // Computed once: the cap is a constant, so the quotas never change.
    static const std::array<int, kLevels> quotas = levelQuotas();

    // Sort key: 1 for an inlier, plus scoreTrackingCount in [-1, 1], plus 0.1 when the map point
    // is initialised; ties go to scoreStrength. An initialised inlier with score 0.5 keys 1.6 and
    // ranks above a non-inlier with score 1, which keys at most 1.1.
    std::sort(candidates.begin(), candidates.end(),
              [](const std::shared_ptr<SDTrackingPoint>& a, const std::shared_ptr<SDTrackingPoint>& b) {
                  const auto key = [](const SDTrackingPoint& p) {
                      return rankValue((p.isInlier ? 1.0f : 0.0f) + static_cast<float>(p.scoreTrackingCount) +
                                       (p.isMapPointInitialized() ? 0.1f : 0.0f));
                  };
                  const double keyA = key(*a);
                  const double keyB = key(*b);
                  if (keyA != keyB) {
                      return keyA > keyB;
                  }
                  return rankValue(a->scoreStrength) > rankValue(b->scoreStrength);
              });

    const int cells = gridColumns * gridRows;
    // Ceiling of the cap over the cells: 500 over 16 × 12 = 192 cells gives 3 per cell, per level,
    // since each level has its own grid.
    const int cellQuota = (MAX_NUM_SELECTED_POINTS + cells - 1) / cells;
    const int width = camera.cameraWidth;
    const int height = camera.cameraHeight;
    // Suppression radius: an image 640 wide gives 16 pixels.
    const int radius = std::max(width, height) / 40;
    const TooN::Vector<3, float> c = cameraCentreOf(pose);
    std::array<int, kLevels> perLevel{};
    for (const std::shared_ptr<SDTrackingPoint>& candidate : candidates) {
        SDTrackingPoint& point = *candidate;
        // Inliers skip the view-angle and projection checks; in this path they have already passed
        // the previous-inlier filters.
        if (!point.isInlier && !acceptsCandidate(point, c, options, pose)) {
            continue;
        }
        const int level = point.sceneLevel;
        if (level < 0 || level >= kLevels) {
            clearPoint(point);
            continue;
        }
        const std::size_t l = static_cast<std::size_t>(level);
        const float u = point.pixProjected[0];
        const float v = point.pixProjected[1];
        // Cell and pixel indices are clamped, so a projection off the image counts toward the
        // nearest border cell.
        int& cell = *distributionMaps[l].ptr(clampedIndex(u / cellWidth, gridColumns), clampedIndex(v / cellHeight, gridRows));
        const int px = clampedIndex(u, width);
        const int py = clampedIndex(v, height);
        // Rejected when its cell is full, its level's quota is used up, or an earlier pick on the
        // same level lies within the radius.
        if (cell >= cellQuota || perLevel[l] >= quotas[l] ||
            (useNonMaxSuppression && *nonMaxMaps[l].ptr(px, py) != kNonMaxFree)) {
            clearPoint(point);
            continue;
        }
        ++perLevel[l];
        ++cell;
        if (useNonMaxSuppression) {
            Layer<unsigned char>& nonMax = nonMaxMaps[l];
            // Marks a square of side 2 × radius + 1 around the pick, clipped to the image, on this
            // level only.
            const int right = std::min(px + radius, width - 1);
            const int left = std::max(px - radius, 0);
            for (int row = std::max(py - radius, 0); row <= std::min(py + radius, height - 1); ++row) {
                std::memset(nonMax.ptr(left, row), kNonMaxTaken, static_cast<std::size_t>(right - left + 1));
            }
        }
        out.push_back(candidate);
    }
}

void SDTrackingPointSelector::selectByCoarseFineAndScore(PointList& out, const PointList& candidates,
                                                         const TooN::SE3<float>& pose, int options, int a, int b) {
    // Takes coarse candidates (level 2 and above) first, then fine ones, each group in order of
    // tracking score and then strength; only candidates that acceptsCandidate passes count against
    // a quota.
    out.reserve(static_cast<std::size_t>(std::max(MAX_NUM_SELECTED_POINTS - a, 0)));
    _coarse.clear();
    _fine.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : candidates) {
        (point->sceneLevel > 1 ? _coarse : _fine).push_back(point);
    }
    const auto byScore = [](const std::shared_ptr<SDTrackingPoint>& p, const std::shared_ptr<SDTrackingPoint>& q) {
        const double scoreP = rankValue(p->scoreTrackingCount);
        const double scoreQ = rankValue(q->scoreTrackingCount);
        if (scoreP != scoreQ) {
            return scoreP > scoreQ;
        }
        return rankValue(p->scoreStrength) > rankValue(q->scoreStrength);
    };
    std::sort(_coarse.begin(), _coarse.end(), byScore);
    std::sort(_fine.begin(), _fine.end(), byScore);

    const TooN::Vector<3, float> c = cameraCentreOf(pose);
    const auto take = [&](const PointList& group, long quota) {
        for (const std::shared_ptr<SDTrackingPoint>& point : group) {
            if (quota <= 0) {
                return;
            }
            if (acceptsCandidate(*point, c, options, pose)) {
                out.push_back(point);
                --quota;
            }
        }
    };
    // The coarse quota is 30% of the cap minus the previous coarse inliers: 150 − 40 = 110. The
    // fine quota is what remains after the coarse picks and the previous inliers: 500 − 110 − 100
    // = 290. A quota of zero or less takes nothing.
    take(_coarse, static_cast<long>(MAX_NUM_SELECTED_POINTS * 0.3) - b);
    take(_fine, static_cast<long>(MAX_NUM_SELECTED_POINTS) - static_cast<long>(out.size()) - a);
}

void SDTrackingPointSelector::updateBoundingBox() {
    // The shift is capped at 30 so that shifting an int stays defined; each mask cell covers
    // 2^shift pixels per side.
    const unsigned shift = std::min(CVConfig().MASKING_SCALE_EXP, kMaxMaskShift);
    const int width = std::max(camera.cameraWidth, 0);
    const int height = std::max(camera.cameraHeight, 0);
    const int columns = width >> shift;
    const int rows = height >> shift;
    if (trackingMask.width != columns || trackingMask.height != rows) {
        // Resized only when the size changes.
        trackingMask.resize(columns, rows, nullptr, 0, FrameColorSpace::Grey);
    }
    SharedTrackingData* shared = keepMaskPrivate ? nullptr : &SharedTrackingData::get_instance();
    const int r = scaledByFactor(20.0f, resolutionFactor);
    if (columns > 0 && rows > 0) {
        // Every mask cell starts at 1; cells near a selected projection are set to kMaskMark.
        std::memset(trackingMask.data, 1, static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
        for (const std::shared_ptr<SDTrackingPoint>& point : selectedPoints) {
            if (!usablePixel(point->pixProjected)) {
                continue;
            }
            const int iu = static_cast<int>(point->pixProjected[0]);
            const int iv = static_cast<int>(point->pixProjected[1]);
            // For shift 3 and r 20 at pixel (100, 50): rows run from 30 >> 3 = 3 up to 71 >> 3 = 8
            // exclusive, and columns from 10 up to 15 exclusive.
            const int rowBegin = std::clamp((iv - r) >> shift, 0, rows - 1);
            const int rowEnd = std::clamp((iv + r + 1) >> shift, 0, rows);
            const int columnBegin = std::clamp((iu - r) >> shift, 0, columns - 1);
            const int columnEnd = std::clamp((iu + r + 1) >> shift, 0, columns);
            if (columnEnd <= columnBegin) {
                continue;
            }
            for (int row = rowBegin; row < rowEnd; ++row) {
                std::memset(trackingMask.ptr(columnBegin, row), kMaskMark,
                            static_cast<std::size_t>(columnEnd - columnBegin));
            }
            if (shared == nullptr) {
                continue;
            }
            // The shared mask is sized elsewhere: only what lies inside it is marked.
            Image<unsigned char>& mask = shared->mask;
            // The shared mask is only written where both the row and the column lie inside it.
            const int sharedColumnEnd = std::min(columnEnd, mask.width);
            const int sharedRowEnd = std::min(rowEnd, mask.height);
            for (int row = rowBegin; row < sharedRowEnd && columnBegin < sharedColumnEnd; ++row) {
                std::memset(mask.ptr(columnBegin, row), kMaskMark, static_cast<std::size_t>(sharedColumnEnd - columnBegin));
            }
        }
    }

    _xs.clear();
    _ys.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : selectedPoints) {
        if (usablePixel(point->pixProjected)) {
            _xs.push_back(static_cast<double>(point->pixProjected[0]));
            _ys.push_back(static_cast<double>(point->pixProjected[1]));
        }
    }
    std::sort(_xs.begin(), _xs.end());
    std::sort(_ys.begin(), _ys.end());
    int x0 = width;
    int y0 = height;
    int x1 = 0;
    int y1 = 0;
    const std::size_t n = _xs.size();
    // With more than ten projections, the extent runs from the sixth smallest to the sixth largest
    // coordinate on each axis, so five outliers at each end do not stretch it.
    if (n > 10) {
        const double xl = _xs[5];
        const double yl = _ys[5];
        const double xh = _xs[n - 6];
        const double yh = _ys[n - 6];
        spreadBox = {static_cast<float>(xl), static_cast<float>(yl), static_cast<float>(xl - xh),
                     static_cast<float>(yl - yh)};
        // The trimmed extent grows by 10 pixels, clipped to the image.
        x0 = static_cast<int>(std::max(0.0, xl - 10.0));
        y0 = static_cast<int>(std::max(0.0, yl - 10.0));
        x1 = static_cast<int>(std::min(static_cast<double>(width - 1), xh + 10.0));
        y1 = static_cast<int>(std::min(static_cast<double>(height - 1), yh + 10.0));
    }
    // A further margin of 10 pixels scaled by the resolution factor, clipped to the image.
    const int m = scaledByFactor(10.0f, resolutionFactor);
    boundingBox.x = std::max(x0 - m, 0);
    boundingBox.y = std::max(y0 - m, 0);
    boundingBox.width = std::min(x1 + m, width) - boundingBox.x;
    boundingBox.height = std::min(y1 + m, height) - boundingBox.y;

    // The shared region grows to cover both itself and this box; it is never shrunk here.
    if (shared != nullptr) {
        ovrix::sdk::Rectangle<int>& region = shared->region;
        const int right = std::max(region.x + region.width, boundingBox.x + boundingBox.width);
        const int bottom = std::max(region.y + region.height, boundingBox.y + boundingBox.height);
        region.x = std::min(region.x, boundingBox.x);
        region.y = std::min(region.y, boundingBox.y);
        region.width = right - region.x;
        region.height = bottom - region.y;
    }
}

void SDTrackingPointSelector::dumpOverlappingPoints(PointList& points) {
    if (!hasGrid()) {
        return;
    }
    const int width = camera.cameraWidth;
    const int height = camera.cameraHeight;
    // Before the stamp would overflow, the map is cleared and counting starts again.
    if (overlapStamp == std::numeric_limits<int>::max()) {
        // Stamps start again: no cell may keep a stamp that a later call takes.
        std::fill(overlapMap.data, overlapMap.data + static_cast<std::size_t>(width) * height, 0);
        overlapStamp = 0;
    }
    // Cells hold the stamp of the call that marked them; only this call's stamp counts as taken,
    // so older marks need no clearing.
    const int stamp = ++overlapStamp;
    const float w = static_cast<float>(width);
    // Square size from the spread: a 320 × 240 spread on a 640-wide image gives q = 277.1 / 640 =
    // 0.433 and k = floor(0.433 × 10.24) = 4, then 4 − 2 = 2, so t = u = 1 and each point takes x
    // − 1 to x + 1. A spread with q ≤ 0.09 gives k = 1: the cells x − 1 and x.
    const float q = std::sqrt((spreadBox.width * spreadBox.height) / (w * w));
    int k = static_cast<int>(std::floor((q > 0.09f ? q : 0.0f) * (w * 0.016f)));
    k = k < 4 ? 1 : k - 2;
    const int t = (k + 1) / 2;
    const int u = k / 2;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SDTrackingPoint& point = *points[i];
        const int x = clampedIndex(point.pixProjected[0], width);
        const int y = clampedIndex(point.pixProjected[1], height);
        // A point landing on a cell that an earlier point of this call took is dropped and
        // cleared; earlier points in the list win.
        if (*overlapMap.ptr(x, y) == stamp) {
            clearPoint(point);
            continue;
        }
        const int columnBegin = std::clamp(x - t, 0, width - 1);
        const int columnEnd = std::min(x + u + 1, width);
        for (int row = std::clamp(y - t, 0, height - 1); row < std::min(y + u + 1, height); ++row) {
            std::fill(overlapMap.ptr(columnBegin, row), overlapMap.ptr(columnEnd, row), stamp);
        }
        points[kept++] = std::move(points[i]);
    }
    points.resize(kept);
}

void SDTrackingPointSelector::separateFineAndCoarse(const PointList& points, PointList& fine, PointList& coarse) const {
    // Levels 0 and 1 are fine and levels 2 and above coarse, as in the other splits.
    fine.clear();
    coarse.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        (point->sceneLevel < 2 ? fine : coarse).push_back(point);
    }
}

void SDTrackingPointSelector::selectPointsByInformation(const TooN::SE3<float>& pose) {
    _coarse.clear();
    _fine.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : selectedPoints) {
        (point->sceneLevel > 1 ? _coarse : _fine).push_back(point);
    }
    // Each group yields at most 80 points (twice 40); the coarse ones come first in the result.
    calcualteMostInformativePoints(_coarse, 40, pose, _coarseOut, true);
    calcualteMostInformativePoints(_fine, 40, pose, _fineOut, false);
    selectedPoints.clear();
    selectedPoints.insert(selectedPoints.end(), _coarseOut.begin(), _coarseOut.end());
    selectedPoints.insert(selectedPoints.end(), _fineOut.begin(), _fineOut.end());
}

void SDTrackingPointSelector::calcualteMostInformativePoints(PointList& points, int n, const TooN::SE3<float>& pose,
                                                            PointList& out, bool coarse) {
    out.clear();
    const std::size_t wanted = static_cast<std::size_t>(std::max(n, 0));
    const std::size_t limit = 2 * wanted;
    out.reserve(limit);
    std::size_t kept = 0;
    // The first `wanted` inliers go straight to the result; later inliers are cleared and stay
    // among the candidates. With 40 wanted and 50 inliers, 10 are cleared.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i]->isInlier) {
            if (out.size() < wanted) {
                out.push_back(std::move(points[i]));
                continue;
            }
            clearPoint(*points[i]);
        }
        points[kept++] = std::move(points[i]);
    }
    points.resize(kept);
    if (out.size() == wanted) {
        return;
    }
    // A fine group with fewer than int(0.75 × 40) = 30 inliers takes every remaining point, with
    // no limit.
    if (!coarse && out.size() < static_cast<std::size_t>(static_cast<int>(0.75 * static_cast<double>(wanted)))) {
        out.insert(out.end(), points.begin(), points.end());
        points.clear();
        std::puts("selecting all points for desc matching!");
        return;
    }

    // The pose of the first local keyframe; the identity without one.
    TooN::SE3<float> keyFramePose;
    {
        // Taken again, which the recursive mutex allows inside updateSelection; the reader guard
        // covers the read of the keyframe's pose.
        std::lock_guard<std::recursive_mutex> lock(manager.updateMutex);
        if (!manager.localKeyFrames.empty()) {
            const MapReader reader(manager.map);
            keyFramePose = manager.localKeyFrames.begin()->getCamFromWorld();
        }
    }
    const TooN::Matrix<3, 3, float> M =
        pose.get_rotation().get_matrix() * keyFramePose.get_rotation().get_matrix().T();
    // Used as y = M·worldPos + m below; M and m come from the current pose and the pose of the
    // first local keyframe.
    const TooN::Vector<3, float> m = pose.get_translation() - M * keyFramePose.get_translation();

    _rows.resize(points.size());
    TooN::Vector<6, float> S = TooN::Zeros;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SDTrackingPoint& point = *points[i];
        InformationRow& row = _rows[i];
        const TooN::Vector<3, float> y = M * point.worldPos + m;
        const float u = y[0] / y[2];
        const float v = y[1] / y[2];
        // Entries of the 2 × 2 derivative of (u, v) with respect to the first two coordinates of
        // the transformed point; its determinant minus 1 gives d.
        const float j00 = (M(0, 0) - u * M(2, 0)) / y[2];
        const float j01 = (M(0, 1) - u * M(2, 1)) / y[2];
        const float j10 = (M(1, 0) - v * M(2, 0)) / y[2];
        const float j11 = (M(1, 1) - v * M(2, 1)) / y[2];
        const float determinant = j00 * j11 - j01 * j10;
        const double d = static_cast<double>(determinant) - 1.0;
        point.calcJacobian();
        const double px = 2.0 * static_cast<double>(point.pixProjected[0]);
        const double py = 2.0 * static_cast<double>(point.pixProjected[1]);
        // g[k] = 2 (u J(0,k) + v J(1,k)), from the projected pixel and the point's Jacobian.
        for (int k = 0; k < 6; ++k) {
            row.g[k] = static_cast<float>(px * static_cast<double>(point.jacobian(0, k)) +
                                          py * static_cast<double>(point.jacobian(1, k)));
        }
        // A view that keeps the point's neighbourhood at its size (d = 0) would weigh without
        // bound and turn the whole group's information into not-a-number.
        row.w = 1.0 / (d * d);
        if (!std::isfinite(row.w)) {
            row.w = 0.0;
        }
        for (int k = 0; k < 6; ++k) {
            // S sums, per pose parameter, the weighted squares of g over the group.
            S[k] += static_cast<double>(row.g[k]) * static_cast<double>(row.g[k]) * row.w;
        }
    }
    if (!points.empty()) {
        TooN::Vector<6, float> s;
        for (int k = 0; k < 6; ++k) {
            // Scales each parameter by 1 / (√S + 1); the +1 keeps the scale finite when a column
            // sums to 0. Each row's H is then w·g·gᵀ of the scaled g.
            s[k] = 1.0f / (std::sqrt(S[k]) + 1.0f);
        }
        for (InformationRow& row : _rows) {
            for (int k = 0; k < 6; ++k) {
                row.g[k] *= s[k];
            }
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 6; ++j) {
                    row.H(i, j) = static_cast<float>(row.w * static_cast<double>(row.g[i]) * static_cast<double>(row.g[j]));
                }
            }
        }
    }
    // Picks from the remaining points until `out` holds `limit`, counting the inliers already in
    // it.
    chooseByInformation(points, limit, out);
}

namespace {

// A^-1 from the Cholesky factor L (A = L L^T), by forward and back substitution of the identity.
// A matrix that is not positive definite gives entries that are not finite.
TooN::Matrix<6, 6, float> choleskyInverse(const TooN::Matrix<6, 6, float>& A) {
    TooN::Matrix<6, 6, float> L = TooN::Zeros;
    for (int j = 0; j < 6; ++j) {
        float diagonal = A(j, j);
        for (int k = 0; k < j; ++k) {
            diagonal -= L(j, k) * L(j, k);
        }
        L(j, j) = std::sqrt(diagonal);
        for (int i = j + 1; i < 6; ++i) {
            float value = A(i, j);
            for (int k = 0; k < j; ++k) {
                value -= L(i, k) * L(j, k);
            }
            L(i, j) = value / L(j, j);
        }
    }
    TooN::Matrix<6, 6, float> inverse;
    for (int column = 0; column < 6; ++column) {
        TooN::Vector<6, float> y;
        // Forward substitution: solves L y = e for the unit vector of this column.
        for (int i = 0; i < 6; ++i) {
            float value = i == column ? 1.0f : 0.0f;
            for (int k = 0; k < i; ++k) {
                value -= L(i, k) * y[k];
            }
            y[i] = value / L(i, i);
        }
        // Back substitution: solves Lᵀ x = y from the bottom row up, filling this column of the
        // inverse.
        for (int i = 5; i >= 0; --i) {
            float value = y[i];
            for (int k = i + 1; k < 6; ++k) {
                value -= L(k, i) * inverse(k, column);
            }
            inverse(i, column) = value / L(i, i);
        }
    }
    return inverse;
}

}  // namespace

void SDTrackingPointSelector::chooseByInformation(PointList& points, std::size_t limit, PointList& out) {
    TooN::Matrix<6, 6, float> A = TooN::Zeros;
    // Seeds: per pose parameter, the point whose gradient row reaches furthest along it.
    for (int k = 0; k < 6 && !points.empty() && out.size() < limit; ++k) {
        // At most six seeds, one per parameter while points remain; each seed leaves the
        // candidates, so none is taken twice.
        std::size_t best = 0;
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (static_cast<double>(_rows[i].g[k]) > static_cast<double>(_rows[best].g[k])) {
                best = i;
            }
        }
        A += _rows[best].H;
        moveRow(points, best, out);
    }

    float previous = 0.0f;
    for (int iteration = 0; !points.empty() && out.size() < limit; ++iteration) {
        // Until A is built from enough independent rows its inverse is not finite, every score is
        // NaN, and the fallback below takes the first point.
        const TooN::Matrix<6, 6, float> inverse = choleskyInverse(A);
        float best = -std::numeric_limits<float>::max();
        std::size_t pick = points.size();
        float pickScore = 0.0f;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const InformationRow& row = _rows[i];
            // The score w·gᵀA⁻¹g measures how large the row is against the information gathered so
            // far.
            const float quadratic = row.g * (inverse * row.g);
            const float score = static_cast<float>(static_cast<double>(quadratic) * row.w);
            if (!(score > best)) {
                continue;
            }
            pick = i;
            pickScore = score;
            // A candidate that leads the scan but scores below three quarters of the previous pick
            // ends the scan and is the one taken.
            if (iteration > 0 && score / previous < 0.75f) {
                break;
            }
            best = score;
        }
        if (pick == points.size()) {
            // No score is a number: the first point.
            pick = 0;
            // Recomputed for row 0 so that the next iteration's early stop has a reference score.
            const float quadratic = _rows[0].g * (inverse * _rows[0].g);
            pickScore = static_cast<float>(static_cast<double>(quadratic) * _rows[0].w);
        }
        A += _rows[pick].H;
        // The pick's score becomes the reference for the next iteration's early stop.
        previous = pickScore;
        moveRow(points, pick, out);
    }
}

void SDTrackingPointSelector::moveRow(PointList& points, std::size_t index, PointList& out) {
    out.push_back(std::move(points[index]));
    // Erased at the same index from both lists, so each row stays aligned with its point.
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(index));
    _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace keldra
