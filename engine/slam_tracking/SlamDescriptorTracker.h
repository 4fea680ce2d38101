#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/estimation/EstimatorInterface.h"
#include "engine/estimation/PoseResult.h"
#include "engine/foundation/Layer.h"
#include "engine/image_tracking/MotionModel.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/MapScales.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/mapping/Trevalo.h"
#include "engine/optimization/ScaleEstimator.h"
#include "engine/slam_tracking/LKConfiguration.h"
#include "engine/slam_tracking/LKVerificationConfiguration.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"
#include "engine/slam_tracking/SDTrackingPointSelector.h"
#include "engine/slam_tracking/SavGolFilter.h"
#include "engine/slam_tracking/SlamDescriptorTrackerConfiguration.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keldra {

class Map;

// Tracks the camera frame by frame against one SLAM map: the instant map an initialiser started,
// the map grown around a tracked image target, or the stored map of a recognised object. Each
// run selects the map's tracking points around the predicted pose (prepareForNextFrame of the
// frame before), follows the points that were inliers by KLT and matches the others by their
// descriptors, estimates a coarse pose from the points of pyramid levels 2 and 3 and a fine one
// from levels 0 and 1, and decides whether tracking is good (state 1), limited (0) or lost (-1).
// A map that may grow is handed keyframes where the tracked points no longer cover the image;
// its mapper (Trevalo) grows and refines it in tasks of the compute engine's pool that carry
// the tracker's number as owner id.
//
// The engine's tracker manager drives it on its processing thread: construction, initTracking,
// registerMapInfoCallback, then per step run, getTargetState, prepareForNextFrame and, when
// statistics are gathered, updateInternalStats. `trackerMutex` is held over run and reset, and
// around the clearing of `active` when the tracker stops. The tracking points are shared with
// the mapper's tasks: the tracker writes their tracking state under the point manager's
// `updateMutex`, which the mapper's refresh of the local points takes too.
//
// Members are public so that the engine and tests can drive each step. Pixel thresholds of the
// configuration are for a 640-pixel-wide image and scale with the keyframe's resolution factor
// (level-0 width / 640, at least 1). Once its lists have grown a frame allocates nothing of its
// own (the requests it hands its mapper are pool tasks, which do).
class SlamDescriptorTracker : public TrackerBase {
public:
    using PointList = std::vector<std::shared_ptr<SDTrackingPoint>>;

    // Selection around the pose: the local points refreshed there, all of them, new ones by
    // level group and score.
    static constexpr int kLocalSelection = SDTrackingPointSelector::SELECT_UPDATE_LOCAL_POINTS |
                                           SDTrackingPointSelector::SELECT_COARSE_FINE |
                                           SDTrackingPointSelector::SELECT_ALL_LOCAL_POINTS;

    // Side of the verification patches cut at descriptor matches.
    static constexpr int kVerificationPatchSize = 8;

    // Per scene level 0 to 3, what the current frame did with its points.
    struct FrameCounters {
        std::array<int, 4> attempted{};               // selected points
        std::array<int, 4> kltFound{};                // found by KLT
        std::array<int, 4> descFound{};               // found by descriptor matching
        std::array<int, 4> kltInliers{};              // inliers of an accepted pose found by KLT
        std::array<int, 4> descInliers{};             // inliers of an accepted pose found by descriptors
        std::array<int, 4> kltInliersInitialized{};   // KLT inliers on initialised map points
        std::array<int, 4> descInliersInitialized{};  // descriptor inliers on initialised map points

        void clear();
    };

    // Descriptor matching of one frame: largest descriptor distance, ratio test, search radius
    // (pixels) and the matcher's fixed-range flag.
    struct MatchingParameters {
        int threshold = 0;
        float ratio = 0.0f;
        int radius = 0;
        bool fixedRange = false;
    };

