/*
 * Refines the pose of a flat target from keypoint matches by first refining a target-to-camera
 * homography and then fitting a rigid pose to it. Each `refine` overload turns its matches into
 * `Pair`s, holding the target point in centred plane units, the frame point unprojected to
 * normalised camera coordinates, and the target pixel, with one support flag per pair.
 * `refineFromPairs` then normalises the search homography and refines it in rounds on
 * Huber-weighted supported pairs. After that it tries one guided matching pass at the result and
 * keeps whichever pair set has more support. It fits the pose to a grid of homography-mapped
 * points and stores the homography in `_refined` for `targetToFrame` and `spreadOverVisiblePart`.
 * `setUp` must run first, since the camera, the plane scaling and `accuracy` all come from it.
 */
#include "engine/recognition/PlanarPoseRefinement.h"

#include "engine/geometry/BFMatcher.h"

#include <TooN/Cholesky.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

namespace {

// Rounds of refinement and selection, Levenberg-Marquardt steps per round, and the relative
// cost decrease below which a round has converged.
constexpr int kRefinementRounds = 4;
constexpr int kStepsPerRound = 10;
constexpr double kConvergedDecrease = 1e-10;
// Damping: the start relative to the normal matrix's largest diagonal entry, its growth after a
// step that did not lower the cost, and the factor beyond which a step is given up.
constexpr double kStartDamping = 1e-4;
constexpr double kDampingGrowth = 10.0;
constexpr double kLargestDamping = 1e12;
// The guided pass looks for a target keypoint's frame keypoint within this many accuracies of
// where the homography carries it.
constexpr double kGuidedRadiusInAccuracies = 3.0;
// The pose fit's grid over the target: points per side, and the fewest of them in view for the
// fit to keep to the part in view.
constexpr int kGridSide = 9;
constexpr std::size_t kLeastGridInView = 9;
// Spread: the least share of the visible part's extent along each axis, and of its area, that
// the supporting points must span.
constexpr float kLeastExtentShare = 0.5f;
constexpr float kLeastAreaShare = 0.2f;

using Vector2d = TooN::Vector<2, double>;
using Vector3d = TooN::Vector<3, double>;

// TooN's float and double SE3 are separate types, so the rotation and translation are copied entry
// by entry.
TooN::SE3<double> toDouble(const TooN::SE3<float>& pose) {
    TooN::Matrix<3, 3, double> rotation;
    const TooN::Matrix<3, 3, float>& r = pose.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rotation(i, j) = r(i, j);
        }
    }
    const TooN::Vector<3, float>& t = pose.get_translation();
    return TooN::SE3<double>(TooN::SO3<double>(rotation), TooN::makeVector<double>(t[0], t[1], t[2]));
}

// Narrows each rotation and translation entry to float for the caller's pose type.
TooN::SE3<float> toFloat(const TooN::SE3<double>& pose) {
    TooN::Matrix<3, 3, float> rotation;
    const TooN::Matrix<3, 3, double>& r = pose.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rotation(i, j) = static_cast<float>(r(i, j));
        }
    }
    const TooN::Vector<3, double>& t = pose.get_translation();
    return TooN::SE3<float>(TooN::SO3<float>(rotation),
                            TooN::makeVector(static_cast<float>(t[0]), static_cast<float>(t[1]),
                                             static_cast<float>(t[2])));
}

// Checks all nine rotation entries and the three translation entries, so a single NaN or infinity
// rejects the pose.
bool finitePose(const TooN::SE3<double>& pose) {
    const TooN::Matrix<3, 3, double>& r = pose.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(pose.get_translation()[i])) {
            return false;
        }
        for (int j = 0; j < 3; ++j) {
            if (!std::isfinite(r(i, j))) {
                return false;
            }
        }
    }
    return true;
}

// The point (u, v) carried through H, dehomogenised; false behind or at infinity.
bool carried(const TooN::Matrix<3, 3, double>& H, const Vector2d& plane, Vector2d& image) {
    const Vector3d q = H * TooN::makeVector(plane[0], plane[1], 1.0);
    // Written as a negated comparison so that a NaN w also fails; only points with w above 1e-12
    // are in front.
    if (!(q[2] > 1e-12)) {
        return false;
    }
    image = TooN::makeVector(q[0] / q[2], q[1] / q[2]);
    return std::isfinite(image[0]) && std::isfinite(image[1]);
}

