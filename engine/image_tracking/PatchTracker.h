#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/estimation/PoseResult.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/image_tracking/CrossCorrelation.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/image_tracking/MotionModel.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TemplateOptimizer.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/image_tracking/TrackingPointManager.h"
#include "engine/imaging/ImagePyramid.h"
#include "engine/map/KeyFrame.h"
#include "engine/optimization/ScaleEstimator.h"
#include "engine/recognition/Model2d.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

class EstimatorInterface;
class TrackingPoint;

// Follows one recognised image target, a planar image or a cylinder label, from camera frame to
// camera frame and reports its pose. The engine's tracker manager makes one per recognised
// target, calls initTracking with the recognition result, and then, once a frame on the update
// thread: run, drawTrackingMask and setTrackingConfig (after every tracker ran), the copy of
// getTargetState, and prepareForNextFrame while the tracker is active.
//
// One frame (run): the motion model predicts the pose, the tracking points are projected, the
// points are searched in a coarse and a fine pass and the pose estimated from them
// (trackPoints), and the target state is filled. The tracker stays active while either pass
// succeeded (or the template alignment holds the target) and, for a planar target, while its
// output pose matches the frame: the third frame running whose pose does not loses the target.
//
// Poses map target coordinates into the camera: a planar target lies in the plane z = 1, its
// longer side spanning -0.5 to 0.5 around (0, 0, 1); a cylinder's axis is the z axis. The state
// reports a planar target turned by pi about x and shifted one unit along z (the target in z = 0,
// y up), a cylinder as tracked.
//
// Members are public so that the engine and tests can drive each step. Everything runs on the
// update thread; the tracker takes no lock but the initial estimator's, which all trackers share.
// Once its buffers have grown, a frame of a planar target allocates nothing; the bundle adjuster
// that estimates cylinder poses makes its minimiser anew for each estimate.
class PatchTracker : public TrackerBase {
public:
    using ExtendedTrackingCallback =
        std::function<void(std::int64_t datasetId, int trackerNumber, Model2d& model, const TooN::SE3<float>& pose)>;
    using Matrix3 = TooN::Matrix<3, 3, float, TooN::RowMajor>;
    // MAX_NUM_PATCHES buffers of PATCH_SIZE_COARSE^2 bytes; buffer i holds the patch of point i
    // of the pass that uses the array.
    using PatchBufferArray = std::vector<std::vector<unsigned char>>;

    // `name` becomes trackerName, `trackerNumber` the target state's number. The configuration's
    // point counts above MAX_NUM_PATCHES are cut to it. An empty callback leaves the tracker out
    // of extended tracking.
    PatchTracker(TrackerType type, std::int64_t datasetId, const std::string& name, int trackerNumber,
                 std::int64_t callbackDatasetId, ImageTrackerConfiguration configuration,
                 ExtendedTrackingCallback extendedTrackingCallback);
    ~PatchTracker() override;

    // Makes this tracker what PatchTracker(type, datasetId, target + "_" + trackerNumber,
    // trackerNumber, callbackDatasetId, <its own configuration>, callback) would be, keeping the
    // storage it has grown (patch buffers, points, scratch, and the template pyramids and the
    // template optimiser's template while the next model is the one they were made from): the
    // engine keeps trackers that lost their target and starts the next recognised target with
    // one, so that a candidate that does not hold allocates nothing.
    void restart(TrackerType type, std::int64_t datasetId, const std::string& target, int trackerNumber,
                 std::int64_t callbackDatasetId, ExtendedTrackingCallback callback);
    // Lets go of the frames and the model, as a tracker kept for a later restart should.
    void retire();

