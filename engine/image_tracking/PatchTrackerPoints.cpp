// The point passes of a frame: the initial, the coarse and the fine search of the tracking points
// (patches warped from the target, or optical flow) and the pose estimated from each.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/EstimatorInterface.h"
#include "engine/imaging/PatchWarp.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

namespace {

// justSetUp ends with the frame that starts with this many frames since the set-up.
constexpr int kJustSetUpFrames = 7;
// Point passes: the coarse correlation threshold eases from this to NCC_THRESHOLD_COARSE over the
// first frames after a set-up; right after a set-up a search succeeds when more than this share
// of its points is found; a coarse pose needs more than this inlier ratio.
constexpr double kFirstCoarseThreshold = 0.88;
// The coarse threshold is 0.88 - (frames / 10) * (0.88 - NCC_THRESHOLD_COARSE) up to frame 9, and
// NCC_THRESHOLD_COARSE from frame 10 on. With a coarse threshold of 0.78, frame 5 gives 0.83.
constexpr int kCoarseThresholdFrames = 9;
constexpr double kInitialFoundShare = 0.2;
constexpr double kCoarseInlierRatio = 0.5;
// The target offset runs from this many frames after a set-up on.
constexpr int kOffsetFrames = 6;
// The optical flow's Lucas-Kanade settings besides the window, and the cylinder region's margin.
constexpr std::int32_t kFlowIterations = 20;
constexpr float kFlowConvergence = 0.05f;
constexpr float kFlowMinEigenvalueExponent = -4.0f;
constexpr float kFlowMinDeterminantExponent = -10.0f;
constexpr int kFlowRegionMargin = 12;

// A pixFound of (-1, -1) is the "not found" position used throughout this file.
void markNotFound(TrackingPoint& point) {
    point.found = false;
    point.pixFound = TooN::makeVector(-1.0f, -1.0f);
}

// The scale factors of a frame level, when they are positive and finite.
bool usableScale(const TooN::Vector<2, float>& scale) {
    return scale[0] > 0.0f && scale[1] > 0.0f && std::isfinite(scale[0]) && std::isfinite(scale[1]);
}

// The found points of `points`, in order, into `found`.
void collectFound(const std::vector<TrackingPoint*>& points, std::vector<TrackingPoint*>& found) {
    found.clear();
    for (TrackingPoint* point : points) {
        if (point->found) {
            found.push_back(point);
        }
    }
}

// A result as an estimate that finds nothing leaves it: an estimator refusing an empty list
// would otherwise leave the last frame's.
void clearEstimate(PoseResult& result) {
    result.inlierCount = 0;
    result.inlierRatio = 0.0;
    result.inlierError = PoseResult::kNoError;
    result.meanError = PoseResult::kNoError;
    result.outlierError = PoseResult::kNoError;
}

// The estimator of every tracker's initial pass: one for the process, configured before each use
// and used under its own lock, as trackers of several engines may start at once.
struct InitialEstimator {
    std::mutex mutex;
    BundleOstrum estimator;
};

InitialEstimator& initialEstimator() {
    static InitialEstimator shared;
    return shared;
}

}  // namespace