// Minimises a robust sum of squares over N parameters by Levenberg-Marquardt: `system(H, g)`
// fills the normal matrix and the gradient at the current parameters and returns the cost (not
// finite: stop), `trial(delta)` returns the cost of the parameters moved by delta (not finite:
// worse than any), `accept(delta)` moves them. False when a step is not finite.
template <int N, typename System, typename Trial, typename Accept>
bool levenbergMarquardt(int steps, System system, Trial trial, Accept accept) {
    using Matrix = TooN::Matrix<N, N, double>;
    using Vector = TooN::Vector<N, double>;
    // A negative value means "not set yet": the first solvable step sets it from that step's
    // largest diagonal, and later steps carry it over.
    double damping = -1.0;
    for (int step = 0; step < steps; ++step) {
        Matrix H = TooN::Zeros;
        Vector g = TooN::Zeros;
        const double current = system(H, g);
        if (!std::isfinite(current)) {
            return false;
        }
        double largest = 0.0;
        for (int a = 0; a < N; ++a) {
            largest = std::max(largest, H(a, a));
        }
        // An all-zero diagonal, as when no pair is supported, leaves nothing to solve, so the
        // parameters stay as they are and the call counts as a success.
        if (!(largest > 0.0)) {
            return true;
        }
        if (damping < 0.0) {
            damping = kStartDamping * largest;
        }
        bool improved = false;
        // Each rejected trial raises the damping tenfold, which shortens the step and turns it
        // toward the gradient, until the cap relative to `largest` is reached.
        while (!improved && damping <= kLargestDamping * largest) {
            Matrix damped = H;
            for (int a = 0; a < N; ++a) {
                damped(a, a) += damping;
            }
            // Solves (H + damping I) delta = g. The systems built here put observed minus
            // predicted into g, so delta is added to the parameters.
            const Vector delta = TooN::Cholesky<N, double>(damped).backsub(g);
            // The squared length is non-finite if any entry is, so a single check covers the whole
            // step.
            if (!std::isfinite(delta * delta)) {
                return false;
            }
            const double cost = trial(delta);
            // A step that leaves the cost equal is still accepted.
            if (cost <= current) {
                accept(delta);
                improved = true;
                // The floor keeps the damping positive, so the damped matrix stays suitable for
                // Cholesky.
                damping = std::max(damping / kDampingGrowth, 1e-12 * largest);
                // Relative test: at current = 100, a decrease of 1e-8 or less ends the search. A
                // current cost of 0 always ends it here.
                if (current - cost <= kConvergedDecrease * current) {
                    return true;
                }
            } else {
                damping *= kDampingGrowth;
            }
        }
        // No damping up to the cap lowered the cost, so the parameters are taken as converged.
        if (!improved) {
            return true;
        }
    }
    return true;
}

// Huber's loss of a residual of length `r` at scale `k`, and its weight.
double huberCost(double r, double k) { return r <= k ? 0.5 * r * r : k * (r - 0.5 * k); }
// At k = 2, r = 4 costs 2 * (4 - 1) = 6 and gets weight 0.5. Weighting the normal equations this
// way makes each step an iteratively reweighted least-squares step.
double huberWeight(double r, double k) { return r <= k ? 1.0 : k / r; }

// The z-component of (a - o) x (b - o), positive when o, a, b turn counter-clockwise in y-up axes.
float cross(const PlanarPoint& o, const PlanarPoint& a, const PlanarPoint& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The convex hull of `points` (sorted in place) into `hull`, counter-clockwise in a y-up sense.
void convexHull(std::vector<PlanarPoint>& points, std::vector<PlanarPoint>& hull) {
    hull.clear();
    // Sorts by x and then by y, as the monotone-chain construction needs.
    std::sort(points.begin(), points.end(), [](const PlanarPoint& a, const PlanarPoint& b) {
        return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
    });
    // With fewer than three points there is no area, and the sorted points are returned as they
    // are.
    if (points.size() < 3) {
        hull = points;
        return;
    }
    // The lower and upper chains together can hold at most 2n points.
    hull.resize(2 * points.size());
    std::size_t k = 0;
    for (const PlanarPoint& p : points) {
        // A zero cross product also pops, so collinear points are left out of the hull.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0.0f) {
            --k;
        }
        hull[k++] = p;
    }
    // Popping for the upper chain stops here, so it never eats into the finished lower chain.
    const std::size_t lower = k + 1;
    // Walks from the second-last point back to the first, since the last point already ends the
    // lower chain.
    for (std::size_t i = points.size() - 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f) {
            --k;
        }
        hull[k++] = points[i];
    }
    // The last point pushed repeats the first one, so it is dropped.
    hull.resize(k - 1);
}

