#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/image_tracking/MotionModel.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/mapping/Trevalo.h"
#include "engine/object_tracking/EdgeExtractor.h"
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"
#include "engine/object_tracking/ModelBasedTrackerConfiguration.h"
#include "engine/optimization/ScaleEstimator.h"
#include "engine/slam_tracking/LKConfiguration.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"
#include "engine/slam_tracking/SDTrackingPointSelector.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

class EdgeTrackingPoint;
class GradientMatchImage;
class Map;

// Follows a recognised 3-D object from frame to frame by optimising one camera-from-object pose
// jointly over the SLAM feature points of the object's map (followed by KLT from the previous
// frame, else matched by descriptor) and the edge points of its edge model (matched along their
// image normals). Each frame runs a coarse pass on the half-resolution edges, a fine pass on the
// full-resolution ones and, after a good fine pass, a short refinement over the inliers that is
// kept only when it stays close.
//
// A lost target is searched again from the alignment pose (recoverable starts) or ends tracking
// (init kind 3). After a (re-)acquisition the first frames are only verified against the map's
// descriptors and published as not tracked. When frames carry a platform pose, the tracker
// learns the scale between map and platform units and the object's place in the platform's
// world; with both known it bridges up to five frames that the optimiser loses.
//
// The tracker never adds keyframes: its mapper only slides its window to each tracked pose. A
// map without an edge model is tracked from its feature points alone.
//
// Driven by the engine's tracker manager on the update thread, one call at a time:
// initTracking once, then per step isTrackerActive, updateAlignmentPose and run, and
// prepareForNextFrame between steps. The mapper's tasks run on the compute engine's pool and
// meet the tracker at the map's reader/writer lock and at the point manager's `updateMutex`,
// which the tracker holds over its feature steps and optimisations (the mapper's refresh writes
// `worldPos`). Members are public so that the engine and tests can drive each step. A warm frame
// allocates nothing of its own: working lists are kept between frames.
class HybridTracker : public TrackerBase {
public:
    using FeaturePointList = std::vector<std::shared_ptr<SDTrackingPoint>>;
    using EdgePointList = std::vector<std::shared_ptr<EdgeTrackingPoint>>;
    using OptimizerOptions = JointFeatureEdgeOptimizer::OptimizerOptions;
    // Translation of the object's pose in the platform's world, then its rotation vector.
    using RelationSample = std::array<float, 6>;

    static constexpr int kRecentRelationSamples = 10;

    // `trackerNumber` is the mapper's owner id and the suffix of the tracker's name; `extended`
    // is the dataset's extended flag, handed to the point selector.
    HybridTracker(TrackerType type, std::int64_t datasetId, Map& map, bool synchronous, int trackerNumber,
                  bool extended);
    ~HybridTracker() override;
    HybridTracker(const HybridTracker&) = delete;
    HybridTracker& operator=(const HybridTracker&) = delete;