// Runs one frame's point passes. On the first frame after initialisation only the initial pass
// runs. Otherwise bit 0 of MATCHING_ALGO_COARSE enables the coarse patch pass, bit 0 of
// MATCHING_ALGO_FINE the fine patch pass, and bit 1 of MATCHING_ALGO_FINE the template pose with
// smoothing. The frame counts as tracked when the coarse or the fine pose is good. outputPose is
// pointPose as it stands after the fallback and the pose check; the motion model is fed `pose`.
bool PatchTracker::trackPoints(KeyFrame& frame, TooN::SE3<float>& outputPose) {
    coarseTrackingGood = false;
    bool motionUpdate = true;
    const bool cylinder = trackingCylinder();
    if (justInitialized) {
        catchUpWithMovedTarget(frame);
        // `pose` is passed by reference as the initial pass's starting pose, and pointPose copies
        // it afterwards.
        trackInitialPoints(pose, frame->cameraModel);
        pointPose = pose;
    } else {
        if ((configuration.MATCHING_ALGO_COARSE & 1u) != 0) {
            // The coarse pose is estimated only when the coarse search itself succeeded.
            coarseTrackingGood = trackPointsCoarse() && estimateCoarsePose(frame);
            // A planar fine pass starts from the coarse pose; a cylinder's keeps the prediction
            // its warp was rendered at.
            if (!cylinder && coarseTrackingGood) {
                pose = coarsePose;
            }
        }
        if ((configuration.MATCHING_ALGO_FINE & 1u) != 0) {
            trackPointsFine();
            finePose = pose;
            collectFound(finePoints, _foundPoints);
            clearEstimate(fineResult);
            poseEstimator->estimatePose(frame, _foundPoints, finePose, fineResult);
            // The fine result counts only with at least FINE_MIN_INLIERS inliers and an inlier
            // ratio above FINE_INLIER_RATIO.
            fineTrackingGood = fineResult.inlierCount >= configuration.FINE_MIN_INLIERS &&
                               fineResult.inlierRatio > static_cast<double>(configuration.FINE_INLIER_RATIO);
            // For a cylinder, pose becomes the coarse pose here; a good fine pose replaces it just
            // below.
            if (cylinder && coarseTrackingGood) {
                pose = coarsePose;
            }
            if (fineTrackingGood) {
                pose = finePose;
                if (!cylinder && configuration.CALC_SECOND_POSE) {
                    // calculateSecondPose receives motionUpdate by reference and can clear it,
                    // which skips the motion model update at the end of this method.
                    calculateSecondPose(_foundPoints, fineResult, motionUpdate);
                }
            }
        }
        if ((configuration.MATCHING_ALGO_FINE & 2u) != 0) {
            estimatePoseTemplateAndSmoothing(frame);
        }
    }
    // The post-increment compares the count from before this frame: the frame that starts with 7
    // clears justSetUp and leaves the count at 8.
    if (framesSinceSetup++ >= kJustSetUpFrames) {
        justSetUp = false;
    }
    if (cylinder) {
        pointPose = pose;
    }
    externalPoseFallback(frame);
    // The pose check is run only for planar targets, and only when at least one pass produced a
    // good pose.
    if (!cylinder && (coarseTrackingGood || fineTrackingGood)) {
        checkPose(frame);
    }
    outputPose = pointPose;
    justInitialized = false;
    if (motionUpdate) {
        motionModel.update(pose);
    }
    frameRegion.clear();
    return coarseTrackingGood || fineTrackingGood;
}

// Re-estimates from `pose` using the found coarse points. coarsePose holds the estimate even on
// failure; callers copy it into `pose` only when this returns true. Success needs at least
// COARSE_MIN_INLIERS inliers, an inlier ratio above 0.5, and an inlier error below
// COARSE_MAX_REPR_ERROR.
bool PatchTracker::estimateCoarsePose(KeyFrame& frame) {
    coarsePose = pose;
    collectFound(coarsePoints, _foundPoints);
    clearEstimate(coarseResult);
    poseEstimator->estimatePose(frame, _foundPoints, coarsePose, coarseResult);
    return coarseResult.inlierCount >= configuration.COARSE_MIN_INLIERS &&
           coarseResult.inlierRatio > kCoarseInlierRatio &&
           coarseResult.inlierError < configuration.COARSE_MAX_REPR_ERROR;
}