// Clips `polygon` to the half-plane where `inside` holds, the crossing of an edge found by
// `crossing`; the result replaces `polygon` through `scratch`.
template <typename Inside, typename Crossing>
void clipPolygon(std::vector<PlanarPoint>& polygon, std::vector<PlanarPoint>& scratch, Inside inside,
                 Crossing crossing) {
    scratch.clear();
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const PlanarPoint& a = polygon[i];
        // The modulo closes the polygon with the edge from the last vertex back to the first.
        const PlanarPoint& b = polygon[(i + 1) % polygon.size()];
        const bool aIn = inside(a);
        const bool bIn = inside(b);
        if (aIn) {
            scratch.push_back(a);
        }
        // A crossing is added only where the edge changes sides, so `crossing` never gets an edge
        // lying wholly on one side.
        if (aIn != bIn) {
            scratch.push_back(crossing(a, b));
        }
    }
    // The swap leaves the old polygon in `scratch`, so both buffers keep their capacity between
    // calls.
    polygon.swap(scratch);
}

}  // namespace

// The longer reference side maps to [-0.5, 0.5]. For 800 x 600, the divisor is 800, `_offsetX` is
// 0.5 and `_offsetY` is 0.375, so pixel (800, 600) lands on (0.5, 0.375). A square takes the
// portrait branch and still gets 0.5 for both offsets.
void PlanarPoseRefinement::setUp(const PoseConfig& config) {
    _camera.setupCameraWithMetadata(config.cameraImageWidth, config.cameraImageHeight, config.metadata);
    const double w = config.referenceWidth;
    const double h = config.referenceHeight;
    const bool landscape = config.referenceWidth > config.referenceHeight;
    _divisor = landscape ? w : h;
    _offsetX = landscape ? 0.5 : 0.5 * w / h;
    _offsetY = landscape ? 0.5 * h / w : 0.5;
    // `transferError` scales its result by the focal lengths, so this threshold is in pixels.
    accuracy = config.threshold;
}

TooN::Vector<2, double> PlanarPoseRefinement::planeOf(const PlanarPoint& targetPixel) const {
    return TooN::makeVector(targetPixel[0] / _divisor - _offsetX, targetPixel[1] / _divisor - _offsetY);
}

// Frame points that unproject to non-finite values give no pair. The target pixel is kept so that
// supported pairs can be reported as inliers.
bool PlanarPoseRefinement::pairOf(const PlanarPoint& target, const PlanarPoint& frame, Pair& pair) const {
    TooN::Vector<2, float> normalised;
    _camera.unprojectPt(frame, normalised);
    if (!std::isfinite(normalised[0]) || !std::isfinite(normalised[1])) {
        return false;
    }
    pair = {planeOf(target), TooN::makeVector<double>(normalised[0], normalised[1]), target};
    return true;
}

// Measures the difference in normalised coordinates scaled by the focal lengths, so it can be
// compared with `accuracy`. A point that cannot be carried returns infinity and is never
// supported.
double PlanarPoseRefinement::transferError(const Homography& H, const Pair& pair) const {
    Vector2d image;
    if (!carried(H, pair.plane, image)) {
        return std::numeric_limits<double>::infinity();
    }
    const double dx = _camera.focalLength[0] * (image[0] - pair.normalised[0]);
    const double dy = _camera.focalLength[1] * (image[1] - pair.normalised[1]);
    return std::sqrt(dx * dx + dy * dy);
}

// Rebuilds the flags for the current `_pairs`, so it also resizes `_supported` after `_pairs` has
// been replaced. A NaN error fails the comparison and is left unsupported.
std::size_t PlanarPoseRefinement::selectSupported(const Homography& H) {
    _supported.assign(_pairs.size(), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < _pairs.size(); ++i) {
        if (transferError(H, _pairs[i]) <= accuracy) {
            _supported[i] = 1;
            ++count;
        }
    }
    return count;
}

