/*
 * Turns matched edge tracking points into a least-squares problem over the camera pose. Each point
 * gives a triple of residuals: two for the offset across the matched image edge, which may slide
 * along it up to half a segment, and one for how well the projected model line lines up with the
 * edge. setCurrentFrame keeps the image and the points, and updateState with rematch projects and
 * matches them and picks the found ones. Residuals, robust costs and inlier flags all follow that
 * selection in the same order. calcInlier2AttGrid then sums up the inlier flags over the image.
 */
#include "engine/object_tracking/EdgeTerms.h"

#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "engine/object_tracking/PinholeIncrementRows.h"
#include "engine/optimization/LossFunction.h"
#include "engine/optimization/RobustScale.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// What a point on or behind the camera plane contributes: an outlier under any scale, finite so
// that no sum turns into NaN.
constexpr float kEdgeBehindResidual = 100000.0f;
// Equal to 3 * kEdgeBehindResidual², the squared norm of the triple such a point gets, so its
// point error agrees with its residuals.
constexpr float kEdgeBehindError = 3e10f;

// Projections farther out than this are no image positions; left out of the grid, they keep its
// integer arithmetic far from overflow.
constexpr float kGridCoordinateLimit = 1048576.0f;
// Attempts a grid cell needs before its ratio means anything.
constexpr int kGridMinAttempts = 8;

// True only when every component is finite, so points whose camera position holds NaN or infinity
// can be sent down the behind-camera path.
bool isFiniteVector3(const TooN::Vector<3, float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

EdgeTerms::EdgeTerms() = default;

EdgeTerms::~EdgeTerms() = default;

// The pose passes through withOrthonormalRotation before it is kept; the camera is copied.
void EdgeTerms::initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& pose) {
    _camera = camera;
    _pose = withOrthonormalRotation(pose);
}

// Only a pointer to the image is kept, so the image must outlive every later updateState that
// rematches. Null entries are dropped so that later loops can dereference without checks.
void EdgeTerms::setCurrentFrame(const GradientMatchImage& image, const PointList& points) {
    _frame = &image;
    // This object's own list would otherwise be cleared before it is read.
    if (&points == &_points) {
        return;
    }
    _points.clear();
    for (const std::shared_ptr<EdgeTrackingPoint>& point : points) {
        if (point) {
            _points.push_back(point);
        }
    }
}

// Leaves no point found, so the selection made after it is empty.
void EdgeTerms::clearMatches() {
    for (const std::shared_ptr<EdgeTrackingPoint>& point : _points) {
        point->found = false;
        point->isInlier.store(false);
    }
}

// Without rematch, the previous selection and level scales stay in use and only the weights and
// the pose change.
void EdgeTerms::updateState(const TooN::SE3<float>& pose, const StateOptions* options) {
    const EdgeStateOptions& edgeOptions = stateOptionsAs<EdgeStateOptions>(options, "EdgeTerms");
    _angleWeight = edgeOptions.orientationWeight;
    _segmentLength = edgeOptions.slidingEdgeDistance;
    _pose = pose;

    if (edgeOptions.rematch) {
        const TooN::SE3<float> projecting = withOrthonormalRotation(pose);
        for (const std::shared_ptr<EdgeTrackingPoint>& point : _points) {
            point->projectPoint(projecting, _camera);
        }
        const int level = edgeOptions.level;
        // Level 0 sizes are the divisors of the scales below, so a zero width or height there
        // would divide by zero.
        const bool matchable = _frame != nullptr && level >= 0 &&
                               static_cast<std::size_t>(level) < _frame->levels.size() &&
                               _frame->levels[0].width() > 0 && _frame->levels[0].height() > 0 &&
                               _frame->levels[static_cast<std::size_t>(level)].width() > 0 &&
                               _frame->levels[static_cast<std::size_t>(level)].height() > 0;
        if (matchable) {
            const float range = edgeOptions.searchRange;
            _frame->matchEdgePoints(_points, range, 2.0f * range * range, _angleWeight, level);
            const GradientMatchImage::LevelData& matched = _frame->levels[static_cast<std::size_t>(level)];
            // For example, a level 320 wide over a level-0 width of 640 gives 0.5. It scales the
            // residuals into that level's pixels.
            _levelScaleX = static_cast<float>(matched.width()) / static_cast<float>(_frame->levels[0].width());
            _levelScaleY = static_cast<float>(matched.height()) / static_cast<float>(_frame->levels[0].height());
        } else {
            clearMatches();
        }
        // Residual triple i belongs to _selected[i]; the order of _points is kept.
        _selected.clear();
        for (const std::shared_ptr<EdgeTrackingPoint>& point : _points) {
            if (point->found) {
                _selected.push_back(point);
            }
        }
    }

    // The group carries a fixed total weight however many points match.
    _pointWeight = edgeOptions.termWeight != 0.0f && !_selected.empty()
                       ? edgeOptions.termWeight / static_cast<float>(_selected.size())
                       : 1.0f;
}

