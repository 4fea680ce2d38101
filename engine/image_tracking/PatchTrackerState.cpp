// The target state and the reporting frame, the frame region and the tracking mask shared with
// other trackers, and, with frames that carry an external pose, the scale, the world anchor and
// the fallback that bridges short losses.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/CVConfig.h"
#include "engine/geometry/CameraBoundingBox.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/image_tracking/PoseFormats.h"
#include "engine/imaging/FrameProcessor.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

namespace {

// sin of pi in single precision: the reporting frame's turn about x is not exactly pi.
constexpr float kReportingTurnSine = -8.742278e-8f;
// What a tracker draws into the shared mask, in bits 5 to 7 of a byte (bits 0 to 4 hold the
// tracker's id).
constexpr unsigned char kMaskDrawnBits = 224;
// Coarse squares carry bit 5 and fine squares bit 6. A square byte therefore keeps the drawing
// tracker's id in bits 0 to 4 and still has a drawn bit set, which is what prepareForNextFrame
// tests.
constexpr unsigned char kMaskCoarsePoint = 32;
constexpr unsigned char kMaskFinePoint = 64;
constexpr unsigned char kMaskIdBits = 31;
// The drift of the world positions' median (world units) that moves the world anchor.
constexpr float kAnchorDrift = 0.05f;

// The corners of a width x height target in `camera`'s frame at `pose`, in the target's order.
std::array<PlanarPoint, 4> outlineInFrame(const CameraModel_<float>& camera, const TooN::SE3<float>& pose, int width,
                                          int height) {
    // The homography takes target pixel coordinates to frame pixels, so mapping the four target
    // corners through it gives the projected quadrilateral.
    const PatchTracker::Matrix3 homography = PatchTracker::targetToFrameHomography(camera, pose, width, height);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The corners run around the rectangle's edge, so the outline is an edge-ordered polygon for
    // polygonArea and for the polygon fill.
    const std::array<PlanarPoint, 4> corners = {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(w, 0.0f),
                                                TooN::makeVector(w, h), TooN::makeVector(0.0f, h)};
    std::array<PlanarPoint, 4> outline;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        transformPoint(homography, corners[i], outline[i]);
    }
    return outline;
}