// Runs one round of Levenberg-Marquardt over the eight free homography entries, fitting only the
// pairs flagged in `_supported` under Huber loss at scale `accuracy`. Returns false on a
// non-finite step or result.
bool PlanarPoseRefinement::refineOnPairs(Homography& H) {
    const double fx = _camera.focalLength[0];
    const double fy = _camera.focalLength[1];
    const auto cost = [&](const Homography& at) {
        double sum = 0.0;
        for (std::size_t i = 0; i < _pairs.size(); ++i) {
            if (_supported[i] != 0) {
                sum += huberCost(transferError(at, _pairs[i]), accuracy);
            }
        }
        return sum;
    };
    // The eight free entries, row-major, the last held at 1.
    const auto moved = [&](const TooN::Vector<8, double>& delta) {
        Homography next = H;
        for (int k = 0; k < 8; ++k) {
            // k / 3 and k % 3 walk the first eight entries row by row, for example k = 5 gives (1,
            // 2), so (2, 2) stays fixed at 1.
            next(k / 3, k % 3) += delta[k];
        }
        return next;
    };
    const auto system = [&](TooN::Matrix<8, 8, double>& A, TooN::Vector<8, double>& g) {
        double sum = 0.0;
        for (std::size_t i = 0; i < _pairs.size(); ++i) {
            if (_supported[i] == 0) {
                continue;
            }
            const Pair& pair = _pairs[i];
            const double u = pair.plane[0];
            const double v = pair.plane[1];
            // Reads `H`, which `accept` updates, so each step linearises at the latest homography.
            const Vector3d q = H * TooN::makeVector(u, v, 1.0);
            // A single supported point at or behind w = 0 makes the whole system non-finite, and
            // the round fails.
            if (!(q[2] > 1e-12)) {
                return std::numeric_limits<double>::infinity();
            }
            const double iw = 1.0 / q[2];
            const double x = q[0] * iw;
            const double y = q[1] * iw;
            const double rx = fx * (pair.normalised[0] - x);
            const double ry = fy * (pair.normalised[1] - y);
            const double error = std::sqrt(rx * rx + ry * ry);
            sum += huberCost(error, accuracy);
            const double w = huberWeight(error, accuracy);
            // These are the derivatives of the predicted pixel x with respect to the entries. For
            // example, the derivative with respect to h6 is -x u / w, from x = (h0 u + h1 v + h2)
            // / (h6 u + h7 v + 1).
            const double rowX[8] = {fx * u * iw, fx * v * iw, fx * iw, 0.0, 0.0, 0.0, -fx * x * u * iw, -fx * x * v * iw};
            const double rowY[8] = {0.0, 0.0, 0.0, fy * u * iw, fy * v * iw, fy * iw, -fy * y * u * iw, -fy * y * v * iw};
            for (int a = 0; a < 8; ++a) {
                g[a] += w * (rowX[a] * rx + rowY[a] * ry);
                for (int b = 0; b < 8; ++b) {
                    A(a, b) += w * (rowX[a] * rowX[b] + rowY[a] * rowY[b]);
                }
            }
        }
        return sum;
    };
    const bool ok = levenbergMarquardt<8>(
        kStepsPerRound, system, [&](const TooN::Vector<8, double>& delta) { return cost(moved(delta)); },
        [&](const TooN::Vector<8, double>& delta) { H = moved(delta); });
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!std::isfinite(H(i, j))) {
                return false;
            }
        }
    }
    return ok;
}

// Alternates refinement with reselection of support for up to four rounds, stopping early once the
// supported set no longer changes. Returns 0 if a refinement fails, which callers then compare
// against `leastInliers`.
std::size_t PlanarPoseRefinement::refineInRounds(Homography& H) {
    std::size_t count = 0;
    for (int round = 0; round < kRefinementRounds; ++round) {
        if (!refineOnPairs(H)) {
            return 0;
        }
        // The flags are copied before reselection, so the change test compares consecutive rounds.
        _supportedBefore.assign(_supported.begin(), _supported.end());
        count = selectSupported(H);
        if (_supported == _supportedBefore) {
            break;
        }
    }
    return count;
}