// Before the initial pass on a planar target, checks whether `pose` still fits the frame. If it
// does not, a coarse pass is run, and `pose` moves to the coarse pose when that pass succeeds.
// Cylinders, a disabled coarse pass and a missing template image all skip the check.
void PatchTracker::catchUpWithMovedTarget(KeyFrame& frame) {
    if (trackingCylinder() || (configuration.MATCHING_ALGO_COARSE & 1u) == 0 ||
        templateOptimizer.templateImage.imagePyramid.levels.empty()) {
        return;
    }
    // A pose the frame confirms is where the initial pass belongs. One well off the target is
    // mostly not refuted but taken for an occluded target: the frame shows its cells nowhere near.
    templateOptimizer.config.useColorInvariantLevel = colorInvariantTarget;
    if (templateOptimizer.judgePoseAt(frame, pose, areaInFrame(frame->cameraModel, pose), -1).holds) {
        return;
    }
    if (trackPointsCoarse() && estimateCoarsePose(frame)) {
        pose = coarsePose;
    }
}

// Searches fine points, at most NUM_INIT_POINTS within the patch buffers, with coarse-sized
// patches in patchBuffers[1], the coarse radius and the coarse threshold. It then estimates
// initialPose with the shared Tukey estimator. The pose is accepted when the search succeeded,
// there are at least COARSE_MIN_INLIERS inliers, and the mean error is below INIT_POSE_REPR_ERROR
// * INIT_POSE_REPR_ERROR_FACTOR. Both tracking flags are set to that outcome.
bool PatchTracker::trackInitialPoints(TooN::SE3<float>& initialPose, const CameraModel_<float>& camera) {
    trackingPointManager.getFineTrackingPoints(currentFrame, withinPatchBuffers(configuration.NUM_INIT_POINTS),
                                               finePoints);
    const int patchSize = configuration.PATCH_SIZE_COARSE;
    PatchBufferArray& buffers = patchBuffers[1];
    if (trackingCylinder()) {
        extractCylinderPatchesFromPyramid(finePoints, patchSize, buffers, warpPyramid, warpMaskPyramid, -1, false);
    } else {
        extractPatches(finePoints, camera, true, patchSize, buffers, false);
    }
    const float side = static_cast<float>(patchSize);
    const float radius = static_cast<float>(coarseRadius);
    float meanScore = 0.0f;
    // On this frame justInitialized is still set, so calcFlowWithPatches judges success by the
    // share of points found, not by MIN_INLIERS.
    const bool searched = calcFlowWithPatches(finePoints, TooN::makeVector(side, side), TooN::makeVector(radius, radius),
                                              meanScore, buffers, false, true, -1);
    collectFound(finePoints, _foundPoints);
    clearEstimate(initialResult);
    {
        InitialEstimator& shared = initialEstimator();
        // The lock covers both the configuration and the estimate, so another tracker cannot
        // reconfigure the estimator between the two.
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.estimator.setUseAdaptiveSigma(true);
        shared.estimator.iterationCount = configuration.INIT_POSE_ITERATIONS;
        shared.estimator.estimatorType = EstimatorType::Tukey;
        shared.estimator.lossSigma = configuration.INIT_POSE_SIGMA;
        shared.estimator.estimatePose(currentFrame, _foundPoints, initialPose, initialResult);
    }
    bool accepted = false;
    if (searched && initialResult.inlierCount >= configuration.COARSE_MIN_INLIERS) {
        accepted = configuration.INIT_POSE_REPR_ERROR * configuration.INIT_POSE_REPR_ERROR_FACTOR >
                   initialResult.meanError;
    }
    coarseTrackingGood = accepted;
    fineTrackingGood = accepted;
    return accepted;
}

// Searches the coarse points with coarse-sized patches in patchBuffers[1]. The radius is doubled
// while justSetUp holds.
bool PatchTracker::trackPointsCoarse() {
    trackingPointManager.getCoarseTrackingPoints(currentFrame, coarsePointCount, false, coarsePoints);
    const int patchSize = configuration.PATCH_SIZE_COARSE;
    PatchBufferArray& buffers = patchBuffers[1];
    const bool cylinder = trackingCylinder();
    if (cylinder) {
        extractCylinderPatchesFromPyramid(coarsePoints, patchSize, buffers, warpPyramid, warpMaskPyramid, -1, false);
    } else {
        extractPatches(coarsePoints, currentFrame->cameraModel, true, patchSize, buffers, false);
        // The offset must follow extractPatches, because extractPatches rewrites pixProjected and
        // would undo the shift. It runs only for planar targets, after the first frame, and from
        // frame 6 after a set-up on.
        if (!justInitialized && configuration.TARGET_POS_OFFSET_CALC && framesSinceSetup >= kOffsetFrames) {
            calculateTargetOffset();
        }
    }
    const float side = static_cast<float>(patchSize);
    const float radius = static_cast<float>(justSetUp ? 2 * coarseRadius : coarseRadius);
    float meanScore = 0.0f;
    return calcFlowWithPatches(coarsePoints, TooN::makeVector(side, side), TooN::makeVector(radius, radius), meanScore,
                               buffers, false, true, -1);
}