    // Sets up tracking of the result's model at the result's pose and makes the tracker active.
    // The camera is not used.
    void initTracking(const CameraModel_<float>& camera, InitResult& result) override;
    // The same for `targetModel` at `startPose`.
    void startTracking(Model2d& targetModel, const TooN::SE3<float>& startPose);
    // Tracks the multi-frame's first keyframe; the result is isTrackerActive() afterwards. A
    // frame without a level-0 image changes nothing.
    bool run(MultiFrame& frames) override;
    // The next frame sets tracking up again from the pose held then; the motion, the scale and
    // the world anchor are forgotten now.
    void reset() override;
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    void updateOrientation(float* orientation) override;
    void stopTracking() override;
    bool isTrackerActive() const override;
    // The target's bounding box in the current frame at `pose`.
    ovrix::sdk::Rectangle<int> getBoundingBox() override;
    // Checks the frame region against the image and against other trackers' marks in `mask`;
    // when nothing obstructs, updates the tracking counts of the points of the stages that
    // succeeded (fine points only once justSetUp is over).
    void prepareForNextFrame(const Layer<unsigned char>& mask) override;

    // (Re)starts tracking `model` from `pose`: the points are rebuilt at the next frame, the
    // motion forgotten and the template pyramids rebuilt; the next frame runs the initial pass.
    void setupTracking(Model2d& model, const TooN::SE3<float>& pose);
    // Blends the point counts and radii between the low-power and the normal configuration by
    // the smoothed frame time `load` (milliseconds) of all patch trackers, and shifts points
    // between the passes by the camera's motion. Only with USE_DYNAMIC_CONFIG, from the fifth
    // frame after set-up on.
    void setTrackingConfig(float load);
    // Predicts `predicted` (in: the previous pose) for `frame`, stores the prediction in `pose`
    // and projects the tracking points.
    void prepareTracking(KeyFrame& frame, TooN::SE3<float>& predicted);
    // Tracks the points in `frame`: the initial pass in the first frame after a set-up, else the
    // coarse and the fine pass, each followed by its pose estimate, then the template refinement
    // and the external-pose fallback. `outputPose` receives pointPose. True while a pass
    // succeeded.
    bool trackPoints(KeyFrame& frame, TooN::SE3<float>& outputPose);
    // The first frame after a set-up: up to NUM_INIT_POINTS fine points searched with the coarse
    // settings, and `initialPose` refined from them by the process-wide initial estimator. True,
    // and both stages good, when the search and the estimate pass.
    bool trackInitialPoints(TooN::SE3<float>& initialPose, const CameraModel_<float>& camera);
    // The first frame after a set-up, before the initial pass, for a planar target with the
    // coarse pass on: when `frame` does not confirm the start pose (the final-pose check), the
    // target may have moved since the frame that pose was found in, beyond the initial pass's
    // reach. A tracker that recognition made meets that as a rule: the pass ends beside the step
    // of the frame it started on, so the tracker first runs on a later frame. The coarse pass,
    // wide while just set up, then finds where the target went, and its pose, when it passes the
    // coarse test, is where the initial pass starts.
    void catchUpWithMovedTarget(KeyFrame& frame);
    // The pose estimate from the found coarse points, starting at `pose`, into coarsePose and
    // coarseResult; true when it passes the coarse test (COARSE_MIN_INLIERS inliers, more than
    // half of the points, COARSE_MAX_REPR_ERROR).
    bool estimateCoarsePose(KeyFrame& frame);
    // The coarse pass: coarse points on levels 2 and 3 (radius doubled while justSetUp; planar
    // targets first corrected by the target offset). True when at least MIN_INLIERS were found.
    bool trackPointsCoarse();
    // The fine pass: fine points on levels 1 and 2, by optical flow once justSetUp is over
    // (planar targets only with USE_DYNAMIC_CONFIG). True when at least MIN_INLIERS were found.
    bool trackPointsFine();
    // Planar targets: the patch of each point as the target looks at `pose` on the point's level
    // (1 to 3), warped from the target pyramid into buffer i of `buffers`, with its mask of
    // target pixels; sets pixProjected. Points beyond the buffers are marked not found.
    void extractPatches(std::vector<TrackingPoint*>& points, const CameraModel_<float>& camera, bool bilinear,
                        int patchSize, PatchBufferArray& buffers, bool skipFound);
    // Searches each point's patch (buffer i for point i) by masked normalised cross-correlation
    // within `radius` of its prediction on its level, or, with `opticalFlow`, follows points
    // found before by optical flow. Windows are clipped to the image; a point leaving the image
    // or whose window is narrower than the patch is not found. `meanScore` receives the found
    // points' mean correlation. True when at least MIN_INLIERS were found, or, right after a
    // set-up, more than a fifth of those searched.
    bool calcFlowWithPatches(std::vector<TrackingPoint*>& points, const TooN::Vector<2, float>& patchSize,
                             const TooN::Vector<2, float>& radius, float& meanScore, PatchBufferArray& buffers,
                             bool opticalFlow, bool coarse, int level);
    // Follows the point from its previous position by Lucas-Kanade on level 0 of the previous and
    // the current frame (cylinders within the region between both positions). True when found.
    bool trackPatchWithOptFlow(TrackingPoint& point, int level);