// Fits a rigid pose, starting from `pose` and updating it in place, so that the pose maps grid
// points on the target close to where the homography sends them.
bool PlanarPoseRefinement::poseNearest(const Homography& H, TooN::SE3<double>& pose) {
    // The grid over the target, kept to the part in view when enough of it is.
    const double halfWidth = _offsetX;
    const double halfHeight = _offsetY;
    const double frameWidth = _camera.cameraWidth;
    const double frameHeight = _camera.cameraHeight;
    _gridPlane.clear();
    // The first pass keeps only grid points that project inside the frame. If fewer than 9 of the
    // 81 do, the second pass keeps every point that can be carried.
    for (int pass = 0; pass < 2 && _gridPlane.size() < kLeastGridInView; ++pass) {
        _gridPlane.clear();
        _gridImage.clear();
        for (int i = 0; i < kGridSide; ++i) {
            for (int j = 0; j < kGridSide; ++j) {
                const Vector2d plane = TooN::makeVector(-halfWidth + 2.0 * halfWidth * i / (kGridSide - 1),
                                                        -halfHeight + 2.0 * halfHeight * j / (kGridSide - 1));
                Vector2d image;
                if (!carried(H, plane, image)) {
                    continue;
                }
                TooN::Vector<2, float> pixel;
                _camera.projectPt(TooN::makeVector(static_cast<float>(image[0]), static_cast<float>(image[1])), pixel);
                const bool visible = pixel[0] >= 0.0f && pixel[1] >= 0.0f && pixel[0] < frameWidth &&
                                     pixel[1] < frameHeight;
                if (pass == 1 || visible) {
                    _gridPlane.push_back(plane);
                    _gridImage.push_back(image);
                }
            }
        }
    }
    // At least four points are needed to fix the six pose parameters.
    if (_gridPlane.size() < 4) {
        return false;
    }
    const double fx = _camera.focalLength[0];
    const double fy = _camera.focalLength[1];
    const auto cost = [&](const TooN::SE3<double>& at) {
        double sum = 0.0;
        for (std::size_t k = 0; k < _gridPlane.size(); ++k) {
            const Vector3d seen = at * TooN::makeVector(_gridPlane[k][0], _gridPlane[k][1], 1.0);
            if (!(seen[2] > 1e-12)) {
                return std::numeric_limits<double>::infinity();
            }
            const double rx = fx * (seen[0] / seen[2] - _gridImage[k][0]);
            const double ry = fy * (seen[1] / seen[2] - _gridImage[k][1]);
            sum += 0.5 * (rx * rx + ry * ry);
        }
        return sum;
    };
    const auto system = [&](TooN::Matrix<6, 6, double>& A, TooN::Vector<6, double>& g) {
        double sum = 0.0;
        for (std::size_t k = 0; k < _gridPlane.size(); ++k) {
            // Linearises at the current `pose`, which `accept` updates with a left-multiplied
            // increment.
            const Vector3d seen = pose * TooN::makeVector(_gridPlane[k][0], _gridPlane[k][1], 1.0);
            if (!(seen[2] > 1e-12)) {
                return std::numeric_limits<double>::infinity();
            }
            const double iz = 1.0 / seen[2];
            const double x = seen[0] * iz;
            const double y = seen[1] * iz;
            const double rx = fx * (_gridImage[k][0] - x);
            const double ry = fy * (_gridImage[k][1] - y);
            sum += 0.5 * (rx * rx + ry * ry);
            // d(pixel) / d(left increment): the pinhole's derivative times (I, -[seen]x).
            const double rowX[6] = {fx * iz, 0.0, -fx * x * iz, -fx * x * y, fx * (1.0 + x * x), -fx * y};
            const double rowY[6] = {0.0, fy * iz, -fy * y * iz, -fy * (1.0 + y * y), fy * x * y, fy * x};
            for (int a = 0; a < 6; ++a) {
                g[a] += rowX[a] * rx + rowY[a] * ry;
                for (int b = 0; b < 6; ++b) {
                    A(a, b) += rowX[a] * rowX[b] + rowY[a] * rowY[b];
                }
            }
        }
        return sum;
    };
    // The pose fit runs without rounds, so it gets twice a round's step budget.
    const bool ok = levenbergMarquardt<6>(
        2 * kStepsPerRound, system,
        [&](const TooN::Vector<6, double>& delta) { return cost(TooN::SE3<double>::exp(delta) * pose); },
        [&](const TooN::Vector<6, double>& delta) { pose = TooN::SE3<double>::exp(delta) * pose; });
    return ok && finitePose(pose);
}