// Searches the fine points in patchBuffers[0], also with PATCH_SIZE_COARSE patches, against
// NCC_THRESHOLD_FINE and the fine radius.
bool PatchTracker::trackPointsFine() {
    trackingPointManager.getFineTrackingPoints(currentFrame, finePointCount, finePoints);
    const int patchSize = configuration.PATCH_SIZE_COARSE;
    PatchBufferArray& buffers = patchBuffers[0];
    const bool cylinder = trackingCylinder();
    if (cylinder) {
        extractCylinderPatchesFromPyramid(finePoints, patchSize, buffers, warpPyramid, warpMaskPyramid, -1, false);
    } else {
        extractPatches(finePoints, currentFrame->cameraModel, true, patchSize, buffers, false);
    }
    // Optical flow applies only once justSetUp is over, for cylinders or when USE_DYNAMIC_CONFIG
    // is set. Even then, only points whose found flag is already set when they are searched take
    // the flow path.
    const bool opticalFlow = !justSetUp && (cylinder || configuration.USE_DYNAMIC_CONFIG);
    const float side = static_cast<float>(patchSize);
    const float radius = static_cast<float>(fineRadius);
    float meanScore = 0.0f;
    return calcFlowWithPatches(finePoints, TooN::makeVector(side, side), TooN::makeVector(radius, radius), meanScore,
                               buffers, opticalFlow, false, -1);
}

// Builds, for each pyramid level with usable scale factors, the homography from that level's
// template pixels to full-resolution frame pixels at `pose`. It then warps each point's template
// patch into buffers[j], whose index follows the point's index in the list. pixProjected comes
// from the level-0 homography, and the patch centre from the point's own level, clamped to 0..3. A
// point whose level or level 0 is unusable is skipped, keeping its old prediction.
void PatchTracker::extractPatches(std::vector<TrackingPoint*>& points, const CameraModel_<float>& camera,
                                  bool bilinear, int patchSize, PatchBufferArray& buffers, bool skipFound) {
    const int side = std::max(patchSize, 0);
    const std::size_t area = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::array<bool, 4> usable{};
    // `usable` has four entries, so this loop relies on _levelHomographies holding at most four.
    for (std::size_t i = 0; i < _levelHomographies.size(); ++i) {
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(static_cast<int>(i)).getScaleFactors();
        usable[i] = usableScale(scale);
        if (usable[i]) {
            // Target pixels of level i to full-resolution frame pixels.
            _levelHomographies[i] = targetToFrameHomography(
                camera, pose, static_cast<int>(static_cast<float>(model->width) / scale[0]),
                static_cast<int>(static_cast<float>(model->height) / scale[1]));
        }
    }
    for (std::size_t j = 0; j < points.size(); ++j) {
        TrackingPoint& point = *points[j];
        if (skipFound && point.found) {
            continue;
        }
        if (j >= buffers.size() || buffers[j].size() < area) {
            markNotFound(point);
            continue;
        }
        const int m = std::clamp(point.sceneLevel.load(), 0, 3);
        const std::size_t level = static_cast<std::size_t>(m);
        if (!usable[level] || !usable[0] || templatePyramid.levels.size() <= level) {
            continue;
        }
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(m).getScaleFactors();
        const Image<unsigned char>& source = templatePyramid.levels[level];
        const Image<unsigned char>& destination = trackedLevel(currentFrame, m);
        Matrix3 toLevel = TooN::Identity;
        toLevel(0, 0) = 1.0f / scale[0];
        toLevel(1, 1) = 1.0f / scale[1];
        const Matrix3 targetToLevel = toLevel * _levelHomographies[level];
        const TooN::Vector<2, float>& keypoint = point.interestPoint.coordsPixel;
        transformPoint(_levelHomographies[0], keypoint, point.pixProjected);
        PlanarPoint centre;
        // The keypoint is divided by the level's scale to get a level-m template pixel, then
        // mapped by toLevel * H into a level-m frame pixel, which becomes the patch centre.
        transformPoint(targetToLevel, TooN::makeVector(keypoint[0] / scale[0], keypoint[1] / scale[1]), centre);
        if (!point.patchMask) {
            point.patchMask.reset(new unsigned char[area]);
        }
        // The alpha level serves as transparency only when it matches the source in size.
        const unsigned char* transparency = nullptr;
        if (secondTemplatePyramid.levels.size() > level) {
            const Image<unsigned char>& alpha = secondTemplatePyramid.levels[level];
            if (alpha.data != nullptr && alpha.width == source.width && alpha.height == source.height) {
                transparency = alpha.data;
            }
        }
        ir_warpPatch3D(buffers[j].data(), side, source.data, source.width, source.height, destination.width,
                       destination.height, targetToLevel, bilinear, centre[0], centre[1], point.patchMask.get(),
                       point.nearImageBorder, transparency);
    }
}