    // Fills targetState for the frame; an inactive tracker keeps the last one.
    void updateTargetState(KeyFrame& frame);
    // frameRegion and targetSizeInFrame at `pose`, unless computed already in this frame.
    void updateActiveFrameRegion(const CameraModel_<float>& camera);
    // The area the target's outline encloses in `camera`'s frame at `at`, square pixels.
    float areaInFrame(const CameraModel_<float>& camera, const TooN::SE3<float>& at) const;
    // The target's area in the current frame, square pixels.
    float getTargetSizeInFrame();
    // Marks the frame region (value | 224) and squares around the found coarse (maskId + 32) and
    // fine (maskId | 64) points in `mask`, whose coordinates are frame pixels shifted right by
    // CVConfig's MASKING_SCALE_EXP; maskId := value & 31.
    void drawTrackingMask(const CameraModel_<float>& camera, Layer<unsigned char>& mask, unsigned char value);

    // `pose` as the target state reports it: planar targets turned by pi about x and shifted
    // one unit along z, cylinders unchanged.
    TooN::SE3<float> reportedPose(const TooN::SE3<float>& trackingPose) const;

    // Cylinder targets, once a frame before the passes: the label wrapped onto the cylinder at
    // `pose`, rendered into five levels of `warp` (level 1 the size of the frame's level 1, level
    // 0 blank at twice that, levels 2 to 4 halvings) with `mask` marking the rendered pixels.
    // `camera` is the frame's full-resolution camera. Only the columns of the label that face the
    // camera are rendered; a circumference that is not positive and finite renders nothing.
    void createWarpPyramidAndMask(std::vector<Image<unsigned char>>& warp, std::vector<Image<unsigned char>>& mask,
                                  const CameraModel_<float>& camera);
    // Cuts the patchSize x patchSize patch of each point around its prediction out of `warp` at
    // the point's level (or at `level` when it is not -1) into buffer k of `buffers`, and its
    // mask into the point's patchMask. Points whose patch leaves the level, covers fewer than 48
    // rendered pixels or spans fewer than 50 grey levels, and points without a finite prediction
    // or on a level outside the pyramid, are removed; the list keeps the order of the rest, so
    // buffer i belongs to point i. Points beyond the buffers are marked not found. With
    // `skipFound`, found points keep their place and their buffer unchanged.
    void extractCylinderPatchesFromPyramid(std::vector<TrackingPoint*>& points, int patchSize,
                                           PatchBufferArray& buffers, const std::vector<Image<unsigned char>>& warp,
                                           const std::vector<Image<unsigned char>>& mask, int level, bool skipFound);
    // Planar targets, before the coarse search: the shift of the whole target between the
    // previous and the current frame's level 3, by sparse correlation of at most 84 samples of
    // the previous frame at their predicted places; a shift of more than 2 level-3 pixels moves
    // the coarse points' predictions. Frames whose level 3 differ in size, or are empty, give no
    // shift.
    void calculateTargetOffset();
    // The target offset's sampling parameter a for a target of `targetSize` square pixels: 0 up
    // to 2560, else the least k >= 1 with targetSize / 8 / (k (k + 1)) <= 320, at most `limit`
    // (beyond the level's size a larger step samples nothing more). The step is max(a, 1).
    static int offsetSampling(float targetSize, int limit);
    // Aligns the whole target with `frame` from the point pose, rejects an alignment that
    // disagrees, and while both agree blends them and smooths the output over the last frames.
    // The output never matches the frame worse than the points' pose (the template
    // verification's correlation, over the cells that do not look occluded): where the alignment
    // does not match better, or the blend and the smoothing end up matching worse, the points'
    // pose stands and the smoothing starts again. Where the alignment matches better while it
    // is unlocked, it is the output (a target with too few points to pin its pose down is held
    // by the alignment). Sets poseAgreement for the output when the alignment succeeded.
    void estimatePoseTemplateAndSmoothing(const KeyFrame& frame);
    // The template optimiser's settings of that alignment: `wide` (the points' pose not trusted:
    // a wide trust region and occlusion threshold) or close to the points' pose; on the frame's
    // colour-invariant level for a colour-invariant model.
    static TemplateOptimizer::Config alignmentSettings(bool wide, bool colorInvariant);
    // The bookkeeping of a template alignment that ended `ok` at `aligned`: agreement with the
    // point pose (d = 80 x the angle between their pose vectors, within 0.1 to 6), rejection,
    // locking after four close agreements, blending and smoothing. True when the output is the
    // blend of the point pose and the alignment, false when it is the point pose.
    bool applyTemplateAlignment(bool ok, TooN::SE3<float> aligned);
    // Planar targets, once the frame's output pose is final: judges it against `frame` by the
    // template optimiser's final-pose check (judgePoseAt) and makes the tracker inactive, whatever
    // the points found, when the frame refutes the pose or on the third frame running that the
    // pose does not hold.
    void checkPose(const KeyFrame& frame);
    // `out` := the Gaussian-weighted mean of the newest `count` entries of `poses` (at most all
    // of them), the newest weighing most: weight exp(-(i / sigma)^2 / 2) for the i-th newest.
    // 0 for a count of 0 or less.
    static void gaussianPoseFilter(int count, double sigma, const std::vector<TooN::Vector<6, float>>& poses,
                                   TooN::Vector<6, float>& out);
    // Planar targets, after an accepted fine estimate from `points`: estimates the mirrored
    // solution of finePose and takes it (clearing `motionUpdate`) when it explains the points
    // clearly better in two frames running.
    void calculateSecondPose(std::vector<TrackingPoint*>& points, const PoseResult& fineResult, bool& motionUpdate);
    // The reflection at the plane through the camera centre normal to `t`: I - 2 t t^T / (t^T t),
    // in double precision (not a number for a zero t).
    static TooN::Matrix<3, 3, double> mirrorReflection(const TooN::Vector<3, float>& t);
    // The other rotation of the planar pose ambiguity at the viewing direction `t`: the target's
    // in-plane axes reflected by mirrorReflection(t), the normal their cross product, as the
    // decomposition of the target's homography at the image point of that direction gives it.
    // A `t` that is zero or not finite has no such direction: `rotation` itself.
    static TooN::SO3<float> mirroredRotationOf(const TooN::SO3<float>& rotation, const TooN::Vector<3, float>& t);
    // With a frame's external pose: learns the metric scale of the target unit (from the model's
    // physical height, else from the camera motion) and the target's place in the external world.
    // `poseState` is the pose as the target state reports it.
    void updateScaleAndTargetPose(KeyFrame& frame, const TooN::SE3<float>& poseState);
    // The tracking pose that the external pose `externalPose` gives through the world anchor.
    TooN::SE3<float> poseFromExternalPose(const TooN::SE3<float>& externalPose) const;
    // After the passes: a target lost for at most two frames running is posed from the frame's
    // external pose (planar targets only while the template alignment is unlocked); a planar
    // target bridged so returns only when both passes succeed.
    void externalPoseFallback(KeyFrame& frame);
    // Metres per target unit from the model's physical height (millimetres), whose target unit
    // spans the image's longer side; -1 without a positive height.
    double physicalScale() const;