    // Starts tracking: init kind 3 starts from the result's pose and ends tracking at the first
    // loss; any other kind verifies first, searching from the result's pose as alignment pose.
    void initTracking(const CameraModel_<float>& camera, InitResult& result) override;
    // One frame; returns whether the tracker stays active. False, touching nothing, before
    // initTracking and once tracking has ended (a loss after an init-kind-3 start, or reset).
    // Before the first prepareForNextFrame, and for a multi-frame without keyframes, nothing
    // happens. A frame whose level 0 has no width returns true untouched.
    bool run(MultiFrame& frames) override;
    // Pose, flags, counters, scale and relation back to their start; inactive afterwards.
    // Initialisation, preparation, alignment pose, recoverability and verification stay.
    void reset() override;
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    void updateOrientation(float* orientation) override;
    void stopTracking() override;
    bool isTrackerActive() const override;
    // A pose that is not finite is ignored: the previous alignment pose stays. The pose before is
    // kept with the frames run when each came: a restart predicts from both when they came with
    // the last frame and the one before (the recogniser's motion carries on), else from the
    // latest alone.
    void updateAlignmentPose(const TooN::SE3<float>& pose) override;
    // Hands the callback to the mapper, whose refreshes call it with each new map summary.
    void registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback) override;
    // The point selector's box of its selected points.
    ovrix::sdk::Rectangle<int> getBoundingBox() override;
    // Predicts the next frame's pose and prepares its edges and feature points; the mask is not
    // used.
    void prepareForNextFrame(const Layer<unsigned char>& mask) override;
    void pauseRender() override;
    void resumeRender() override;
    void getPointCloud(std::vector<PointXYZ>& points) override;
    void getMeasuredPointCloud(MeasuredPointCloud& cloud) override;

    // Feature steps and pose estimation.
    //
    // Finds `points` in `keyFrame`: last frame's inliers by KLT from `previous` (only when the
    // last frame's pose was accepted, published or not), checked against their verification
    // patches, the others by descriptor matching.
    void trackFeaturePoints(FeaturePointList& points, KeyFrame& keyFrame, KeyFrame& previous);
    // One pass (coarse on the half-resolution edges, else fine): up to two optimisations from
    // `currentPose`, the fine pass followed by the refinement. True when one of them succeeded.
    bool calculatePose(FeaturePointList& features, EdgePointList& edges, const GradientMatchImage& image,
                       const CameraModel_<float>& camera, bool coarse);
    // Re-optimises `currentPose` over the inliers; kept only when it moved by at most 0.1.
    void refinePose(FeaturePointList& features, EdgePointList& edges, const GradientMatchImage& image,
                    const CameraModel_<float>& camera);
    // The options of calculatePose's optimisations for the tracker's state: the first stage, or
    // with `secondStage` the scheduled one after a first stage that did or did not succeed
    // (the fine pass has no first stage). `levelRatio` is the gradient image's level-0 width
    // over its level-1 width.
    OptimizerOptions poseOptions(bool coarse, float levelRatio, bool secondStage, bool firstStageSucceeded) const;
    // The options of refinePose's optimisation.
    OptimizerOptions refineOptions() const;
    // The normalised distance between two poses' logarithms: translation relative to `from`'s,
    // rotation as it is.
    static float refinementDistance(const TooN::SE3<float>& from, const TooN::SE3<float>& to);

    // Verification, scale and output.
    //
    // Whether the visible model supports `pose`, the frame's optimised pose: at least 12 inlier
    // feature points or 60 inlier edge points, and the pose pinned down by them: the largest
    // one-sigma displacement of a corner of the model's extent in the image (from the inliers'
    // information, each measurement of a quarter of the feature inlier scale, an edge point's
    // along its normal) at most the refinement's scale bound (REFINE_SIGMA). Sets `featureSupport`, `edgeSupport` and
    // `poseUncertainty`. A frame showing a tenth of the object may be optimised to a pose its few
    // points fit; reporting it is reporting a guess.
    bool supportedByVisibleModel(const CameraModel_<float>& camera);
    // Whether `pose` agrees with the map: the map's points seen by keyframes near the current
    // view must be found by descriptor close to where the pose projects them. Passes with fewer
    // than 300 such points.
    virtual bool verifyPoseWithFeatures(const KeyFrame& keyFrame, const TooN::SE3<float>& pose) const;
    // Learns `scale` and the object's pose in the platform's world from a tracked frame that
    // carries a platform pose.
    void updateScaleAndTargetPose(KeyFrame& keyFrame);
    // Publishes the frame's state in `targetState`.
    void updateTargetState(KeyFrame& keyFrame);

    // The pose the platform pose E gives through `externalRelation`: E ∘ relation, with the
    // translation divided by `scale`.
    TooN::SE3<float> poseFromExternalPose(const TooN::SE3<float>& external) const;

    int verificationPatchSize = 8;
    int verificationWindow = 5;
    ModelBasedTrackerConfiguration configuration;
    Map& map;
    std::string mapName;
    int trackerNumber;
    EdgeModel::Scale objectScale;
    SDTrackingPointManager pointManager;
    SDTrackingPointSelector pointSelector;
    Trevalo mapper;
    JointFeatureEdgeOptimizer optimizer;
    FeaturePointList featurePoints;
    EdgePointList edgePoints;
    TargetState targetState;
    EdgeExtractor edgeExtractor{100.0f};
    bool initialised = false;
    bool framePrepared = false;
    bool trackerActive = false;
    MotionModel motionModel{false};
    TooN::SE3<float> predictedPose;
    TooN::SE3<float> currentPose;
    KeyFrame previousKeyFrame;
    ScaleEstimator scaleEstimator{200};
    double scale = -1.0;           // map units to platform units; -1 while unknown
    double estimatedScale = -1.0;  // latest observable estimate; -1 for none
    int failedFrames = 0;
    TooN::SE3<float> externalRelation;
    bool externalRelationValid = false;
    std::vector<RelationSample> relationHistory;
    bool bothPassesSucceeded = false;
    int trackedFrames = 0;
    // Inlier feature points of the last frame whose fine pass was accepted; 0 after a frame
    // that was lost or bridged.
    int previousFeatureInliers = 0;
    TooN::SE3<float> alignmentPose;
    // The alignment pose before the latest, and the frames run when each came (-1: none yet).
    TooN::SE3<float> previousAlignmentPose;
    std::int64_t alignmentFrame = -1;
    std::int64_t previousAlignmentFrame = -1;
    // Frames run since initTracking.
    std::int64_t framesRun = 0;
    // The camera's motion over the recogniser's last two frames, and whether the pending restart
    // was predicted with it (its first tracked frame then starts the motion model with it).
    TooN::SE3<float> recognisedMotion;
    bool restartMoves = false;
    bool recoverable = false;
    int verificationCount = 0;
    std::vector<bool> verificationHistory;
    std::array<int, 4> matchCounts{};
    std::array<int, 4> kltCounts{};
    int iterations = 0;
    float costBegin = 0.0f;
    float costEnd = 0.0f;
    float sigmaBegin = 0.0f;
    float sigmaEnd = 0.0f;
    float avgInlierCost = 0.0f;
    // The current frame's pose is accepted.
    bool frameTracked = false;
    // The visible model supports the accepted pose (supportedByVisibleModel): only then is the
    // frame reported tracked. The inliers and the uncertainty it was judged by.
    bool frameSupported = false;
    int featureSupport = 0;
    int edgeSupport = 0;
    float poseUncertainty = 0.0f;
    // The last frame's pose was accepted, also when the verification window kept it from the
    // output: its inlier feature points are followed into the next frame by KLT. (Left as found
    // where that frame saw them, they would hold each next pose to the one before.)
    bool previousPoseAccepted = false;
    // The optimiser starts again from `currentPose` at the next pose estimation.
    bool reinitializeOptimizer = true;

protected:
    // One optimisation of a pass from `pose` (replaced on success) with `options`; the seam where
    // tests script the optimiser's outcomes.
    virtual bool optimizePose(TooN::SE3<float>& pose, const OptimizerOptions& options);

private:
    // The map's edge model, read under the map's reader lock; null when the map has none.
    std::shared_ptr<EdgeModel> currentEdgeModel() const;
    // Whether the keyframe's platform pose may predict and bridge poses this frame.
    bool externalPoseUsable(const KeyFrame& keyFrame) const;
    void resetFrameStatistics();
    // Failure and tracked-frame counts, scale, relation and motion back to nothing known.
    void forgetMotionAndPlatform();
    // The KLT settings from the configuration.
    LKConfiguration kltConfiguration() const;

    // Working lists, kept so that a warm frame allocates nothing.
    FeaturePointList _kltPoints;
    FeaturePointList _matchPoints;
    FeaturePointList _inlierFeatures;
    EdgePointList _inlierEdges;
};

}  // namespace keldra