// Note the swapped order of residuals and jacobians between the two overloads.
bool EdgeTerms::evaluateResidualsAndJacobians(std::vector<float>& residuals,
                                              std::vector<TooN::Vector<6, float>>& jacobians,
                                              std::vector<float>& pointErrors) const {
    return evaluateResidualsAndJacobians(_selected, jacobians, residuals, pointErrors, _angleWeight, _segmentLength,
                                         true);
}

bool EdgeTerms::evaluateResidualsAndJacobians(const PointList& points, std::vector<TooN::Vector<6, float>>& jacobians,
                                              std::vector<float>& residuals, std::vector<float>& pointErrors,
                                              float angleWeight, float segmentLength, bool tangentMode) const {
    const std::size_t n = points.size();
    // Returns false without writing anything when the buffers are short: residuals and jacobians
    // need 3 n entries, and pointErrors needs n.
    if (!tangentMode || residuals.size() < 3 * n || jacobians.size() < 3 * n || pointErrors.size() < n) {
        return false;
    }
    const float fx = _camera.focalLength[0];
    const float fy = _camera.focalLength[1];
    const float sx = _levelScaleX;
    const float sy = _levelScaleY;
    // Half the segment, from level pixels to level-0 pixels.
    const auto halfSegment = static_cast<float>(static_cast<double>(segmentLength) * 0.5 /
                                                ((static_cast<double>(sx) + static_cast<double>(sy)) * 0.5));

    // For example, segmentLength 4 with both scales 0.5 gives halfSegment 4 * 0.5 / 0.5 = 4
    // pixels.
    for (std::size_t i = 0; i < n; ++i) {
        const EdgeTrackingPoint& point = *points[i];
        float* const r = &residuals[3 * i];
        TooN::Vector<6, float>* const rows = &jacobians[3 * i];
        const TooN::Vector<3, float> xc = _pose * point.worldPos;
        // The negated test also catches a NaN depth. The fixed triple with zero rows gives the
        // pose no pull from this point.
        if (!(xc[2] > 0.0f) || !isFiniteVector3(xc)) {
            for (int k = 0; k < 3; ++k) {
                r[k] = kEdgeBehindResidual;
                rows[k] = TooN::Zeros;
            }
            pointErrors[i] = kEdgeBehindError;
            continue;
        }

        TooN::Vector<2, float> p;
        _camera.projectPt(TooN::makeVector(xc[0] / xc[2], xc[1] / xc[2]), p);
        const float dx = p[0] - point.pixFound[0];
        const float dy = p[1] - point.pixFound[1];
        const float nx = point.matchedDirection[0];
        const float ny = point.matchedDirection[1];

        // The matched pixel stands for a piece of the image edge along the tangent (-ny, nx):
        // the projection may slide along it freely up to halfSegment, and is pulled back onto it.
        const float along = nx * dy - ny * dx;
        // Example with n = (1, 0), dx = 3, dy = 5 and halfSegment 4: along = 5, which clamps to 4.
        // Then r0 = -3 sx and r1 = (4 - 5) sy = -sy, so only the 1 pixel past the segment's end
        // counts.
        const float clamped = std::clamp(along, -halfSegment, halfSegment);
        r[0] = sx * (-ny * clamped - dx);
        r[1] = sy * (nx * clamped - dy);

        TooN::Vector<6, float> jpX;
        TooN::Vector<6, float> jpY;
        pinholeIncrementRows(xc, fx, fy, jpX, jpY);
        if (halfSegment > std::fabs(clamped)) {
            // Inside the segment only the offset across the edge counts: the rows of n n^T Jp.
            const float nxny = nx * ny;
            rows[0] = ((1.0f - ny * ny) * jpX + nxny * jpY) * sx;
            rows[1] = (nxny * jpX + (1.0f - nx * nx) * jpY) * sy;
        } else {
            // Once clamped, the clamped term no longer moves with the pose, so the full projection
            // rows apply.
            rows[0] = jpX * sx;
            rows[1] = jpY * sy;
        }

        // The projected model line's direction from a second point of the line.
        const EdgeTrackingPoint::LinePoint second = point.linePoint(_pose);
        const TooN::Vector<3, float>& xc2 = second.inCamera;
        TooN::Vector<2, float> p2;
        _camera.projectPt(TooN::makeVector(xc2[0] / xc2[2], xc2[1] / xc2[2]), p2);
        const float ox = p[0] - p2[0];
        const float oy = p[1] - p2[1];
        const float length = std::sqrt(ox * ox + oy * oy);
        if (!(length > 0.0f) || !std::isfinite(length)) {
            // A line seen end-on, or not at all: no direction to align with the edge.
            r[2] = -angleWeight;
            rows[2] = TooN::Zeros;
        } else {
            const float ux = ox / length;
            const float uy = oy / length;
            // With n = (1, 0), a line direction of (0, 1) gives u = 1 and r2 = 0. A direction of
            // (1, 0) gives u = 0 and r2 = -angleWeight. The sign makes both orientations of the
            // line count alike.
            const float u = nx * uy - ny * ux;
            const float sign = u < 0.0f ? -1.0f : 1.0f;
            r[2] = angleWeight * (std::fabs(u) - 1.0f);
            // g D (Jp - Jp2), D = (I - o o^T) / |o| the derivative of the unit direction.
            TooN::Vector<6, float> jp2X;
            TooN::Vector<6, float> jp2Y;
            pinholeIncrementRows(xc2, fx, fy, jp2X, jp2Y);
            const float gx = angleWeight * sign * ny;
            const float gy = -angleWeight * sign * nx;
            const float inverseLength = 1.0f / length;
            // cx and cy are g applied through D, so rows[2] is a linear mix of the two points'
            // projection rows.
            const float cx = (gx * (1.0f - ux * ux) - gy * ux * uy) * inverseLength;
            const float cy = (gy * (1.0f - uy * uy) - gx * ux * uy) * inverseLength;
            rows[2] = (jpX - jp2X) * cx + (jpY - jp2Y) * cy;
        }
        // The squared norm of the triple; calculateSigma takes its scale from these values.
        pointErrors[i] = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    }
    return true;
}