    // The number becomes the target state's and the mapper's owner id; the tracker is named
    // after the map (or "instant" for an unnamed one) and the number read as unsigned. The pose
    // filter is set up for object maps (mode 11) that do not grow when the configuration asks
    // for it.
    SlamDescriptorTracker(TrackerType type, std::int64_t id, Map& map, bool synchronous, bool extendMap,
                          bool lowPower, TrackMode mode, int number, bool hdTracking);
    // Makes the tracker inactive, then stops the pool tasks of its number and waits for a
    // running one, before any member goes.
    ~SlamDescriptorTracker() override;
    SlamDescriptorTracker(const SlamDescriptorTracker&) = delete;
    SlamDescriptorTracker& operator=(const SlamDescriptorTracker&) = delete;

    // Starts tracking from an initialiser's result (or one derived from a recognised map): the
    // start pose, the mapper's start of the map (not for a relocalised map, kinds 3 and 4), the
    // first selection, and the target state of the result's keyframe. Active afterwards.
    void initTracking(const CameraModel_<float>& camera, InitResult& result) override;
    // Tracks the multi-frame's first keyframe; returns whether the tracker is active afterwards.
    // A frame without a level-0 image (or a multi-frame without keyframes) changes nothing.
    // An inactive tracker only publishes the lost state.
    bool run(MultiFrame& frames) override;
    // Forgets motion, points, counters, alignment and scale; an extendable map is emptied and its
    // mapping stopped. Inactive afterwards.
    void reset() override;
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    void updateOrientation(float* orientation) override;
    // Makes the tracker inactive and stops its pool tasks.
    void stopTracking() override;
    bool isTrackerActive() const override;
    // Hands the callback to the mapper, replacing the one it held.
    void registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback) override;
    // The box of a targetWidth x targetHeight target at `pose`, through the camera of the
    // initialiser's keyframe right after initTracking and of the last frame afterwards.
    ovrix::sdk::Rectangle<int> getBoundingBox() override;
    // After every step: keyframe requests of a map that may grow, the mapper's sliding window,
    // and the selection for the next frame around the predicted pose. The mask is not used.
    void prepareForNextFrame(const Layer<unsigned char>& mask) override;
    // The mapper's point cloud.
    void getPointCloud(std::vector<PointXYZ>& points) override;
    void getMeasuredPointCloud(MeasuredPointCloud& cloud) override;

    // The coverage grid for the camera (at most 12 cells along the longer side) and the
    // selector's camera; a camera of zero size leaves the grid as it is.
    void init(const CameraModel_<float>& camera);
    // A copy of the mapper's map information.
    void getMapInfo(CachedMapInfo& info);

    // Point tracking and pose estimation of one frame.
    //
    // Finds `points` in the keyframe: the inliers of the last frame by KLT from `lastFrame`
    // (not in the first frame after initTracking), verified against their patches where the
    // configuration asks for it, the rest by descriptor matching; counts them per level and,
    // for a map that may grow, marks the found ones in the coverage grid. Always true.
    bool trackPoints(KeyFrame& keyFrame, TooN::SE3<float> pose, const PointList& points);
    // Matches the points into the keyframe with the parameters of matchingParameters.
    void trackPointsByDescriptor(PointList& points, KeyFrame& keyFrame);
    // The coarse pose from `coarse`, then the fine pose from `fine` starting from it; `pose`
    // becomes the last accepted one. Object maps that do not grow restore coarse points that
    // the fine pose explains.
    void coarseAndFinePoseEstimation(PointList& coarse, PointList& fine, KeyFrame& keyFrame);
    // Refines `pose` from the found points (10 iterations for a coarse estimate, 30 for a fine
    // one); accepted with more than 16 inliers and an inlier ratio above 0.5. Accepted: the
    // inliers are counted and their verification patches cut. Rejected: `pose` is set back and
    // every point loses its found, inlier, patch-viewpoint and KLT flags. `reEvaluationRadius`,
    // when given, receives the estimate's inlier radius.
    bool calculatePose(PointList& points, KeyFrame& keyFrame, TooN::SE3<float>& pose, bool coarse,
                       float* reEvaluationRadius);
    // Each point's `found`, in order; `flags` is replaced.
    static void saveFoundFlags(const PointList& points, std::vector<bool>& flags);
    // Marks found inliers again the points of `coarse` that were found before the coarse
    // estimate (`flags`) and that `finePose` projects within `radius` of their found position
    // (per axis in pixels of the point's level).
    void reEvaluatePts(float radius, const PointList& coarse, const TooN::SE3<float>& finePose,
                       const std::vector<bool>& flags, KeyFrame& keyFrame);
    // The frame's tracking state, whether the tracker stays active (with the snap-back rule of
    // maps that do not grow and the recovery by the external pose), the debug text, the motion
    // model's update and the end of the first frame after initTracking.
    void evaluatePoseEstimation(KeyFrame& keyFrame);
    // Savitzky-Golay smoothing of the pose of an object map that does not grow; otherwise the
    // pose history is emptied.
    void filterTrackingPose();

    // The descriptor matching of this frame for a keyframe of resolution factor `factor`.
    MatchingParameters matchingParameters(float factor) const;
    // The KLT settings of this frame for a keyframe of resolution factor `factor`.
    LKConfiguration kltConfiguration(float factor) const;
    // Whether KLT results are checked against their patches, and with which settings.
    bool verifiesKLTPoints() const;
    LKVerificationConfiguration verificationConfiguration() const;
    // Adds each found point to the coverage grid: 2 to its cell, 1 to each neighbour.
    void fillCoverageMap(const PointList& points);
    // The selection options of the first selection, for a result of init kind `initKind`, and
    // of the frame after this one.
    int startSelectionOptions(std::int32_t initKind) const;
    int nextSelectionOptions() const;

    // Target state and external poses.
    //
    // Fills the target state from the keyframe: tracked from the fourth update after the
    // tracker became active (at once for a map an initialiser started), the map's bounds, the
    // camera's projection, and the model and view matrices, whose product is the camera from the
    // target (for an image target's extended map, its frame one unit ahead and turned over);
    // with an external pose E the view matrix is E. An inactive tracker publishes the lost state.
    void updateTargetState(KeyFrame& keyFrame);
    // Object maps with external poses: learns the scale between map and external units (the
    // map's physical size, else from the camera motion once observable) and, from the eleventh
    // fine frame in a row on, the alignment of the scaled map with the external world.
    void updateScaleAndTargetPose(KeyFrame& keyFrame);
    // The frame after visual tracking was lost while an alignment was known: the pose from the
    // external pose, refined by the map's points when their descriptors are found around it.
    // True (and the next frame tracked normally) when that refinement is accepted; the third
    // failure in a row makes the tracker inactive.
    bool trackWithEPPPose(KeyFrame& keyFrame);

    // Keyframe requests.
    //
    // Asks the mapper to add the keyframe (at `pose`) when its features fall where tracked points
    // no longer cover the image, too few inliers lie on initialised points, an instant map has
    // fewer than two keyframes, or a two-view map's camera stands far from every keyframe
    // (farFromEveryKeyFrame); returns how many requests were made (0 to 2). Only a frame with a
    // fine pose is considered.
    int checkAddKeyFrame(KeyFrame& keyFrame);
    // Whether the camera (`pose`) stands farther than 0.12 of each keyframe's scene depth (its
    // sceneDepthMedian) from every keyframe of the map; false for a map without keyframes.
    bool farFromEveryKeyFrame() const;
    // The share of grid cells holding a feature of the keyframe where the coverage grid holds at
    // most 1; 0 without a grid.
    float checkPointCoverage2(const KeyFrame& keyFrame);

    // The keyframe's resolution factor: level-0 width / 640, at least 1.
    static float resolutionFactorOf(const KeyFrame& keyFrame);

    TargetState targetState;
    bool finePoseFound = false;
    bool coarsePoseFound = false;
    // Consecutive frames with only the coarse pose while the device was almost still.
    int snapBackCount = 0;
    MotionModel motionModel{false};
    TooN::SE3<float> pose;           // camera from map
    TooN::SE3<float> predictedPose;  // the prediction for the next frame
    Map& map;
    SDTrackingPointManager pointManager;
    SDTrackingPointSelector pointSelector;
    Trevalo mapper;
    // The points selected for the current frame.
    PointList trackedPoints;
    // The last evaluated frame; a new empty keyframe at construction.
    KeyFrame lastFrame;
    std::mutex trackerMutex;
    TrackMode trackMode;
    // The map's bounds at construction.
    MapScales mapScales;
    // Cells that tracked points cover, and the cells per pixel along x and y.
    Layer<int> coverageMap;
    float coverageScaleX = 0.0f;
    float coverageScaleY = 0.0f;
    // The keyframe of the initialiser's result.
    KeyFrame initFrame;
    // Frames since the last keyframe check of a growing object map.
    int keyframeCheckCount = 0;
    // 1 fine pose, 0 coarse pose only, -1 no pose.
    int trackingState = -1;
    FrameCounters frameCounters;
    // Reported in the statistics; nothing measures it, it is 0 after every frame.
    double mappingRuntime = 0.0;
    // Two lines (coarse levels, then fine levels) describing the last frame.
    std::string debugMessage;
    std::string mapName;
    int trackerNumber;
    // Size of the image target that seeded an extended map; -1 otherwise.
    int targetWidth = -1;
    int targetHeight = -1;
    // Updates of the target state since the tracker became active, up to 4.
    int warmUpCount = 4;
    std::unique_ptr<EstimatorInterface> estimator;
    SlamDescriptorTrackerConfiguration config;
    // Poses for the pose filter, oldest first: translation, then rotation vector.
    std::vector<SavGolFilter::Sample> poseHistory;
    SavGolFilter poseFilter;
    // From the scaled map camera frame to the external world.
    TooN::SE3<float> alignment;
    bool alignmentKnown = false;
    int alignmentCount = 0;
    ScaleEstimator scaleEstimator{200};
    // Map units to external units; -1 while unknown.
    double externalScale = -1.0;
    // Consecutive frames posed from the external pose.
    int externalPoseFrames = 0;
    bool hdTracking;

