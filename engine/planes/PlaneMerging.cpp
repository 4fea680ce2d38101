/*
 * Fuses and separates the planes of one detection run, all held in ctx.planes. The pair merge
 * accepts two near-parallel planes that lie close together only when one of them can give the
 * fused plane its identity and the fused plane passes its confidence, inlier and extent checks;
 * the fused plane then replaces one plane and the other is dissolved. The pass over all planes
 * retries pairs until none merge, and the intersection pass merges or dissolves overlapping
 * same-facing planes and cuts crossing planes back to one side of their shared line. Point labels
 * stay consistent because a plane's points are released before it changes and claimed again after.
 * Pairs already tried are recorded by persistent id so later passes skip them.
 */
#include "engine/planes/PlaneMerging.h"

#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneCoordinates.h"
#include "engine/planes/PlaneOrientation.h"
#include "engine/planes/PlaneRefinement.h"
#include "engine/planes/PlaneType.h"
#include "engine/planes/RansacPlaneSearch.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/VectorMath.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

namespace recon {

namespace {

bool listsId(const std::vector<std::int32_t>& ids, std::int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Both planes carry persistent ids and each has recorded the other's.
bool testedBefore(const PlaneProps& a, const PlaneProps& b, std::vector<std::int32_t> PlaneProps::*tested) {
    // Because of the persistentId checks, a plane without a persistent id is never counted as
    // tested, so the pair is tried again on every pass; the -1 that the loops push for such a
    // plane never matches.
    return b.persistentId >= 0 && listsId(a.*tested, b.persistentId) && a.persistentId >= 0 &&
           listsId(b.*tested, a.persistentId);
}

// The larger value, the second when the first is not a number.
template <typename T>
T largerOf(T first, T second) {
    // std::max returns its first argument when the second is NaN, so largerOf(3, NaN) is 3 and
    // largerOf(NaN, 2) is 2; the result is NaN only when both are NaN.
    return std::isnan(first) ? second : std::max(first, second);
}

// The positions of the plane's hull vertices (its inlier positions when it has no hull) on the
// allowed side of the other plane's half-space.
void appendOutline(const PlaneProps& plane, const PlaneProps& other, const PlaneDetectionContextInternal& ctx,
                   std::vector<Eigen::Vector3f>& positions) {
    // Filtering applies only when the other plane has both a half-space point and a half-space
    // direction, as a cut plane does.
    const bool limited = other.halfSpacePoint && other.halfSpaceDirection;
    const auto add = [&](const Eigen::Vector3f& p) {
        if (limited) {
            const float side = dot3(p - toVector(*other.halfSpacePoint), toVector(*other.halfSpaceDirection));
            // A small tolerance in double keeps vertices lying up to 0.001 behind the boundary, so
            // points on the cut line itself are not lost to rounding.
            if (static_cast<double>(side) < -0.001) {
                return;
            }
        }
        positions.push_back(p);
    };
    // Hull vertices are used when present because they give the outline with far fewer points than
    // the inliers.
    if (!plane.convexHull.points3d.empty()) {
        for (const keldra::PointXYZ& v : plane.convexHull.points3d) {
            add(Eigen::Vector3f(v.x, v.y, v.z));
        }
    } else {
        for (const std::int32_t id : plane.pointIds) {
            add(positionOf(ctx.points[static_cast<std::size_t>(id)]));
        }
    }
}

// Appends the entries of `from` that `to` (marked in `seen`) does not hold yet.
void appendNew(const std::vector<std::int32_t>& from, std::vector<std::int32_t>& to, std::vector<bool>& seen) {
    for (const std::int32_t id : from) {
        // seen must hold one entry per point in ctx.points, because each id indexes it directly.
        if (!seen[static_cast<std::size_t>(id)]) {
            seen[static_cast<std::size_t>(id)] = true;
            to.push_back(id);
        }
    }
}

float extentArea(const PlaneProps& plane) {
    // This is the area of the plane's u/v bounding rectangle in its own frame; for example, u in
    // [0, 2] and v in [-1, 1] gives 4.
    return static_cast<float>((plane.uMax - plane.uMin) * (plane.vMax - plane.vMin));
}

// Whether some inlier of `first` lies within r of an inlier of `second` (density-relative
// distances), or at least two inliers of `first` each have two inliers of `second` within r
// (metric distances).
bool planesClose(const PlaneProps& first, const PlaneProps& second, PlaneDetectionContextInternal& ctx) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    // The scratch inlier set is reset and refilled with the second plane's inliers, so any earlier
    // contents of that scratch are overwritten.
    MarkedPoints& secondInliers = ctx.scratch.inliers;
    secondInliers.reset(ctx.points.size(), ctx.pointsGrid);
    for (const std::int32_t id : second.pointIds) {
        secondInliers.add(id, ctx.points);
    }
    // A zero horizontal distance selects the density-relative test, whose radius follows the
    // planes' own point spacing.
    if (config.horizontalPointDist == 0.0) {
        // For example, mean neighbour distances of 0.05 and 0.08 give r = 0.16 and rSquared =
        // 0.0256. A NaN mean on the first plane falls back to the second plane's mean.
        const float r = 2.0f * largerOf(first.knnDistanceMean, second.knnDistanceMean);
        const double rSquared = static_cast<double>(r) * static_cast<double>(r);
        // Squared distances are formed in single precision and compared in double: the query
        // radius is the float just above r squared, which no float below the double exceeds.
        const float query = std::nextafter(static_cast<float>(rSquared), std::numeric_limits<float>::infinity());
        for (const std::int32_t id : first.pointIds) {
            const Eigen::Vector3f p = positionOf(ctx.points[static_cast<std::size_t>(id)]);
            std::vector<std::int32_t>& near = ctx.scratch.peel;
            near.clear();
            secondInliers.collectWithin(p, query, ctx.points, -1, near);
            for (const std::int32_t q : near) {
                // The candidates from the grid query are checked again exactly in double, so only
                // points strictly closer than r count.
                if (static_cast<double>(squaredDistance(p, positionOf(ctx.points[static_cast<std::size_t>(q)]))) <
                    rSquared) {
                    return true;
                }
            }
        }
        return false;
    }
    const float r = static_cast<float>(config.horizontalPointDist);
    // In the metric branch, a first-plane inlier qualifies when at least two second-plane inliers
    // lie within r. Because of short-circuiting, qualified increases only for qualifying points,
    // and the test succeeds as soon as the second qualifying point is found.
    int qualified = 0;
    for (const std::int32_t id : first.pointIds) {
        if (secondInliers.countWithin(positionOf(ctx.points[static_cast<std::size_t>(id)]), r * r, 2, ctx.points) >= 2 &&
            ++qualified >= 2) {
            return true;
        }
    }
    return false;
}

// The plane the fused plane takes its identity from: the reported one, else the one with a
// persistent id, the more confident when both qualify; none for two planes of this run.
const PlaneProps* identityOf(const PlaneProps& left, const PlaneProps& right) {
    // When exactly one of the two planes is reported, the reported plane gives the identity
    // whatever the confidences are.
    if (left.reported != right.reported) {
        return left.reported ? &left : &right;
    }
    // When neither plane is reported and at least one has no persistent id, the plane holding an
    // id wins. When neither has an id, there is no identity and the merge is refused.
    if (!left.reported && (left.persistentId < 0 || right.persistentId < 0)) {
        if (left.persistentId >= 0) {
            return &left;
        }
        if (right.persistentId >= 0) {
            return &right;
        }
        return nullptr;
    }
    // This case covers two reported planes, or two unreported planes that both have ids. On equal
    // confidence the right plane is chosen.
    return left.confidence > right.confidence ? &left : &right;
}

// Returns the share of a plane's length along the crossing line that the other plane must also
// cover before this plane is cut. For example, a horizontal-up plane needs 85 %, while an untyped
// plane needs 50 %.
float cutThreshold(std::uint8_t type) {
    switch (type) {
    case keldra::PlaneTypeHorizontalUp:
        return 0.85f;
    case keldra::PlaneTypeHorizontalDown:
        return 0.8f;
    case keldra::PlaneTypeVertical:
        return 0.6f;
    default:
        return 0.5f;
    }
}

// One plane of a crossing pair, seen from the line they share.
struct CrossingSide {
    Eigen::Vector3f across;  // in-plane direction across the line
    std::size_t positiveCount = 0;
    std::size_t negativeCount = 0;
    float positiveFar = 0.0f;  // largest distance beyond the line on each side
    float negativeFar = 0.0f;
    std::vector<std::int32_t> positive;
    std::vector<std::int32_t> negative;
    float low = std::numeric_limits<float>::max();  // extent of the inliers along the line
    float high = -std::numeric_limits<float>::max();