// trunc(value) where it is a 32-bit integer; the nearest bound otherwise (and for not a number,
// the lower one), so that no float-to-int conversion leaves the int range.
int truncatedInt(float value) {
    // Examples: 3.0e9f gives INT_MAX and -7.9f gives -7. The upper test uses >= because 2^31
    // itself is out of range, while the largest float below it, 2147483520, converts exactly.
    if (!(value > -2147483648.0f)) {
        return std::numeric_limits<int>::min();
    }
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

// The right shift from frame pixels to mask pixels; a shift of 32 or more would be undefined,
// and at 31 every coordinate is 0 already.
int maskShift() { return static_cast<int>(std::min(CVConfig().MASKING_SCALE_EXP, 31u)); }

// The product is taken in long long so that large dimensions cannot overflow int. A layer with no
// buffer or a zero dimension counts as empty, and callers skip it.
bool layerHasPixels(const Layer<unsigned char>& layer) {
    return layer.data != nullptr &&
           static_cast<long long>(layer.width) * layer.height * layer.channels != 0;
}

// A camera whose cameraMatrix is the identity: deNormalizeHomography through it gives H N alone.
const CameraModel_<float>& unitCamera() {
    // As a function-local static, the lambda runs once on the first call and every later call
    // returns the same camera. Its other members keep their default values.
    static const CameraModel_<float> camera = [] {
        CameraModel_<float> unit;
        unit.cameraMatrix = TooN::Identity;
        return unit;
    }();
    return camera;
}

// One point's tracking history after a frame in which its stage succeeded.
void updateTrackingCount(TrackingPoint& point, int maxTrackingCount) {
    // An inlier extends a positive streak or starts a new one at 1. Outliers make the count
    // negative and growing: three in a row after a streak give -1, -2, -3, while
    // trackingRegressionCount climbs 1, 2, 3.
    if (point.isInlier) {
        point.trackingRegressionCount = 0;
        point.trackingCount = point.trackingCount < 0 ? 1 : point.trackingCount + 1;
    } else {
        point.trackingCount = -(point.trackingRegressionCount + 1);
        point.trackingRegressionCount += 1;
    }
    // With maxTrackingCount 10, a count of 15 scores 1.0 and a count of -3 scores -0.3.
    point.scoreTrackingCount =
        std::clamp(static_cast<double>(point.trackingCount) / static_cast<double>(maxTrackingCount), -1.0, 1.0);
}

// Squares of side `side` (frame pixels) at the found points of `points` in the mask.
void drawFoundPoints(Layer<unsigned char>& mask, const std::vector<TrackingPoint*>& points, int shift, int side,
                     unsigned char value) {
    // Unfound points and points with non-finite coordinates are skipped. Both the centre and the
    // side are shifted to mask scale: with a shift of 2, the pixel (101.7, 50) becomes (25, 12)
    // and a side of 10 becomes 2.
    for (const TrackingPoint* point : points) {
        if (!point->found || !PatchTracker::finitePoint(point->pixFound)) {
            continue;
        }
        FrameProcessor::drawPoint(mask, truncatedInt(point->pixFound[0]) >> shift,
                                  truncatedInt(point->pixFound[1]) >> shift, value, side >> shift);
    }
}

// The side of a found point's square: 2.5 times the target area's square root per point; none
// for a count of 0 or an area that is not finite.
int pointSquareSide(float targetArea, int count) {
    // -1 tells the caller to draw no squares. Example: an area of 10000 over 25 points gives
    // sqrt(400) * 2.5 = 50 pixels. A negative area makes sqrt return NaN, truncatedInt turns that
    // into INT_MIN, and the caller's check against 0 skips it too.
    if (count <= 0 || !std::isfinite(targetArea)) {
        return -1;
    }
    return truncatedInt(std::sqrt(targetArea / static_cast<float>(count)) * 2.5f);
}

}  // namespace

// Cylinder poses are reported unchanged. A planar pose is right-multiplied by a turn of about pi
// around x, which negates the target's y and z axes. Its origin also moves by the rotation's third
// column, one unit along the target's z axis. poseFromExternalPose undoes both steps.
TooN::SE3<float> PatchTracker::reportedPose(const TooN::SE3<float>& trackingPose) const {
    if (trackingCylinder()) {
        return trackingPose;
    }
    const TooN::Matrix<3, 3, float>& R = trackingPose.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float> turn =
        TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, -kReportingTurnSine, 0.0f, kReportingTurnSine, -1.0f);
    const TooN::Vector<3, float> t = trackingPose.get_translation() + TooN::makeVector(R(0, 2), R(1, 2), R(2, 2));
    return TooN::SE3<float>(TooN::SO3<float>(R * turn), t);
}