// Matches each target keypoint to a frame keypoint near where `H` predicts it, then keeps the
// pairs one to one. Frame keypoint coordinates are taken as relative to `origin`.
void PlanarPoseRefinement::matchGuided(const Homography& H, const std::vector<InterestPoint>& targetKeypoints,
                                       const Layer<unsigned char>& targetDescriptors,
                                       const std::vector<InterestPoint>& frameKeypoints,
                                       const Layer<unsigned char>& frameDescriptors, const PlanarPoint& origin,
                                       float distanceLimit) {
    _pairs.clear();
    const cmp::HammingKernel distanceOf = BFMatcher::distanceFor(frameDescriptors.width);
    // If the descriptor widths have no distance kernel, do not agree, or there are fewer
    // descriptor rows than keypoints, `_pairs` stays empty.
    if (distanceOf == nullptr || targetDescriptors.width != frameDescriptors.width ||
        static_cast<std::size_t>(targetDescriptors.height) < targetKeypoints.size() ||
        static_cast<std::size_t>(frameDescriptors.height) < frameKeypoints.size()) {
        return;
    }
    // Frame keypoints by row, so that each prediction meets only the keypoints of its rows.
    _byRow.resize(frameKeypoints.size());
    for (std::size_t i = 0; i < frameKeypoints.size(); ++i) {
        _byRow[i] = static_cast<std::uint32_t>(i);
    }
    // The sort by y lets `lower_bound` jump to the first row inside the window. Ties on y are
    // broken by index so the order does not depend on the input order.
    std::sort(_byRow.begin(), _byRow.end(), [&](std::uint32_t a, std::uint32_t b) {
        const float ya = frameKeypoints[a].coordsPixel[1];
        const float yb = frameKeypoints[b].coordsPixel[1];
        return ya < yb || (ya == yb && a < b);
    });
    const double radius = kGuidedRadiusInAccuracies * accuracy;
    _claimedBy.assign(frameKeypoints.size(), -1);
    _claimDistance.assign(frameKeypoints.size(), std::numeric_limits<std::uint32_t>::max());
    _targetChoice.assign(targetKeypoints.size(), -1);
    for (std::size_t t = 0; t < targetKeypoints.size(); ++t) {
        Vector2d image;
        if (!carried(H, planeOf(targetKeypoints[t].coordsPixel), image)) {
            continue;
        }
        TooN::Vector<2, float> pixel;
        _camera.projectPt(TooN::makeVector(static_cast<float>(image[0]), static_cast<float>(image[1])), pixel);
        const double px = static_cast<double>(pixel[0]) - origin[0];
        const double py = static_cast<double>(pixel[1]) - origin[1];
        if (!std::isfinite(px) || !std::isfinite(py)) {
            continue;
        }
        // This is the first keypoint with y at or above py - radius.
        const auto first = std::lower_bound(_byRow.begin(), _byRow.end(), py - radius, [&](std::uint32_t i, double y) {
            return frameKeypoints[i].coordsPixel[1] < y;
        });
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        int bestFrame = -1;
        const unsigned char* targetRow = targetDescriptors.ptr(0, static_cast<int>(t));
        for (auto it = first; it != _byRow.end() && frameKeypoints[*it].coordsPixel[1] <= py + radius; ++it) {
            const PlanarPoint& at = frameKeypoints[*it].coordsPixel;
            const double dx = at[0] - px;
            const double dy = at[1] - py;
            // The y window is a square band, so this test trims it to the circle.
            if (dx * dx + dy * dy > radius * radius) {
                continue;
            }
            const std::uint32_t distance = distanceOf(targetRow, frameDescriptors.ptr(0, static_cast<int>(*it)));
            // Among equal distances, the lower frame index wins.
            if (distance < best || (distance == best && static_cast<int>(*it) < bestFrame)) {
                best = distance;
                bestFrame = static_cast<int>(*it);
            }
        }
        // The descriptor limit is strict, so a distance equal to it is rejected.
        if (bestFrame < 0 || !(static_cast<float>(best) < distanceLimit)) {
            continue;
        }
        _targetChoice[t] = bestFrame;
        const auto f = static_cast<std::size_t>(bestFrame);
        // A frame keypoint goes to the target with the smallest distance. On a tie, the earlier
        // target keeps it.
        if (best < _claimDistance[f]) {
            _claimDistance[f] = best;
            _claimedBy[f] = static_cast<int>(t);
        }
    }
    for (std::size_t t = 0; t < targetKeypoints.size(); ++t) {
        const int f = _targetChoice[t];
        // A target whose frame keypoint went to another target is dropped, not matched again.
        if (f < 0 || _claimedBy[static_cast<std::size_t>(f)] != static_cast<int>(t)) {
            continue;
        }
        Pair pair;
        // Adding `origin` back gives the full frame pixel, which the camera needs for
        // unprojection.
        if (pairOf(targetKeypoints[t].coordsPixel, frameKeypoints[static_cast<std::size_t>(f)].coordsPixel + origin,
                   pair)) {
            _pairs.push_back(pair);
        }
    }
}

// `queryIdx` indexes the target keypoints and `trainIdx` the frame keypoints, whose coordinates
// are relative to `origin`. A flag is pushed only together with its pair, so `_pairs` and
// `_supported` stay aligned when `pairOf` rejects one.
bool PlanarPoseRefinement::refine(const std::vector<InterestPoint>& targetKeypoints,
                                  const Layer<unsigned char>& targetDescriptors,
                                  const std::vector<InterestPoint>& frameKeypoints,
                                  const Layer<unsigned char>& frameDescriptors, const std::vector<Match>& matches,
                                  const std::vector<int>& inliers, const PlanarPoint& origin,
                                  const TooN::Matrix<3, 3, float, TooN::RowMajor>& searchHomography,
                                  float distanceLimit, float leastInliers, TooN::SE3<float>& pose) {
    _pairs.clear();
    _supported.clear();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        Pair pair;
        const PlanarPoint& target = targetKeypoints[static_cast<std::size_t>(matches[i].queryIdx)].coordsPixel;
        const PlanarPoint frame = frameKeypoints[static_cast<std::size_t>(matches[i].trainIdx)].coordsPixel + origin;
        if (pairOf(target, frame, pair)) {
            _pairs.push_back(pair);
            _supported.push_back(i < inliers.size() && inliers[i] == 1 ? 1 : 0);
        }
    }
    return refineFromPairs(targetKeypoints, targetDescriptors, frameKeypoints, frameDescriptors, origin,
                           searchHomography, distanceLimit, leastInliers, pose);
}