// With no errors the scale is 1. Otherwise the helper is given a copy in the reused scratch
// buffer, never pointErrors itself.
float EdgeTerms::calculateSigma(EstimatorType type, float factor, const std::vector<float>& pointErrors) const {
    if (pointErrors.empty()) {
        return 1.0f;
    }
    _sigmaScratch.assign(pointErrors.begin(), pointErrors.end());
    return calculateSigmaForLossFunction(type, _sigmaScratch, factor);
}

float EdgeTerms::calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals, float squaredScale,
                                        std::vector<float>& weights) const {
    // A trailing partial triple is ignored.
    return costTriples(residuals.size() / 3, type, residuals, squaredScale, weights);
}

float EdgeTerms::calculateCostAndWeight(const PointList& points, EstimatorType type,
                                        const std::vector<float>& residuals, float squaredScale,
                                        std::vector<float>& weights) const {
    // The count is capped at the number of points unless the list is empty.
    const std::size_t triples = residuals.size() / 3;
    return costTriples(points.empty() ? triples : std::min(triples, points.size()), type, residuals, squaredScale,
                       weights);
}

// Each triple's squared norm goes through the loss with the scale that usableSquaredScale gives.
// Value and weight are both multiplied by _pointWeight, and the weight is copied to all three
// slots. The sum is halved.
float EdgeTerms::costTriples(std::size_t count, EstimatorType type, const std::vector<float>& residuals,
                             float squaredScale, std::vector<float>& weights) const {
    const float b = usableSquaredScale(squaredScale);
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float r0 = residuals[3 * i];
        const float r1 = residuals[3 * i + 1];
        const float r2 = residuals[3 * i + 2];
        const LossFunction loss = LossFunction::evaluate(type, r0 * r0 + r1 * r1 + r2 * r2, b);
        sum += loss.value * _pointWeight;
        const float weight = loss.weight * _pointWeight;
        // A weights vector shorter than 3 count is tolerated; only the slots that exist are
        // written.
        for (std::size_t k = 3 * i; k < 3 * i + 3 && k < weights.size(); ++k) {
            weights[k] = weight;
        }
    }
    return 0.5f * sum;
}