// An inactive tracker returns at once, so targetState keeps what it held before. depthScale is
// written only above 1; otherwise the earlier value stays.
void PatchTracker::updateTargetState(KeyFrame& frame) {
    if (!isTrackerActive()) {
        return;
    }
    targetState.isTracked = true;
    targetState.isValid = true;
    if (depthScale > 1.0f) {
        targetState.depthScale = depthScale;
    }
    targetState.targetProperties = static_cast<const TargetProperties&>(*model);
    // The dataset id's settings, which the shared model does not carry.
    targetState.targetProperties.extended = extendedTracking;
    targetState.targetProperties.colorInvariant = colorInvariantTarget;
    // -1 marks an extended target and 1 any other.
    targetState.extendedTrackingQuality = extendedTracking ? -1 : 1;

    ovrix::sdk::Rectangle<int> box = getBoundingBox();
    const float frameScale = frame->frameScale;
    // The box is reported in camera-image pixels.
    if (frameScale > 0.0f && std::isfinite(frameScale) && frameScale != 1.0f) {
        // With frameScale 0.5, f is 2, so a box at x 100 with width 80 becomes x 200 with width
        // 160. Zero, negative and non-finite scales leave the box as it is.
        const float f = 1.0f / frameScale;
        box.x = truncatedInt(static_cast<float>(box.x) * f);
        box.y = truncatedInt(static_cast<float>(box.y) * f);
        box.width = truncatedInt(static_cast<float>(box.width) * f);
        box.height = truncatedInt(static_cast<float>(box.height) * f);
    }
    const float x = static_cast<float>(box.x);
    const float y = static_cast<float>(box.y);
    // The extents run from (x, y, 0) to (x + width, y + height, 0): the box's two corners at zero
    // depth.
    targetState.targetProperties.extents = {x, y, 0.0f, x + static_cast<float>(box.width),
                                            y + static_cast<float>(box.height), 0.0f};

    // The reported pose, not the tracking pose, is what the scale, the world anchor and both
    // matrices are built from.
    const TooN::SE3<float> P = reportedPose(pose);
    if (frame.hasExternalPose()) {
        updateScaleAndTargetPose(frame, P);
        const TooN::SE3<float>& E = frame.getExternalPose();
        // With an external pose, poseMatrix holds the target relative to it, with rotation Reᵀ R
        // and translation Reᵀ (t − te). externalPoseMatrix holds E itself.
        const TooN::Matrix<3, 3, float> RT = E.get_rotation().get_matrix().T();
        storeColumnMajor(RT * P.get_rotation().get_matrix(), RT * (P.get_translation() - E.get_translation()),
                         targetState.poseMatrix);
        storeColumnMajor(E.get_rotation().get_matrix(), E.get_translation(), targetState.externalPoseMatrix);
    } else {
        storeColumnMajor(P.get_rotation().get_matrix(), P.get_translation(), targetState.poseMatrix);
        // Without an external pose, the external matrix is the identity with zero translation, and
        // poseMatrix is the reported pose unchanged.
        const TooN::Matrix<3, 3, float> identity = TooN::Identity;
        storeColumnMajor(identity, TooN::makeVector(0.0f, 0.0f, 0.0f), targetState.externalPoseMatrix);
    }
}

ovrix::sdk::Rectangle<int> PatchTracker::getBoundingBox() {
    // This uses the current frame's camera and the output pose, not pointPose.
    return calculateBoundingBox(currentFrame->cameraModel, pose, model->width, model->height);
}

// This builds the plane homography from the pose and scales it to width x height target
// coordinates through the identity camera. It then applies the camera's spaceConversionMatrix, so
// the result maps target pixels straight to frame pixels.
PatchTracker::Matrix3 PatchTracker::targetToFrameHomography(const CameraModel_<float>& camera,
                                                            const TooN::SE3<float>& framePose, int width, int height) {
    Matrix3 plane;
    StereoInitializer::calculateHomographyFromSE3(framePose, plane);
    Matrix3 fromTarget;
    StereoInitializer::deNormalizeHomography(unitCamera(), width, height, plane, fromTarget);
    return camera.spaceConversionMatrix * fromTarget;
}

// Unlike updateActiveFrameRegion, this computes the area afresh for any pose and caches nothing.
float PatchTracker::areaInFrame(const CameraModel_<float>& camera, const TooN::SE3<float>& at) const {
    const std::array<PlanarPoint, 4> outline = outlineInFrame(camera, at, model->width, model->height);
    return polygonArea(outline.data(), outline.size());
}

// This acts as a cache. Once frameRegion is filled, later calls return at once, ignoring `camera`
// and any newer pose, until something empties it. targetSizeInFrame is refreshed only together
// with the region.
void PatchTracker::updateActiveFrameRegion(const CameraModel_<float>& camera) {
    if (!frameRegion.empty()) {
        return;
    }
    const std::array<PlanarPoint, 4> outline = outlineInFrame(camera, pose, model->width, model->height);
    frameRegion.assign(outline.begin(), outline.end());
    targetSizeInFrame = polygonArea(frameRegion.data(), frameRegion.size());
}