    // Target pixels to the pixels of `camera`'s image at `pose`, for a width x height target:
    // K (R + t e3^T) N, K the camera's pixel matrix and N the target normalisation (the longer
    // side spanning -0.5 to 0.5 around the centre).
    static Matrix3 targetToFrameHomography(const CameraModel_<float>& camera, const TooN::SE3<float>& pose, int width,
                                           int height);
    // Whether both coordinates of an image position are finite.
    static bool finitePoint(const TooN::Vector<2, float>& point);

    TooN::SE3<float> pose;          // predicted, then the tracking result
    TooN::SE3<float> pointPose;     // output pose of the frame
    TooN::SE3<float> coarsePose;    // after the coarse stage
    TooN::SE3<float> finePose;      // after the fine stage
    TooN::SE3<float> previousPose;  // at the start of the frame, before the prediction
    // The four target corners in the frame; empty until computed for the frame.
    std::vector<TooN::Vector<2, float>> frameRegion;
    float targetSizeInFrame = 0.0f;  // area of frameRegion, square pixels
    TrackingPointManager trackingPointManager;
    // The points of the last coarse and fine pass; the manager owns them.
    std::vector<TrackingPoint*> coarsePoints;
    std::vector<TrackingPoint*> finePoints;
    // [0] the fine pass, [1] the coarse and the initial pass.
    std::vector<PatchBufferArray> patchBuffers;
    KeyFrame currentFrame;
    KeyFrame previousFrame;
    ImagePyramid templatePyramid;
    // Of the model's alpha mask, when it has one: transparency of the target image.
    ImagePyramid secondTemplatePyramid;
    // Cylinder targets: the target wrapped onto the cylinder at the predicted pose, per level.
    std::vector<Image<unsigned char>> warpPyramid;
    std::vector<Image<unsigned char>> warpMaskPyramid;
    std::unique_ptr<EstimatorInterface> poseEstimator;
    Model2d model;
    // The target is tracked on the colour-invariant levels: a setting of this tracker's dataset
    // id, not of the model, which every id its dataset is set under shares.
    bool colorInvariantTarget = false;
    MotionModel motionModel;
    bool justSetUp = false;     // from set-up to the end of the eighth frame
    bool resetPending = false;  // the next frame sets tracking up again
    std::uint8_t maskId = 0;    // this tracker's 5-bit mark in the tracking mask
    // The region left the image, or a point lay on another tracker's mark, at the last check.
    bool regionObstructed = false;
    int framesSinceSetup = 0;
    float loadWeight = 1.0f;   // 0 low-power counts, 1 normal counts
    float motionShift = 0.0f;  // -0.5 to 0.5: shifts points between the passes with the motion
    float depthScale = -1.0f;  // from the frame's depth image; -1 none
    bool coarseTrackingGood = false;
    bool fineTrackingGood = false;
    float fineRmse = 0.0f;    // final cost of the last template alignment
    int fineIterations = 0;   // its accepted steps
    int coarsePointCount = 0;
    int finePointCount = 0;
    int coarseRadius = 0;
    int fineRadius = 0;
    TargetState targetState;
    std::int64_t callbackDatasetId;
    ExtendedTrackingCallback extendedTrackingCallback;
    TemplateOptimizer templateOptimizer;
    ImageTrackerConfiguration configuration;
    // Template refinement and smoothing: the last output poses (translation, rotation vector),
    // the last disagreements between aligned and point poses, the mirrored pose's winning
    // frames, whether the alignment is unlocked from the point pose, and its close frames since.
    std::vector<TooN::Vector<6, float>> poseHistory;
    std::vector<double> alignmentDistanceHistory;
    int secondPoseVotes = 0;
    bool templateLost = false;
    int templateAgreementCount = 0;
    // The target in the world of the frames' external poses: X_world = R (scale X) + t.
    TooN::SE3<float> targetInWorld;
    bool targetInWorldValid = false;
    std::vector<TooN::Vector<3, float>> worldPositionHistory;
    ScaleEstimator scaleEstimator;
    double scale = -1.0;  // metres per target unit; -1 none
    int externalPoseFrames = 0;  // consecutive frames posed from the external pose
    float templateOccludedFraction = 0.0f;
    // The refinement's last judgement of the output pose (the template verification's), the
    // final-pose check's last judgement, and the frames running whose output pose failed the
    // check.
    TemplateOptimizer::Agreement poseAgreement;
    TemplateOptimizer::PoseJudgement poseJudgement;
    int offPoseFrames = 0;
    // The samples of the last target offset: previous-frame grey values at their predicted
    // places in the current frame's level 3.
    std::vector<CorrelationSample> offsetSamples;
    // The last estimates of the initial, the coarse and the fine pass, and of the mirrored pose in
    // calculateSecondPose.
    PoseResult initialResult;
    PoseResult coarseResult;
    PoseResult fineResult;
    PoseResult secondPoseResult;

private:
    // Lengths that the constructor reserves and the stages keep to: the output poses the
    // smoothing keeps, the disagreements it averages, the world positions of the anchor's median,
    // the target offset's first-pass samples and the count below which a second pass adds more,
    // and the warp pyramid's levels (a blank level 0, the rendered level 1 and three halvings).
    static constexpr std::size_t kPoseHistory = 6;
    static constexpr std::size_t kDistanceHistory = 5;
    static constexpr std::size_t kWorldPositions = 11;
    static constexpr std::size_t kOffsetFirstPassSamples = 60;
    static constexpr std::size_t kOffsetSecondPassBelow = 25;
    static constexpr std::size_t kWarpLevels = 5;