private:
    // (sx, sy) of the keyframe's level `level`; (1, 1) for a level the keyframe lacks or one
    // whose pyramid was never built.
    static TooN::Vector<2, float> levelScaleOf(const KeyFrame& keyFrame, int level);
    // The matching parameters of a map that does not grow, also those of the external-pose mode.
    MatchingParameters fixedMapMatching(float factor) const;
    // Runs the matcher over `points` with the given parameters, the selector's tracking mask
    // when `masked`, and the orientation check when `withOutlierRemoval`.
    void matchDescriptors(PointList& points, KeyFrame& keyFrame, const MatchingParameters& parameters, bool masked,
                          bool withOutlierRemoval);
    bool isObjectMap() const { return trackMode == TrackMode::ObjectMap; }
    // The camera pose that an external pose gives through `alignment` and `externalScale`:
    // (R_E R_A, (R_E t_A + t_E) / s).
    TooN::SE3<float> poseFromExternalPose(const TooN::SE3<float>& externalPose) const;

    // Working lists of one frame, kept so that a warm frame allocates nothing.
    PointList _kltPoints;
    PointList _descriptorPoints;
    PointList _finePoints;
    PointList _coarsePoints;
    std::vector<TrackingPoint*> _estimatorPoints;
    std::vector<bool> _coarseFoundFlags;
    PoseResult _poseResult;
    // checkPointCoverage2's count of uncovered features per cell.
    Layer<int> _uncoveredFeatures;
};

}  // namespace keldra