// When the region is already filled, this returns the cached size.
float PatchTracker::getTargetSizeInFrame() {
    updateActiveFrameRegion(currentFrame->cameraModel);
    return targetSizeInFrame;
}

void PatchTracker::drawTrackingMask(const CameraModel_<float>& camera, Layer<unsigned char>& mask,
                                    unsigned char value) {
    // An empty mask also leaves maskId unchanged, so prepareForNextFrame then compares against the
    // previous id.
    if (!layerHasPixels(mask)) {
        return;
    }
    updateActiveFrameRegion(camera);
    // Only the low five bits are kept as the id; for example, a value of 35 gives id 3.
    maskId = value & kMaskIdBits;
    const int shift = maskShift();
    // A region that is not finite draws nothing.
    if (std::all_of(frameRegion.begin(), frameRegion.end(), finitePoint)) {
        _maskPolygon.clear();
        for (const TooN::Vector<2, float>& corner : frameRegion) {
            // Each corner is shifted to mask scale and clamped into the mask, so a corner off the
            // image is pulled onto the border instead of being dropped.
            const int x = std::clamp(truncatedInt(corner[0]) >> shift, 0, mask.width - 1);
            const int y = std::clamp(truncatedInt(corner[1]) >> shift, 0, mask.height - 1);
            _maskPolygon.push_back(TooN::makeVector(static_cast<float>(x), static_cast<float>(y)));
        }
        // The region is filled with value plus all three drawn bits; for example, value 3 fills
        // with 227. Squares drawn afterwards overwrite parts of it.
        FrameProcessor::drawFilledConvexPolygon<unsigned char>(mask, _maskPolygon,
                                                               static_cast<unsigned char>(value | kMaskDrawnBits));
    }
    // Point squares are drawn even when a non-finite region was skipped. With maskId 3, coarse
    // squares get 35 and fine squares get 67.
    const int coarseSide = pointSquareSide(targetSizeInFrame, coarsePointCount);
    if (coarseSide >= 0) {
        drawFoundPoints(mask, coarsePoints, shift, coarseSide, static_cast<unsigned char>(maskId + kMaskCoarsePoint));
    }
    const int fineSide = pointSquareSide(targetSizeInFrame, finePointCount);
    if (fineSide >= 0) {
        drawFoundPoints(mask, finePoints, shift, fineSide, static_cast<unsigned char>(maskId | kMaskFinePoint));
    }
}

// The region counts as obstructed if a corner lies outside the camera image or if any point with
// finite coordinates, found or not, falls on a byte another tracker drew. An obstructed frame
// leaves every tracking count untouched.
void PatchTracker::prepareForNextFrame(const Layer<unsigned char>& mask) {
    const CameraModel_<float>& camera = currentFrame->cameraModel;
    updateActiveFrameRegion(camera);
    // The flag is reset on each call, so obstruction never carries over from an earlier frame.
    regionObstructed = false;
    const float width = static_cast<float>(camera.cameraWidth);
    const float height = static_cast<float>(camera.cameraHeight);
    for (const TooN::Vector<2, float>& corner : frameRegion) {
        // Written so that a corner that is not a number obstructs.
        if (!(corner[0] >= 0.0f && corner[1] >= 0.0f && corner[0] <= width && corner[1] <= height)) {
            regionObstructed = true;
        }
    }
    if (!regionObstructed && layerHasPixels(mask)) {
        const int shift = maskShift();
        // Coarse and fine points are checked alike, and the first foreign byte ends both loops.
        for (const std::vector<TrackingPoint*>* list : {&coarsePoints, &finePoints}) {
            for (const TrackingPoint* point : *list) {
                if (!finitePoint(point->pixFound)) {
                    continue;
                }
                const int x = truncatedInt(point->pixFound[0]) >> shift;
                const int y = truncatedInt(point->pixFound[1]) >> shift;
                // Points that map outside the mask are ignored rather than counted as obstructed.
                if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) {
                    continue;
                }
                const unsigned char b = *mask.ptr(x, y);
                // A byte with a drawn bit and a different id belongs to another tracker. With
                // maskId 3, byte 229 (224 | 5) obstructs, while 227 or 0 does not.
                if ((b & kMaskDrawnBits) != 0 && (b & kMaskIdBits) != maskId) {
                    regionObstructed = true;
                    break;
                }
            }
            if (regionObstructed) {
                break;
            }
        }
    }
    if (regionObstructed) {
        return;
    }
    // Fine counts are updated only after coarse success, and not in the frame in which the tracker
    // was just set up.
    if (coarseTrackingGood) {
        for (TrackingPoint* point : coarsePoints) {
            updateTrackingCount(*point, configuration.MAX_TRACKING_COUNT);
        }
        if (fineTrackingGood && !justSetUp) {
            for (TrackingPoint* point : finePoints) {
                updateTrackingCount(*point, configuration.MAX_TRACKING_COUNT);
            }
        }
    }
}