// Here the frame pixels are used as given, without adding `origin`. Only as many pairs are built
// as the shorter of the two lists allows.
bool PlanarPoseRefinement::refine(const std::vector<InterestPoint>& targetKeypoints,
                                  const Layer<unsigned char>& targetDescriptors,
                                  const std::vector<InterestPoint>& frameKeypoints,
                                  const Layer<unsigned char>& frameDescriptors,
                                  const std::vector<PlanarPoint>& targetPixels,
                                  const std::vector<PlanarPoint>& framePixels, const std::vector<int>& inliers,
                                  const PlanarPoint& origin,
                                  const TooN::Matrix<3, 3, float, TooN::RowMajor>& searchHomography,
                                  float distanceLimit, float leastInliers, TooN::SE3<float>& pose) {
    _pairs.clear();
    _supported.clear();
    for (std::size_t i = 0; i < targetPixels.size() && i < framePixels.size(); ++i) {
        Pair pair;
        if (pairOf(targetPixels[i], framePixels[i], pair)) {
            _pairs.push_back(pair);
            _supported.push_back(i < inliers.size() && inliers[i] == 1 ? 1 : 0);
        }
    }
    return refineFromPairs(targetKeypoints, targetDescriptors, frameKeypoints, frameDescriptors, origin,
                           searchHomography, distanceLimit, leastInliers, pose);
}

bool PlanarPoseRefinement::refineFromPairs(const std::vector<InterestPoint>& targetKeypoints,
                                           const Layer<unsigned char>& targetDescriptors,
                                           const std::vector<InterestPoint>& frameKeypoints,
                                           const Layer<unsigned char>& frameDescriptors, const PlanarPoint& origin,
                                           const TooN::Matrix<3, 3, float, TooN::RowMajor>& searchHomography,
                                           float distanceLimit, float leastInliers, TooN::SE3<float>& pose) {
    _inlierTargets.clear();
    // The incoming pose is the starting guess for `poseNearest`.
    TooN::SE3<double> refinedPose = toDouble(pose);
    if (!finitePose(refinedPose)) {
        return false;
    }
    // The search's homography, its last entry brought to 1.
    Homography searched;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            searched(i, j) = searchHomography(i, j);
        }
    }
    // A (2, 2) entry near zero or not finite cannot be scaled to 1.
    if (!(std::fabs(searched(2, 2)) > 1e-12) || !std::isfinite(searched(2, 2))) {
        return false;
    }
    // For example, a (2, 2) entry of 2 halves every entry, which matches the eight-parameter form
    // `refineOnPairs` assumes.
    searched /= searched(2, 2);
    std::size_t supported = refineInRounds(searched);
    if (static_cast<float>(supported) < leastInliers) {
        return false;
    }
    // One guided pass at the refined homography; its matches are kept when they support it at
    // least as well as the search's.
    _searchPairs.assign(_pairs.begin(), _pairs.end());
    Homography guided = searched;
    matchGuided(guided, targetKeypoints, targetDescriptors, frameKeypoints, frameDescriptors, origin, distanceLimit);
    // This also resizes `_supported` to the guided pairs before `refineInRounds` reads it.
    std::size_t guidedSupport = selectSupported(guided);
    if (static_cast<float>(guidedSupport) >= leastInliers) {
        guidedSupport = refineInRounds(guided);
    }
    Homography refined = guided;
    // For example, with 40 supporting search pairs and 35 guided ones, the search pairs are
    // restored. Their support is then reselected, because `_supported` now describes the guided
    // set.
    if (guidedSupport < supported || static_cast<float>(guidedSupport) < leastInliers) {
        _pairs.swap(_searchPairs);
        refined = searched;
        supported = selectSupported(refined);
    }
    // If the pose fit fails, `pose` and `_refined` keep their previous values.
    if (!poseNearest(refined, refinedPose)) {
        return false;
    }
    _refined = refined;

    for (std::size_t i = 0; i < _pairs.size(); ++i) {
        if (_supported[i] != 0) {
            _inlierTargets.push_back(_pairs[i].targetPixel);
        }
    }
    pose = toFloat(refinedPose);
    // Here `pose` and `_inlierTargets` have already been updated even when the final support falls
    // short and the result is false.
    return static_cast<float>(supported) >= leastInliers;
}