// For each point with a buffer: checks that the prediction and its patch fit inside the point's
// level, clips the search window to the image, then either runs optical flow (for an already found
// point when `opticalFlow` is set) or searches for the patch by normalised correlation. A match is
// written to pixFound in frame pixels. The result is the found share test on the first frame after
// initialisation, and otherwise at least MIN_INLIERS points tracked.
bool PatchTracker::calcFlowWithPatches(std::vector<TrackingPoint*>& points, const TooN::Vector<2, float>& patchSize,
                                       const TooN::Vector<2, float>& radius, float& meanScore,
                                       PatchBufferArray& buffers, bool opticalFlow, bool coarse, int level) {
    const float pw = patchSize[0];
    const float ph = patchSize[1];
    const int side = static_cast<int>(pw);
    const std::size_t area = static_cast<std::size_t>(std::max(side, 0)) * static_cast<std::size_t>(std::max(side, 0));
    double threshold = configuration.NCC_THRESHOLD_FINE;
    if (coarse) {
        threshold = framesSinceSetup <= kCoarseThresholdFrames
                        ? kFirstCoarseThreshold - (static_cast<double>(framesSinceSetup) / 10.0) *
                                                      (kFirstCoarseThreshold - configuration.NCC_THRESHOLD_COARSE)
                        : configuration.NCC_THRESHOLD_COARSE;
    }
    int attempted = 0;
    int tracked = 0;
    double scoreSum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        TrackingPoint& point = *points[i];
        if (i >= buffers.size() || buffers[i].size() < area) {
            markNotFound(point);
            continue;
        }
        point.isInlier = false;
        const int l = std::clamp(point.sceneLevel.load(), 0, 3);
        const Image<unsigned char>& image = trackedLevel(currentFrame, l);
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(l).getScaleFactors();
        const float width = static_cast<float>(image.width);
        const float height = static_cast<float>(image.height);
        const float px = point.pixProjected[0] / scale[0];
        const float py = point.pixProjected[1] / scale[1];
        const float fx = std::floor(px);
        const float fy = std::floor(py);
        // ax and ay are the patch's top-left corner on the level; the whole patch must lie inside
        // the image.
        const float ax = std::floor(px - pw / 2.0f);
        const float ay = std::floor(py - ph / 2.0f);
        // Written so that a prediction that is not a number is rejected too.
        if (!(px >= 0.0f && py >= 0.0f && fx <= width && fy <= height && ax >= 0.0f && ay >= 0.0f &&
              ax + pw <= width && ay + ph <= height) ||
            image.data == nullptr) {
            markNotFound(point);
            point.trackingConfidence = 0.0;
            continue;
        }
        // The search window, clipped to the image: the effective radius shrinks by what the left
        // and top borders cut.
        float ox = std::floor(fx - (2.0f * radius[0] + pw) / 2.0f);
        float oy = std::floor(fy - (2.0f * radius[1] + ph) / 2.0f);
        float windowWidth = 2.0f * radius[0] + pw;
        float windowHeight = 2.0f * radius[1] + ph;
        float rx = radius[0];
        float ry = radius[1];
        if (ox < 0.0f) {
            rx += ox;
            windowWidth += ox;
            ox = 0.0f;
        }
        if (oy < 0.0f) {
            ry += oy;
            windowHeight += oy;
            oy = 0.0f;
        }
        // Clipping at the right and bottom shortens the window but leaves rx and ry unchanged,
        // since they are measured from the left and top.
        windowWidth = std::min(windowWidth, width - ox);
        windowHeight = std::min(windowHeight, height - oy);
        if (windowWidth < pw || windowHeight < ph) {
            markNotFound(point);
            continue;
        }
        // `attempted` counts only points that reach a search; it is the denominator of the share
        // test below.
        ++attempted;
        if (opticalFlow && point.found) {
            if (trackPatchWithOptFlow(point, level)) {
                ++tracked;
            } else {
                point.pixFound = TooN::makeVector(-1.0f, -1.0f);
                point.trackingConfidence = 0.0;
            }
            continue;
        }
        double score = 0.0;
        const TooN::Vector<2, float> best =
            xcorr_cn(buffers[i].data(), image.ptr(static_cast<int>(ox), static_cast<int>(oy)), image.stride,
                     static_cast<int>(windowWidth), static_cast<int>(windowHeight), &score, threshold, side,
                     point.nearImageBorder, point.patchMask.get(), false);
        if (!finitePoint(best)) {
            markNotFound(point);
            point.trackingConfidence = 0.0;
            continue;
        }
        point.found = true;
        point.trackingConfidence = score;
        // The match is where the patch's centre lies, in the coordinates the patch was warped in
        // (frame pixels divided by the level's scale), so scaling back needs no offset: half a
        // level pixel more would move every measurement by as much (a pixel on level 1, four on
        // level 3).
        point.pixFound = TooN::makeVector((fx + best[0] - rx) * scale[0], (fy + best[1] - ry) * scale[1]);
        scoreSum += score;
        ++tracked;
    }
    meanScore = static_cast<float>(scoreSum / static_cast<double>(tracked));
    if (justInitialized) {
        // With 10 of 40 points found the share is 0.25, which passes. With no attempts the ratio
        // is 0 / 0, which is not a number, so the comparison fails.
        return static_cast<double>(tracked) / static_cast<double>(attempted) > kInitialFoundShare;
    }
    return tracked >= configuration.MIN_INLIERS;
}