double PatchTracker::physicalScale() const {
    const int height = model->height;
    const int physicalHeight = model->physicalHeight;
    // -1 marks an unknown physical size, and updateScaleAndTargetPose then falls back to the
    // estimator. Example of the formula below: physicalHeight 200 on a 400 x 300 image gives 200 *
    // 0.001 * 400 / 300, about 0.267.
    if (physicalHeight <= 0 || height <= 0) {
        return -1.0;
    }
    // A target unit spans the image's longer side.
    return physicalHeight * 0.001 * static_cast<double>(std::max(model->width, height)) / static_cast<double>(height);
}

void PatchTracker::updateScaleAndTargetPose(KeyFrame& frame, const TooN::SE3<float>& poseState) {
    const TooN::SE3<float>& E = frame.getExternalPose();
    // Only frames in which both passes succeeded and no pose was bridged from the external pose
    // feed the estimator and the position history.
    const bool tracked = coarseTrackingGood && fineTrackingGood && externalPoseFrames == 0;
    const double physical = physicalScale();
    if (physical > 0.0) {
        scale = physical;
    } else if (tracked) {
        // A new estimate replaces scale only once the observability check passes, so scale can
        // keep an old value or stay unset.
        scaleEstimator.addPosition(E.inverse(), poseState);
        const double estimate = scaleEstimator.calcScale();
        if (scaleEstimator.checkObservability(1e-4, 1e-5, 1e-4)) {
            scale = estimate;
        }
    }
    // The negated test also stops on a NaN scale; without a scale, no anchor can be placed.
    if (!(scale > 0.0)) {
        return;
    }

    const TooN::Matrix<3, 3, float> ReT = E.get_rotation().get_matrix().T();
    // The target origin in world terms: the scaled translation minus E's translation, rotated by
    // Reᵀ.
    const TooN::Vector<3, float> d =
        ReT * (static_cast<float>(scale) * poseState.get_translation() - E.get_translation());
    bool hasMedian = false;
    TooN::Vector<3, float> median = TooN::Zeros;
    if (tracked) {
        worldPositionHistory.push_back(d);
        if (worldPositionHistory.size() >= kWorldPositions) {
            _positionSelection = worldPositionHistory;
            const auto middle = _positionSelection.begin() + static_cast<std::ptrdiff_t>(_positionSelection.size() / 2);
            // nth_element orders entries by squared length, so the median is the whole entry whose
            // distance from the origin is the middle one, not a component-wise median. It works on
            // a copy, so the history keeps its order.
            std::nth_element(_positionSelection.begin(), middle, _positionSelection.end(),
                             [](const TooN::Vector<3, float>& p, const TooN::Vector<3, float>& q) { return p * p < q * q; });
            median = *middle;
            hasMedian = true;
            // Dropping the oldest entry leaves kWorldPositions - 1 entries between frames, so each
            // further tracked frame yields a new median.
            worldPositionHistory.erase(worldPositionHistory.begin());
        }
    } else {
        // Any frame that is not fully tracked breaks the run, and the window must fill again
        // before the anchor can move.
        worldPositionHistory.clear();
    }
    // The anchor is set or moved only when both passes succeeded in this frame.
    if (!(coarseTrackingGood && fineTrackingGood)) {
        return;
    }
    const TooN::Vector<3, float> drift = targetInWorld.get_translation() - median;
    // The first anchor is placed at once from this frame's position. Afterwards it moves only when
    // a full window's median lies 0.05 or more away: a median 0.03 away leaves it, one 0.06 away
    // moves it.
    if (!targetInWorldValid || (hasMedian && std::sqrt(drift * drift) >= kAnchorDrift)) {
        const TooN::SO3<float> rotation(ReT * poseState.get_rotation().get_matrix());
        if (targetInWorldValid) {
            // Moving the anchor clears the history, so the next median is built only from
            // positions recorded after the move.
            targetInWorld = TooN::SE3<float>(rotation, median);
            worldPositionHistory.clear();
        } else {
            targetInWorld = TooN::SE3<float>(rotation, d);
        }
        targetInWorldValid = true;
    }
}