void EdgeTerms::recalculateInliersAndCost(const std::vector<float>& residuals, float maxDistance, float angleWeight,
                                          float maxAngleDegrees) {
    // For 30 degrees this is cos 30° - 1 ≈ -0.134. Since r2 / angleWeight = |u| - 1, a point
    // passes when |u| ≥ 0.866.
    const auto minAlignment =
        static_cast<float>(std::cos(static_cast<double>(maxAngleDegrees) * 3.14159265358979323846 / 180.0) - 1.0);
    // Only the two positional residuals are compared with maxDistance² and summed into the inlier
    // cost; the angle term is left out of both.
    const float maxSquared = maxDistance * maxDistance;
    float cost = 0.0f;
    std::int32_t count = 0;
    for (std::size_t i = 0; i < _selected.size(); ++i) {
        bool inlier = false;
        float squared = 0.0f;
        // A point with no full triple stays an outlier.
        if (3 * i + 2 < residuals.size()) {
            squared = residuals[3 * i] * residuals[3 * i] + residuals[3 * i + 1] * residuals[3 * i + 1];
            // An angle weight of 0 leaves no angle to test (0 / 0 would reject every point).
            inlier = maxSquared >= squared &&
                     (angleWeight == 0.0f || residuals[3 * i + 2] / angleWeight >= minAlignment);
        }
        _selected[i]->isInlier.store(inlier);
        if (inlier) {
            cost += squared;
            ++count;
        }
    }
    _inlierCost = cost;
    _inlierCount = count;
}

// Counts, over all points rather than only the selected ones, how many lie in each square cell of
// the box around their projections and how many of those are inliers. The result is row-major,
// with columns entries per row.
std::vector<float> EdgeTerms::calcInlier2AttGrid(int minCellSize, int cellsPerSide) const {
    const auto usable = [](const EdgeTrackingPoint& point) {
        const float x = point.pixProjected[0];
        const float y = point.pixProjected[1];
        return std::fabs(x) <= kGridCoordinateLimit && std::fabs(y) <= kGridCoordinateLimit;  // NaN fails
    };
    // The box starts as the image turned inside out, so that any point makes it grow.
    const int limit = static_cast<int>(kGridCoordinateLimit);
    int maxX = 0;
    int maxY = 0;
    int minX = std::clamp(_camera.cameraWidth, 0, limit);
    int minY = std::clamp(_camera.cameraHeight, 0, limit);
    for (const std::shared_ptr<EdgeTrackingPoint>& point : _points) {
        if (!usable(*point)) {
            continue;
        }
        maxX = std::max(maxX, static_cast<int>(std::ceil(point->pixProjected[0])));
        maxY = std::max(maxY, static_cast<int>(std::ceil(point->pixProjected[1])));
        minX = std::min(minX, static_cast<int>(std::floor(point->pixProjected[0])));
        minY = std::min(minY, static_cast<int>(std::floor(point->pixProjected[1])));
    }
    // A single point on integer coordinates has ceil equal to floor, so the extent is 0 and the
    // grid is empty.
    const int extentX = maxX - minX;
    const int extentY = maxY - minY;
    // No area: all points on one row or column, or none at all.
    if (extentX <= 0 || extentY <= 0) {
        return {};
    }
    const int perSide = std::max(cellsPerSide, 1);
    // Example: a 640 x 480 extent with 10 cells a side and a minimum of 16 gives cellSize 64, 10
    // columns and ceil(480 / 64) = 8 rows, 80 cells in all.
    const int cellSize = std::max({(std::max(extentX, extentY) + perSide - 1) / perSide, minCellSize, 1});
    const int columns = (extentX + cellSize - 1) / cellSize;
    const int rows = (extentY + cellSize - 1) / cellSize;
    const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    std::vector<int> attempts(cells, 0);
    std::vector<int> inliers(cells, 0);
    for (const std::shared_ptr<EdgeTrackingPoint>& point : _points) {
        if (!usable(*point)) {
            continue;
        }
        // A point on the box's far edge would give index extent / cellSize, which can equal
        // columns; the min keeps it in the last cell. The offset is never negative because every
        // usable point lies at or past minX.
        const int column = std::min(static_cast<int>(point->pixProjected[0] - static_cast<float>(minX)) / cellSize,
                                    columns - 1);
        const int row =
            std::min(static_cast<int>(point->pixProjected[1] - static_cast<float>(minY)) / cellSize, rows - 1);
        const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                 static_cast<std::size_t>(column);
        ++attempts[cell];
        if (point->isInlier.load()) {
            ++inliers[cell];
        }
    }
    // Cells with fewer than kGridMinAttempts points stay -1; the others hold a ratio from 0 to 1.
    std::vector<float> grid(cells, -1.0f);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        if (attempts[cell] >= kGridMinAttempts) {
            grid[cell] = static_cast<float>(inliers[cell]) / static_cast<float>(attempts[cell]);
        }
    }
    return grid;
}

}  // namespace keldra