// Tracks a point from its previous position (prevPos) toward its prediction with Lucas-Kanade, on
// level `level` clamped to 0..3, where -1 means 0. The flow starts from subPixPos, the prediction
// in level pixels, and uses the previous frame's gradients; the found position is read back from
// subPixPos. For a cylinder the flow is limited to a box around both positions.
bool PatchTracker::trackPatchWithOptFlow(TrackingPoint& point, int level) {
    const int e = level < 0 ? 0 : std::min(level, 3);
    TrackingPoint::KLTConfig settings;
    settings.windowSize = configuration.PATCH_SIZE_FINE;
    settings.maxIterations = kFlowIterations;
    settings.convergenceThreshold = kFlowConvergence;
    settings.minEigenvalueExponent = kFlowMinEigenvalueExponent;
    settings.minDeterminantExponent = kFlowMinDeterminantExponent;
    settings.stepFactor = 1.0f;
    const bool cylinder = trackingCylinder();
    if (cylinder && level < 0) {
        // For a cylinder searched with level -1, the point's scene level is forced to 0 to match
        // the level tracked here.
        point.sceneLevel = 0;
    }
    const TooN::Vector<2, float>& scale = currentFrame.getLevel(e).getScaleFactors();
    point.subPixPos = TooN::makeVector(point.pixProjected[0] / scale[0], point.pixProjected[1] / scale[1]);
    const TooN::Vector<2, float> q = TooN::makeVector(point.prevPos[0] / scale[0], point.prevPos[1] / scale[1]);
    const float h = static_cast<float>(settings.windowSize - 1) / 2.0f;
    point.found = false;

    const Image<unsigned char>& previous = trackedLevel(previousFrame, e);
    const Image<unsigned char>& current = trackedLevel(currentFrame, e);
    const float left = std::floor(q[0] - h);
    const float top = std::floor(q[1] - h);
    // The previous position's window must lie strictly inside the previous level, measured over
    // windowSize - 3 pixels from its floored corner.
    const float reach = static_cast<float>(settings.windowSize - 3);
    // Written so that a position that is not a number fails too.
    if (!(left > 0.0f && top > 0.0f && left + reach < static_cast<float>(previous.width) &&
          top + reach < static_cast<float>(previous.height)) ||
        previousFrame->gradientLevels.size() <= static_cast<std::size_t>(e) || !finitePoint(point.subPixPos)) {
        return false;
    }
    const std::pair<Layer<short>, Layer<short>>& gradients = previousFrame.getGradientLevel(e);

    // A null pointer, passed when no region limits the flow.
    static const std::shared_ptr<ovrix::sdk::Rectangle<int>> kWholeImage;
    const std::shared_ptr<ovrix::sdk::Rectangle<int>>* region = &kWholeImage;
    if (cylinder) {
        // Between the prediction and the previous position, with a margin.
        const TooN::Vector<2, float>& g = point.subPixPos;
        // Bounds the coordinates so that the int conversions below stay in range.
        const float limit = 1073741824.0f;
        if (!(std::fabs(g[0]) < limit && std::fabs(g[1]) < limit)) {
            return false;
        }
        const int x0 = static_cast<int>(std::min(g[0], q[0]));
        const int y0 = static_cast<int>(std::min(g[1], q[1]));
        const int dx = static_cast<int>(std::max(g[0], q[0])) - x0;
        const int dy = static_cast<int>(std::max(g[1], q[1])) - y0;
        const int w = previous.width;
        const int hgt = previous.height;
        ovrix::sdk::Rectangle<int>& rectangle = *_flowRegion;
        // The box starts 12 pixels before the smaller coordinate, but never before 0: x0 of 5
        // gives 0, and x0 of 30 gives 18.
        rectangle.x = std::max(x0, kFlowRegionMargin) - kFlowRegionMargin;
        rectangle.y = std::max(y0, kFlowRegionMargin) - kFlowRegionMargin;
        // The box keeps its full span plus the margins when that fits, and otherwise runs to the
        // image edge. With w 320, x0 300 and dx 5, the width is 29 and the box ends at 317. With
        // x0 305, the width is 320 - 293 = 27.
        rectangle.width = dx + std::max(x0, kFlowRegionMargin) + kFlowRegionMargin <= w ? dx + 2 * kFlowRegionMargin
                                                                                       : w - rectangle.x;
        rectangle.height = dy + std::max(y0, kFlowRegionMargin) + kFlowRegionMargin <= hgt
                               ? dy + 2 * kFlowRegionMargin
                               : hgt - rectangle.y;
        region = &_flowRegion;
    }
    const bool found = point.calcPositionKLT(previous, current, q, gradients.first, gradients.second, settings, *region);
    if (found) {
        // subPixPos is in level pixels, so the found position is scaled back to frame pixels.
        point.pixFound = TooN::makeVector(point.subPixPos[0] * scale[0], point.subPixPos[1] * scale[1]);
        point.found = true;
    }
    return found;
}

}  // namespace keldra