    // A camera set up for an image size from a source camera; set up again only when the source
    // or the size changes, since a set-up allocates.
    class ScaledCamera {
    public:
        const CameraModel_<float>& of(const CameraModel_<float>& source, int width, int height);

    private:
        CameraModel_<float> camera;
        std::vector<float> _sourceParams;
        int _sourceWidth = -1;
        int _sourceHeight = -1;
        std::int32_t _sourceMode = -1;
        int _width = -1;
        int _height = -1;
    };

    // The point pose stands for the frame: `points` with its judgement becomes the output.
    void keepPointPose(const TooN::SE3<float>& points, const TemplateOptimizer::Agreement& agreement);
    // poseAgreement := `agreement`, the judgement of the current pointPose.
    void setPoseAgreement(const TemplateOptimizer::Agreement& agreement);

    // Clamps a point count of the configuration to the patch buffers.
    int withinPatchBuffers(int count) const;
    // Whether the model is a cylinder label.
    bool trackingCylinder() const;
    // Level `level` of `frame` as the passes search it: its colour-invariant level for models
    // tracked so, when the frame has that level.
    const Image<unsigned char>& trackedLevel(const KeyFrame& frame, int level) const;

    // The level-0 camera of the frame being prepared, and the level-1 camera of the warp.
    ScaledCamera _frameCamera;
    ScaledCamera _warpCamera;
    // The warp's per-pixel sums and sample counts, its columns that face the camera, and the
    // point projected for each label pixel.
    Layer<float> _warpSum;
    Layer<float> _warpCount;
    std::vector<unsigned char> _facingColumns;
    std::unique_ptr<TrackingPoint> _warpProbe;
    // The two poses the template step blends, and the positions the world anchor's median is
    // selected from.
    std::vector<TooN::Vector<6, float>> _blendedPoses;
    std::vector<TooN::Vector<3, float>> _positionSelection;
    // The found flags the second pose restores.
    std::vector<unsigned char> _foundFlags;
    // The found points of a pass, the four homographies of a frame's planar patches, and the
    // optical flow's search region.
    std::vector<TrackingPoint*> _foundPoints;
    std::array<Matrix3, 4> _levelHomographies;
    std::shared_ptr<ovrix::sdk::Rectangle<int>> _flowRegion;
    // The region's corners in mask coordinates.
    std::vector<PlanarPoint> _maskPolygon;
    // The empty frames and model a new tracker starts with, which a retired one goes back to.
    std::array<KeyFrame, 2> _blankFrames;
    Model2d _blankModel;
    // The model payload the template pyramids were last built from.
    std::weak_ptr<Model2dData> _pyramidSource;
};

}  // namespace keldra