// Composes target pixel to centred plane (the matrix form of `planeOf`), then `_refined`, then the
// camera's space conversion. It uses the last homography stored by a successful refinement.
PlanarMatrix PlanarPoseRefinement::targetToFrame() const {
    PlanarMatrix normalise = TooN::Zeros;
    normalise(0, 0) = static_cast<float>(1.0 / _divisor);
    normalise(0, 2) = static_cast<float>(-_offsetX);
    normalise(1, 1) = static_cast<float>(1.0 / _divisor);
    normalise(1, 2) = static_cast<float>(-_offsetY);
    normalise(2, 2) = 1.0f;
    PlanarMatrix homography;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            homography(i, j) = static_cast<float>(_refined(i, j));
        }
    }
    return PlanarMatrix(_camera.spaceConversionMatrix) * homography * normalise;
}

// Judges whether the inliers, given in target pixels, spread over enough of the part of the target
// that lies inside the frame.
bool PlanarPoseRefinement::spreadOverVisiblePart(const std::vector<PlanarPoint>& inlierPoints,
                                                 const PlanarMatrix& toFrame, int frameWidth,
                                                 int frameHeight) const {
    // The target's outline in the frame, clipped to the frame, taken back onto the target.
    const float w = static_cast<float>(_divisor * (_offsetX * 2.0));
    // For an 800 x 600 reference, w = 800 * 1 = 800 and h = 800 * 0.75 = 600.
    const float h = static_cast<float>(_divisor * (_offsetY * 2.0));
    _visible.clear();
    for (const PlanarPoint& corner : {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(w, 0.0f), TooN::makeVector(w, h),
                                      TooN::makeVector(0.0f, h)}) {
        const TooN::Vector<3, float> q = toFrame * TooN::makeVector(corner[0], corner[1], 1.0f);
        // A corner at or behind w = 0 has no place in the frame, so the test fails.
        if (!(q[2] > 0.0f)) {
            return false;
        }
        _visible.push_back(TooN::makeVector(q[0] / q[2], q[1] / q[2]));
    }
    const float right = static_cast<float>(frameWidth);
    const float bottom = static_cast<float>(frameHeight);
    const auto along = [](int axis, float edge) {
        return [axis, edge](const PlanarPoint& a, const PlanarPoint& b) {
            // The two ends lie on opposite sides of the edge line, so the denominator is never
            // zero.
            const float s = (edge - a[axis]) / (b[axis] - a[axis]);
            return PlanarPoint(a + s * (b - a));
        };
    };
    clipPolygon(_visible, _clipped, [](const PlanarPoint& p) { return p[0] >= 0.0f; }, along(0, 0.0f));
    clipPolygon(_visible, _clipped, [right](const PlanarPoint& p) { return p[0] <= right; }, along(0, right));
    clipPolygon(_visible, _clipped, [](const PlanarPoint& p) { return p[1] >= 0.0f; }, along(1, 0.0f));
    clipPolygon(_visible, _clipped, [bottom](const PlanarPoint& p) { return p[1] <= bottom; }, along(1, bottom));
    if (_visible.size() < 3) {
        return false;
    }
    // The clipped outline is taken back into target pixels, so it is measured in the same units as
    // the inliers.
    const PlanarMatrix toTarget = invertMatrix(toFrame);
    for (PlanarPoint& p : _visible) {
        PlanarPoint back;
        transformPoint(toTarget, p, back);
        p = back;
    }
    const float visibleArea = polygonArea(_visible.data(), _visible.size());
    if (!(visibleArea > 0.0f) || inlierPoints.size() < 3) {
        return false;
    }
    float minX = std::numeric_limits<float>::max();
    float maxX = -minX;
    float minY = minX;
    float maxY = -minX;
    for (const PlanarPoint& p : _visible) {
        minX = std::min(minX, p[0]);
        maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    }
    float inMinX = std::numeric_limits<float>::max();
    float inMaxX = -inMinX;
    float inMinY = inMinX;
    float inMaxY = -inMinX;
    // The inliers are copied because `convexHull` sorts its input and `inlierPoints` is const.
    _clipped.assign(inlierPoints.begin(), inlierPoints.end());
    for (const PlanarPoint& p : _clipped) {
        inMinX = std::min(inMinX, p[0]);
        inMaxX = std::max(inMaxX, p[0]);
        inMinY = std::min(inMinY, p[1]);
        inMaxY = std::max(inMaxY, p[1]);
    }
    convexHull(_clipped, _hull);
    const float hullArea = _hull.size() < 3 ? 0.0f : polygonArea(_hull.data(), _hull.size());
    // For a fully visible 800 x 600 target, the inliers must span at least 400 by 300, and their
    // hull must cover at least 96000 of the 480000 area.
    return inMaxX - inMinX >= kLeastExtentShare * (maxX - minX) && inMaxY - inMinY >= kLeastExtentShare * (maxY - minY) &&
           hullArea >= kLeastAreaShare * visibleArea;
}

}  // namespace keldra