// This inverts the anchor. With targetInWorld = (Reᵀ R, Reᵀ (s t − te)), feeding in the same
// external pose gives back R and t, and a different external pose gives the target's pose from
// that camera.
TooN::SE3<float> PatchTracker::poseFromExternalPose(const TooN::SE3<float>& externalPose) const {
    const TooN::Matrix<3, 3, float>& Re = externalPose.get_rotation().get_matrix();
    TooN::Matrix<3, 3, float> R = Re * targetInWorld.get_rotation().get_matrix();
    TooN::Vector<3, float> t =
        (Re * targetInWorld.get_translation() + externalPose.get_translation()) / static_cast<float>(scale);
    if (!trackingCylinder()) {
        // Back from the reporting frame: the exact inverse of its turn.
        const TooN::Matrix<3, 3, float> back =
            TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, kReportingTurnSine, 0.0f, -kReportingTurnSine, -1.0f);
        // Multiplying by the turn's transpose restores the tracking rotation. Its third column is
        // then exactly the offset reportedPose added.
        R = R * back;
        t -= TooN::makeVector(R(0, 2), R(1, 2), R(2, 2));
    }
    return TooN::SE3<float>(TooN::SO3<float>(R), t);
}

void PatchTracker::externalPoseFallback(KeyFrame& frame) {
    // This is the number of consecutive frames bridged from the external pose, as it stood before
    // this call.
    const int bridged = externalPoseFrames;
    const bool cylinder = trackingCylinder();
    // Only planar targets are held to this; a bridged cylinder keeps whichever pass succeeded.
    if (bridged != 0 && !cylinder && !(coarseTrackingGood && fineTrackingGood)) {
        // A bridged planar target returns to visual tracking only when both passes succeed.
        coarseTrackingGood = false;
        fineTrackingGood = false;
    }
    // Any visual success ends bridging and resets the count.
    if (coarseTrackingGood || fineTrackingGood) {
        externalPoseFrames = 0;
        return;
    }
    const bool anchored = frame.hasExternalPose() && targetInWorldValid && scale > 0.0;
    // Bridging needs an anchor and a scale, and at most two frames run in a row: counts 0 and 1
    // pass, so a third lost frame finds 2 and the count resets to 0.
    if (anchored && bridged <= 1 && (cylinder || templateLost)) {
        pose = poseFromExternalPose(frame.getExternalPose());
        pointPose = pose;
        coarseTrackingGood = true;
        // While these flags stand, a bridged frame neither feeds the scale estimator nor moves the
        // anchor in updateScaleAndTargetPose.
        fineTrackingGood = false;
        externalPoseFrames = bridged + 1;
        return;
    }
    // The target is lost with no usable external pose, so the count restarts.
    externalPoseFrames = 0;
}

}  // namespace keldra
