#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/object_tracking/VerdaneInterface.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace keldra {

class EdgeTrackingPoint;
class GradientMatchImage;

// Options of EdgeTerms::updateState.
struct EdgeStateOptions : VerdaneInterface::StateOptions {
    EdgeStateOptions() = default;
    EdgeStateOptions(bool rematch, std::int32_t level, float searchRange, float orientationWeight,
                     float slidingEdgeDistance, float termWeight)
        : rematch(rematch),
          level(level),
          searchRange(searchRange),
          orientationWeight(orientationWeight),
          slidingEdgeDistance(slidingEdgeDistance),
          termWeight(termWeight) {}

    bool rematch = false;            // project and match every point again at the new pose
    std::int32_t level = 0;          // gradient-image level to match on
    float searchRange = 0.0f;        // matching radius, pixels of that level
    float orientationWeight = 0.0f;  // weight of the angle residual and of the matching's orientation cost
    float slidingEdgeDistance = 0.0f;  // length of the image edge segment a match stands for, level pixels
    float termWeight = 0.0f;         // weight of the whole edge group; 0 weighs every point 1
};

// The edge part of the object tracker's pose optimisation. Every edge tracking point of the
// frame is matched to an edge pixel of the frame's gradient image; each matched (selected) point
// yields three residuals: the offset, in pixels of the matching level, of its projection from a
// short segment of the image edge centred on the matched pixel, and the misalignment of the
// projected model line with the image edge (angle weight times |sin| of the angle between the
// line and the image gradient, minus 1). Jacobian rows are for a pose increment applied on the
// left, translation first. It also recounts inliers after an optimisation and builds the grid of
// inlier-to-attempt ratios the optimiser's validity check uses.
//
// Runs on the object tracker's thread; the points are shared with the tracker, and `isInlier`,
// the one field read elsewhere meanwhile, is atomic. The gradient image is not owned: it must
// outlive the frame's optimisation and not change during it. The const operations share one
// scratch list (the scale estimate's copy of the errors), so one object serves one thread at a
// time.
class EdgeTerms : public VerdaneInterface {
public:
    using PointList = std::vector<std::shared_ptr<EdgeTrackingPoint>>;

    EdgeTerms();
    ~EdgeTerms() override;