    std::size_t smallCount() const { return std::min(positiveCount, negativeCount); }
    double countRatio() const {
        // sideOf puts every inlier on one side, so with a non-empty plane the larger count is at
        // least 1. A ratio of 0.05 means that 5 % as many inliers lie on the smaller side.
        return static_cast<double>(smallCount()) / static_cast<double>(std::max(positiveCount, negativeCount));
    }
    float nearFar() const { return std::min(positiveFar, negativeFar); }
    double distRatio() const {
        // When no inlier lies beyond the line on either side, both distances are 0 and the ratio
        // is NaN; smallerOf and the comparisons in resolveCrossing then treat it as failing.
        return static_cast<double>(nearFar()) / static_cast<double>(std::max(positiveFar, negativeFar));
    }
};

CrossingSide sideOf(const PlaneProps& plane, const PlaneProps& other, const Eigen::Vector3f& line,
                    const Eigen::Vector3f& point, const PlaneDetectionContextInternal& ctx) {
    CrossingSide side;
    // The cross product of the line and the normal lies in the plane and is perpendicular to the
    // line, so its sign separates the two sides.
    side.across = unitVector(line.cross(plane.normal));
    // When the other plane has a type, the positive side is the one its normal points toward,
    // which makes the choice in cutPlane deterministic.
    if (other.type != keldra::PlaneTypeNone && dot3(side.across, other.normal) < 0.0f) {
        side.across = -side.across;
    }
    for (const std::int32_t id : plane.pointIds) {
        const Eigen::Vector3f d = positionOf(ctx.points[static_cast<std::size_t>(id)]) - point;
        const float s = dot3(d, side.across);
        // An inlier exactly on the line, with s equal to 0, is counted on the negative side.
        if (s > 0.0f) {
            ++side.positiveCount;
            side.positiveFar = std::max(side.positiveFar, s);
            side.positive.push_back(id);
        } else {
            ++side.negativeCount;
            side.negativeFar = std::max(side.negativeFar, -s);
            side.negative.push_back(id);
        }
        // The position along the line is measured from the shared point, so low and high give an
        // interval on the line that both planes' intervals can be compared in.
        const float along = dot3(d, line);
        side.low = std::min(side.low, along);
        side.high = std::max(side.high, along);
    }
    return side;
}

// The plane cut back to one side of the line, with its hull closed along the line.
PlaneProps cutPlane(const PlaneProps& plane, const CrossingSide& side, const Eigen::Vector3f& line,
                    const Eigen::Vector3f& point, PlaneDetectionContextInternal& ctx, float qualityBegin,
                    float qualityEnd, float pointsSizeScale) {
    PlaneProps cut = plane;
    cut.convexHull = ConvexHull3D();
    // A typed plane always keeps the side its partner's normal faces. An untyped plane keeps
    // whichever side reaches farther from the line.
    const bool keepPositive =
        plane.type != keldra::PlaneTypeNone || side.positiveFar > side.negativeFar;
    cut.pointIds = keepPositive ? side.positive : side.negative;
    // Recording the half-space lets later merges, through appendOutline, drop hull vertices that
    // lie behind the cut.
    cut.halfSpacePoint = toArray(point);
    cut.halfSpaceDirection = toArray(keepPositive ? side.across : Eigen::Vector3f(-side.across));
    std::vector<Eigen::Vector3f> outline;
    for (const std::int32_t id : cut.pointIds) {
        outline.push_back(positionOf(ctx.points[static_cast<std::size_t>(id)]));
    }
    // Adding the two ends of the inliers' span along the line closes the hull on the cut edge
    // instead of stopping at the nearest inlier.
    outline.push_back(point + side.low * line);
    outline.push_back(point + side.high * line);
    evaluatePlanePoints2d(outline, cut.center, cut.xAxis, cut.yAxis, cut.uMin, cut.vMin, cut.uMax, cut.vMax,
                          cut.points2d);
    updateConvexHull(cut, ctx, false);
    resetPlaneStatistics(cut);
    cut.confidence = planeConfidence(cut, ctx, qualityBegin, qualityEnd, pointsSizeScale);
    return cut;
}

// A cut keeps enough of its plane: confident, with enough inliers, 75 % of them its own once it
// claims them (against the labels of the other planes).
bool validCut(const PlaneProps& cut, PlaneDetectionContextInternal& ctx, float confidenceMin,
              std::int32_t inliersMin) {
    // The cut first claims its points against the other planes' labels, and ownership is counted
    // only after that claim. The cut then releases them again, so it holds no labels until
    // resolveCrossing accepts it.
    releasePlanePoints(cut, ctx);
    claimPlanePoints(cut, ctx);
    std::size_t owned = 0;
    for (const std::int32_t id : cut.pointIds) {
        owned += ctx.points[static_cast<std::size_t>(id)].planeId == cut.id ? 1 : 0;
    }
    releasePlanePoints(cut, ctx);
    // An empty cut gives 0/0 = NaN, which fails the 75 % test, so an empty cut is never valid. For
    // example, 40 inliers with 29 owned gives 0.725, which is rejected.
    return cut.confidence >= static_cast<double>(confidenceMin) &&
           cut.pointIds.size() >= static_cast<std::size_t>(std::max(inliersMin, 0)) &&
           static_cast<float>(owned) / static_cast<float>(cut.pointIds.size()) >= 0.75f;
}

// The share of `plane`'s inliers over `other` (projected into its hull, or within its extent in
// its own frame).
double overlapShare(const PlaneProps& plane, const PlaneProps& other, const PlaneDetectionContextInternal& ctx,
                    bool hullOverlap) {
    std::size_t over = 0;
    // The hull test takes the other plane's hull center as a reference point when the plane has
    // one.
    const std::optional<Eigen::Vector3f> reference = other.hullCenter;
    for (const std::int32_t id : plane.pointIds) {
        const Eigen::Vector3f p = positionOf(ctx.points[static_cast<std::size_t>(id)]);
        const Eigen::Vector3f d = p - other.center;
        if (hullOverlap) {
            // The point is projected along the other plane's normal onto that plane, so only its
            // in-plane position is tested against the hull, within a tolerance of 0.01.
            const Eigen::Vector3f projected = p - dot3(d, other.normal) * other.normal;
            over += pointInConvexHull(other.convexHull.points3d, projected, 0.01f, reference) ? 1 : 0;
        } else {
            const double u = dot3(other.xAxis, d);
            const double v = dot3(other.yAxis, d);
            over += (u >= other.uMin && u <= other.uMax && v >= other.vMin && v <= other.vMax) ? 1 : 0;
        }
    }
    // A plane with no inliers gives NaN here. largerOf falls past that NaN only when it is the
    // first of the two shares.
    return static_cast<double>(over) / static_cast<double>(plane.pointIds.size());
}

// The smaller value, the second when the first is not a number.
double smallerOf(double first, double second) {
    return std::isnan(first) ? second : std::min(first, second);
}

// Two planes that cross along a line with enough of each on both sides of it are cut back to one
// side each; when a cut would not leave a valid plane, the weaker plane is dissolved instead.
void resolveCrossing(PlaneProps& first, PlaneProps& second, PlaneDetectionContextInternal& ctx, float qualityBegin,
                     float qualityEnd, float pointsSizeScale, float confidenceMin, std::int32_t inliersMin) {
    if (first.pointIds.empty() || second.pointIds.empty()) {
        return;
    }
    const Eigen::Vector3f lineRaw = first.normal.cross(second.normal);
    const float lineLength = std::sqrt(dot3(lineRaw, lineRaw));
    // Near-parallel normals give no usable line. The negated comparison also rejects a NaN length.
    if (!(lineLength >= 2.220446049250313e-14f)) {
        return;
    }
    // A point of the line, on the second plane.
    const Eigen::Vector3f along =
        std::fabs(dot3(first.normal, second.xAxis)) > 2.220446049250313e-14f ? second.xAxis : second.yAxis;
    const float t =
        (dot3(first.normal, first.center) - dot3(first.normal, second.center)) / dot3(first.normal, along);
    const Eigen::Vector3f point = second.center + t * along;
    const Eigen::Vector3f line = lineRaw / lineLength;

    CrossingSide sides[2] = {sideOf(first, second, line, point, ctx), sideOf(second, first, line, point, ctx)};
    // smallerOf ignores a NaN ratio on the first side, so one side without a ratio does not hide
    // the other side's ratio.
    const double countRatio = smallerOf(sides[0].countRatio(), sides[1].countRatio());
    const double distRatio = smallerOf(sides[0].distRatio(), sides[1].distRatio());
    // For example, a first plane split 100/5 has a count ratio of 0.05, and a second plane split
    // 40/10 has 0.25. Both smaller counts are at least 4, and the lower ratio, 0.05, exceeds 0.03,
    // so the planes cross.
    const bool crossing =
        (sides[0].smallCount() >= 4 && sides[1].smallCount() >= 4 && countRatio > static_cast<double>(0.03f)) ||
        (sides[0].nearFar() > 0.01f && sides[1].nearFar() > 0.01f && distRatio > static_cast<double>(0.01f));
    if (!crossing) {
        return;
    }
    const double lengths[2] = {static_cast<double>(sides[0].high) - sides[0].low,
                               static_cast<double>(sides[1].high) - sides[1].low};
    // A negative or NaN overlap is clamped to 0 by the negated test that follows.
    double common = static_cast<double>(std::min(sides[0].high, sides[1].high)) - std::max(sides[0].low, sides[1].low);
    if (!(common > 0.0)) {
        common = 0.0;
    }
    const double shorter = std::min(lengths[0], lengths[1]);
    // For example, spans [0, 10] and [8, 20] share 2 of the shorter span's 10, which gives 0.2.
    // That value still passes, because only values below 0.2 return.
    if ((shorter > 0.0 ? common / shorter : 0.0) < 0.2) {
        return;
    }

    PlaneProps* pair[2] = {&first, &second};
    std::optional<PlaneProps> cuts[2];
    bool valid[2] = {true, true};
    for (int k = 0; k < 2; ++k) {
        PlaneProps& plane = *pair[k];
        // If the first cut failed and the second plane is more confident, the second plane is left
        // uncut, and the code below dissolves the first.
        if (k == 1 && !valid[0] && second.confidence > first.confidence) {
            break;  // the first cannot be cut; the second, stronger, stays
        }
        // A plane whose own span is shared by less than its type's threshold stays whole. Its cut
        // stays empty and it still counts as valid.
        const double share = lengths[k] > 0.0 ? common / lengths[k] : 0.0;
        if (share < static_cast<double>(cutThreshold(plane.type))) {
            continue;
        }
        // The plane's labels are released before the cut is built and tested, so validCut measures
        // the cut against the other planes alone.
        releasePlanePoints(plane, ctx);
        cuts[k] = cutPlane(plane, sides[k], line, point, ctx, qualityBegin, qualityEnd, pointsSizeScale);
        valid[k] = validCut(*cuts[k], ctx, confidenceMin, inliersMin);
    }
    if (valid[0] && valid[1]) {
        // Both planes, cut or not, are released and claimed again so that the labels match their
        // final inliers.
        for (int k = 0; k < 2; ++k) {
            releasePlanePoints(*pair[k], ctx);
            if (cuts[k]) {
                *pair[k] = *cuts[k];
            }
            claimPlanePoints(*pair[k], ctx);
        }
        return;
    }
    // On equal confidence the second plane is the one treated as weaker and dissolved.
    PlaneProps& weaker = first.confidence < second.confidence ? first : second;
    PlaneProps& stronger = &weaker == &first ? second : first;
    dissolvePlane(weaker, ctx);
    refreshPlanePoints(stronger, ctx);
}

}  // namespace

bool Reconstruction::mergePlanes(PlaneProps& left, PlaneProps& right, PlaneDetectionContextInternal& ctx) {
    const keldra::ReconstructionConfiguration& config = _config;
    const float qualityBegin = static_cast<float>(config.planeConfidenceQualityBegin);
    const float qualityEnd = static_cast<float>(config.planeConfidenceQualityEnd);
    const float pointsSizeScale = static_cast<float>(config.planeConfidencePointsSizeScale);

    const float c = dot3(left.normal, right.normal);
    // cos 15° is about 0.9659, and the absolute value also accepts opposite-facing normals. A NaN
    // dot product is rejected.
    if (!(std::fabs(c) >= 0.9659258f)) {  // 15 degrees
        return false;
    }
    if (left.pointIds.empty() || right.pointIds.empty() || !planesClose(left, right, ctx)) {
        return false;
    }
    if (config.verticalPointDist > 0.0) {
        const Eigen::Vector3f d = left.center - right.center;
        // The smaller of the centers' offsets along the two normals is used. For example, with
        // verticalPointDist 0.02, planes 0.05 apart are rejected because the limit is 0.04.
        const double apart = std::min(std::fabs(dot3(d, left.normal)), std::fabs(dot3(d, right.normal)));
        if (apart > 2.0 * config.verticalPointDist) {
            return false;
        }
    }
    // Two planes of this run have no identity to give the fused one.
    const PlaneProps* identity = identityOf(left, right);
    if (identity == nullptr) {
        return false;
    }

    PlaneProps merged;
    // When the normals face opposite ways, the right normal is flipped before averaging. For
    // example, (0,0,1) and (0,0,-1) give c = -1 and then (0,0,1).
    merged.normal = unitVector(c >= 0.0f ? Eigen::Vector3f((left.normal + right.normal) / 2.0f)
                                         : Eigen::Vector3f((left.normal - right.normal) / 2.0f));
    const double thicker = std::max(left.inlierDistMax, right.inlierDistMax);
    // Without a vertical distance, the merged thickness is capped at 1.2 times the thinner plane.
    // For example, 0.01 and 0.03 give min(0.03, 0.012) = 0.012.
    merged.inlierDistMax = config.verticalPointDist != 0.0
                               ? thicker
                               : std::min(thicker, static_cast<double>(1.2f) *
                                                       std::min(left.inlierDistMax, right.inlierDistMax));
    merged.reported = left.reported || right.reported;
    // The frame, the persistent id and the vector id all come from the identity plane, so the
    // fused plane takes its place in ctx.planes.
    merged.center = identity->center;
    merged.xAxis = identity->xAxis;
    merged.yAxis = identity->yAxis;
    merged.axesNormal = identity->axesNormal;
    merged.persistentId = identity->persistentId;
    merged.id = identity->id;
    merged.confidenceBonus = identity->confidenceBonus;

    std::vector<Eigen::Vector3f> outline;
    // The density-relative branch builds the outline from hulls or inliers, each limited by the
    // other plane's half-space, and does not fill the merged point lists here.
    if (config.horizontalPointDist == 0.0) {
        appendOutline(left, right, ctx, outline);
        appendOutline(right, left, ctx, outline);
    } else {
        // The inlier and outlier lists are unions without duplicates. Extended outliers are kept
        // only when they are not already outliers of the merged plane.
        std::vector<bool> seen(ctx.points.size(), false);
        appendNew(left.pointIds, merged.pointIds, seen);
        appendNew(right.pointIds, merged.pointIds, seen);
        for (const std::int32_t id : merged.pointIds) {
            outline.push_back(positionOf(ctx.points[static_cast<std::size_t>(id)]));
        }
        std::fill(seen.begin(), seen.end(), false);
        appendNew(left.outlierIds, merged.outlierIds, seen);
        appendNew(right.outlierIds, merged.outlierIds, seen);
        for (const std::vector<std::int32_t>* extended : {&left.outlierExtendedIds, &right.outlierExtendedIds}) {
            for (const std::int32_t id : *extended) {
                if (!seen[static_cast<std::size_t>(id)]) {
                    merged.outlierExtendedIds.push_back(id);
                }
            }
        }
        refreshAllPlanePoints(ctx);
    }

    // The outline is projected into the identity frame to give the 2D points and u/v extents. The
    // hull indices from those points become the 3D hull, and its vertex median becomes the hull
    // center.
    evaluatePlanePoints2d(outline, merged.center, merged.xAxis, merged.yAxis, merged.uMin, merged.vMin, merged.uMax,
                          merged.vMax, merged.points2d);
    std::vector<std::int32_t> hull;
    getConvexHull(merged.points2d, hull);
    evaluateConvexHullPoints3dFromPoints2d(hull, merged, merged.convexHull);
    merged.hullCenter = hullVertexMedian(merged.convexHull.points3d);

    // A reported plane has its vertical tolerance doubled, both for classifying points and for the
    // orientation fit.
    const double reportedFactor = merged.reported ? 2.0 : 1.0;
    if (config.verticalPointDist == 0.0) {
        evaluateInOutliers(merged.center, merged.normal, merged.hullCenter, merged.inlierDistMax,
                           static_cast<float>(config.verticalPointDist * reportedFactor),
                           config.planePointsOutlierDistMaxVertRelativeToDistMaxVert,
                           config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert, ctx, merged.pointIds,
                           merged.outlierIds, merged.outlierExtendedIds, merged.convexHull);
    } else {
        // With a vertical distance, the lower of the two confidences stands in until the full
        // confidence is computed below.
        merged.confidence = std::min(left.confidence, right.confidence);
    }
    updateInlierSpacing(merged, ctx);

    const float fitScale = static_cast<float>(config.verticalPointDist * reportedFactor);
    // Thickness is optimised only when the orientation optimisation reports success.
    if (optimizePlaneOrientation(merged, ctx, fitScale)) {
        optimizePlaneThickness(merged, ctx, static_cast<float>(config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert),
                               static_cast<float>(config.planePointsOutlierDistMaxVertRelativeToDistMaxVert), qualityBegin,
                               qualityEnd, fitScale);
    }
    resetPlaneStatistics(merged);
    merged.confidence = planeConfidence(merged, ctx, qualityBegin, qualityEnd, pointsSizeScale);

    const float mergedConfidence = static_cast<float>(merged.confidence);
    const float better = largerOf(static_cast<float>(left.confidence), static_cast<float>(right.confidence));
    // The merged plane must reach the configured share of the better confidence and of the mean
    // confidence. For example, with both thresholds at 0.8 and confidences 0.6 and 0.9, it needs
    // at least 0.72 and at least 0.6.
    if (better * static_cast<float>(config.planeMergingConfidenceMinOfMaxThresh) > mergedConfidence) {
        return false;
    }
    const float averageFactor = static_cast<float>(config.planeMergingConfidenceMinOfAvgThresh) * 0.5f;
    if (static_cast<float>(static_cast<double>(averageFactor) * (left.confidence + right.confidence)) > mergedConfidence) {
        return false;
    }
    if (merged.pointIds.size() < static_cast<std::size_t>(std::max(config.planePointsInliersMin, 0))) {
        return false;
    }
    const float largerArea = largerOf(extentArea(left), extentArea(right));
    // The merge must grow the extent. For example, with a growth minimum of 1.1 and a larger
    // original area of 4, the merged area must be at least 4.4.
    if (static_cast<float>(config.planeMergingExtensionGrowthMin) > extentArea(merged) / largerArea) {
        return false;
    }

    regionGrowPlane(merged, ctx, 1.0f, false);
    updateConvexHull(merged, ctx, true);
    resetPlaneStatistics(merged);
    merged.confidence = planeConfidence(merged, ctx, qualityBegin, qualityEnd, pointsSizeScale);
    // Region growing can tilt the normal, so the type is recomputed against gravity last.
    merged.type = planeType(merged.normal, ctx.gravity);

    // The survivor is the plane whose persistent id the merged plane took; when both ids are
    // equal, left survives.
    PlaneProps& survivor = merged.persistentId == left.persistentId ? left : right;
    PlaneProps& removed = merged.persistentId == left.persistentId ? right : left;
    releasePlanePoints(removed, ctx);
    // The removed plane is dissolved through ctx.planes by its id, which relies on each plane's id
    // equalling its index.
    dissolvePlane(ctx.planes[static_cast<std::size_t>(removed.id)], ctx);
    survivor = merged;
    refreshAllPlanePoints(ctx);
    return true;
}

std::int32_t Reconstruction::mergePlanes(PlaneDetectionContextInternal& ctx) {
    std::vector<PlaneProps>& planes = ctx.planes;
    std::size_t j = 0;
    while (j < planes.size()) {
        bool merged = false;
        // Planes with zero confidence have been dissolved and are skipped, both as the first and
        // as the second plane of a pair.
        if (planes[j].confidence != 0.0) {
            for (std::size_t i = j + 1; i < planes.size(); ++i) {
                PlaneProps& first = planes[j];
                PlaneProps& second = planes[i];
                if (second.confidence == 0.0 || testedBefore(first, second, &PlaneProps::mergeTestedIds)) {
                    continue;
                }
                if (mergePlanes(first, second, ctx)) {
                    merged = true;
                    break;
                }
                // A failed pair is recorded on both planes, so that later restarts skip it when
                // both planes have persistent ids.
                first.mergeTestedIds.push_back(second.persistentId);
                second.mergeTestedIds.push_back(first.persistentId);
            }
        }
        // After a merge the scan restarts from the first plane, because the fused plane may now
        // merge with planes that came before it.
        j = merged ? 0 : j + 1;
    }
    // The count returned is whatever deleteEmptyPlanes returns after it clears out the dissolved
    // planes.
    return deleteEmptyPlanes(ctx);
}

void testPlanesIntersectingOrParallel(PlaneDetectionContextInternal& ctx, float qualityBegin, float qualityEnd,
                                      float pointsSizeScale, float confidenceMin, std::int32_t inliersMin,
                                      float parallelOverlapMin, bool hullOverlap) {
    std::vector<PlaneProps>& planes = ctx.planes;
    if (planes.size() < 2) {
        return;
    }
    for (std::size_t a = 0; a < planes.size(); ++a) {
        for (std::size_t b = a + 1; b < planes.size(); ++b) {
            PlaneProps& first = planes[a];
            PlaneProps& second = planes[b];
            if (first.confidence == 0.0 || second.confidence == 0.0 ||
                testedBefore(first, second, &PlaneProps::intersectionTestedIds)) {
                continue;
            }
            const double parallel = dot3(first.normal, second.normal);
            bool recordOnly = false;
            // cos 25° is about 0.9063. Only same-facing planes enter this branch, because opposite
            // normals give a negative dot product.
            if (parallel >= 0.9063077870366499) {  // 25 degrees, same facing
                const Eigen::Vector3f d = first.center - second.center;
                const double apart = std::min(std::fabs(dot3(d, first.normal)), std::fabs(dot3(d, second.normal)));
                const double thickness = std::max(first.inlierDistMax, second.inlierDistMax);
                // With hull overlap, planes count as stacked layers once they are farther apart
                // than the thicker plane. Without it, they must be more than 2.5 thicknesses
                // apart.
                const bool layered = hullOverlap ? apart > thickness : apart > 2.5 * thickness;
                if (!layered) {
                    const double overlap = largerOf(overlapShare(first, second, ctx, hullOverlap),
                                                    overlapShare(second, first, ctx, hullOverlap));
                    if (overlap > static_cast<double>(parallelOverlapMin)) {
                        // When merging is allowed and succeeds, the pair is only recorded and not
                        // tested for crossing.
                        if (hullOverlap && Reconstruction::mergePlanes(first, second, ctx)) {
                            recordOnly = true;
                        } else {
                            PlaneProps* weaker = nullptr;
                            // The unreported plane is dropped in favour of a reported one.
                            // Otherwise the less confident plane is dropped, and on a tie the
                            // first plane is dropped.
                            if (first.reported != second.reported) {
                                weaker = first.reported ? &second : &first;
                            } else {
                                weaker = first.confidence > second.confidence ? &second : &first;
                            }
                            dissolvePlane(*weaker, ctx);
                            continue;  // not recorded
                        }
                    }
                }
            }

            // Every other pair is checked for crossing, including layered or barely overlapping
            // parallel planes; resolveCrossing itself returns early when the normals are too close
            // to parallel.
            if (!recordOnly && first.confidence != 0.0 && second.confidence != 0.0) {
                resolveCrossing(first, second, ctx, qualityBegin, qualityEnd, pointsSizeScale, confidenceMin,
                                inliersMin);
            }
            // The pair is recorded even when neither plane changed, so later calls skip it when
            // both planes have persistent ids.
            first.intersectionTestedIds.push_back(second.persistentId);
            second.intersectionTestedIds.push_back(first.persistentId);
        }
    }
}

}  // namespace recon