    // Copies the camera (its lens projects, its focal lengths scale the rows); the pose's rotation
    // is re-orthonormalised.
    void initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& pose);
    // The frame's image and candidate points (null entries are left out); the selected list and
    // the level scales stay as they were until the next rematch.
    void setCurrentFrame(const GradientMatchImage& image, const PointList& points);
    // The frame's camera, the pose kept.
    void setCamera(const CameraModel_<float>& camera) { _camera = camera; }

    // Takes the pose, the angle weight and the segment length. With `rematch`, projects every
    // point at the pose (rotation re-orthonormalised), matches them on `level` within
    // `searchRange` (cost bound 2 searchRange^2, orientation weight as given), selects the found
    // ones in frame order and keeps the level's size over level 0's as the level scales. Without
    // a frame, or at a level the image lacks or of zero size, nothing is found: every point's
    // `found` and `isInlier` are cleared, no point is selected, the level scales stay. Then, on
    // every call, the point weight becomes termWeight / selected points (1 for a termWeight of 0
    // or no selected point). `options` must be an EdgeStateOptions: anything else throws
    // std::invalid_argument before anything changes.
    void updateState(const TooN::SE3<float>& pose, const StateOptions* options) override;

    // The selected points at the stored pose, angle weight and segment length.
    bool evaluateResidualsAndJacobians(std::vector<float>& residuals, std::vector<TooN::Vector<6, float>>& jacobians,
                                       std::vector<float>& pointErrors) const override;
    // Point i of `points` gives residuals and rows 3i to 3i + 2 and error i (the sum of its three
    // squares). Its matched pixel stands for the image edge from `pixFound` along the tangent of
    // `matchedDirection` by up to half the segment length (in level pixels) either way; residuals
    // 3i, 3i + 1 are the offset from the projection to the nearest point of that segment in level
    // pixels, 3i + 2 is angleWeight (|u| - 1), u the sine of the angle between the projected line
    // and the image gradient; a line whose image is undefined gives -angleWeight and a zero row.
    // A point on or behind the camera plane, or with a camera position that is not finite, gets
    // residuals 100000, error 3e10 and zero rows. False, with nothing written, when a vector
    // holds fewer than 3n, 3n, n entries, or without `tangentMode` (the only form there is).
    // Allocates nothing.
    bool evaluateResidualsAndJacobians(const PointList& points, std::vector<TooN::Vector<6, float>>& jacobians,
                                       std::vector<float>& residuals, std::vector<float>& pointErrors,
                                       float angleWeight, float segmentLength, bool tangentMode) const;

    // Robust scale of the errors, computed on a copy so that `pointErrors` keeps its order;
    // 1 for no errors.
    float calculateSigma(EstimatorType type, float factor, const std::vector<float>& pointErrors) const override;

    // Every complete triple of `residuals` costed (the selected points' residuals).
    float calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals, float squaredScale,
                                 std::vector<float>& weights) const override;
    // Per point with all three residuals in `residuals` (the first points.size() ones, or every
    // complete triple for an empty list): e their squared norm; the point adds rho(e) times the
    // point weight to the sum and its residuals weigh w(e) times the point weight (the losses of
    // LossFunction). Returns half the sum. Writes only the weights that `weights` holds.
    float calculateCostAndWeight(const PointList& points, EstimatorType type, const std::vector<float>& residuals,
                                 float squaredScale, std::vector<float>& weights) const;

    // Selected point i is an inlier when its position residuals' squared norm is at most
    // maxDistance^2 and residual 3i + 2 / angleWeight is at least cos(maxAngleDegrees) - 1 (the
    // angle test is skipped for an angle weight of 0); a point without its residuals is not.
    // Sets every selected point's `isInlier` and keeps the inliers' count and summed squared
    // position residuals.
    void recalculateInliersAndCost(const std::vector<float>& residuals, float maxDistance, float angleWeight,
                                   float maxAngleDegrees);

    // The ratio of inliers to attempts (every point of the frame) per cell of a grid laid over
    // the bounding box of the points' projections, rounded outward to whole pixels: square cells
    // of ceil(larger extent / cellsPerSide) pixels, at least minCellSize, row-major. A cell with
    // fewer than 8 attempts reads -1. Empty when the box has no area (all points on one pixel
    // row or column, or no point). Points whose projection is not finite or beyond 2^20 pixels
    // are left out; both sizes count as at least 1.
    std::vector<float> calcInlier2AttGrid(int minCellSize, int cellsPerSide) const;

    const PointList& points() const { return _points; }
    const PointList& selectedPoints() const { return _selected; }
    std::int32_t getNumberOfPoints() const { return static_cast<std::int32_t>(_points.size()); }
    std::int32_t getNumberOfSelectedPoints() const { return static_cast<std::int32_t>(_selected.size()); }
    std::int32_t getInlierCount() const { return _inlierCount; }
    float getInlierCost() const { return _inlierCost; }
    float pointWeight() const { return _pointWeight; }
    const TooN::SE3<float>& pose() const { return _pose; }

private:
    // Points matched nowhere: no frame, or a level that cannot be matched on.
    void clearMatches();
    // The first `count` triples of `residuals` (all of them complete).
    float costTriples(std::size_t count, EstimatorType type, const std::vector<float>& residuals, float squaredScale,
                      std::vector<float>& weights) const;

    const GradientMatchImage* _frame = nullptr;
    PointList _points;
    PointList _selected;
    CameraModel_<float> _camera;
    TooN::SE3<float> _pose;
    float _angleWeight = 0.0f;
    float _segmentLength = 0.0f;
    // The matching level's width and height over level 0's.
    float _levelScaleX = 1.0f;
    float _levelScaleY = 1.0f;
    float _inlierCost = 0.0f;
    std::int32_t _inlierCount = 0;
    float _pointWeight = 1.0f;
    // The scale estimate's copy of the errors, kept for its capacity.
    mutable std::vector<float> _sigmaScratch;
};

}  // namespace keldra
