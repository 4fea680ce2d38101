#pragma once

#include "engine/camera/Point2d.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Match.h"
#include "engine/foundation/RandomStream.h"
#include "engine/geometry/PoseConfig.h"
#include "engine/slam_init/Initializer.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

class InterestPoint;

// Starts a SLAM map from camera motion alone (init kind 0, two views). A first frame of at least
// 201 interest points gives one feature trail per point; the trails are followed from frame to
// frame by descriptor matching among the spatial neighbours of each point's predicted position,
// and a trail lost on the way may be found again by matching the first frame's descriptors
// against the unmatched points. After every frame the two-view start is tried: the relative
// pose of the latest frame from a fundamental-matrix and a homography hypothesis (in parallel
// unless `sequential`), each trail triangulated under it, the better hypothesis kept, and the
// start accepted once enough trails triangulate with enough parallax.
//
// States: 0 waiting for a first frame, 1 following trails, 2 initialised. A frame in which 99
// trails or fewer were found and that did not start the map drops the trails: the next frame is
// a new first frame.
//
// Runs on the engine's processing thread. The two hypotheses only read the initializer, its
// result and the attempt's data, each writing its own record and drawing from a random stream of
// its own, seeded from the initializer's stream before they start; the attempt joins both before
// it touches the result. Run side by side or one after the other, they give the same result. Working lists are kept from frame to frame: following trails allocates
// nothing once the lists have grown.
class SlamDescriptorInitializer : public Initializer {
public:
    using Points = std::vector<Point2d_<float>>;
    using CandidateSets = std::vector<std::vector<unsigned>>;

    // The input of both two-view hypotheses, rebuilt for every attempt: one entry per tracked
    // trail, in trail order.
    class StereoInitData {
    public:
        // Empty lists; poseConfig with 20 iterations, images 320 x 320 and 640 x 480, threshold
        // 5, second threshold 50, both flags clear, a camera of unknown intrinsics.
        StereoInitData() = default;

        // Empties every list; the configuration stays.
        void clear();

        Points points1;  // first-frame pixels
        Points points2;  // latest-frame pixels
        std::vector<std::pair<float, float>> pairWeights;  // (w, w), w = 1 / (level + 1)
        std::vector<float> matchDistances;  // the homography's sample qualities
        PoseConfig poseConfig;
        // The trails' camera-normalised positions, from which the homography is estimated: the
        // pixel lists normalised by their own centroid and spread carry no calibration.
        Points normalized1;
        Points normalized2;
    };

    // `name` empty: the instant target's name. `sequential` runs the two hypotheses one after
    // the other on the calling thread.
    SlamDescriptorInitializer(std::int64_t datasetId, std::string name, bool sequential);
    ~SlamDescriptorInitializer() override;

    void initialize() override;
    // State 1: follows the trails into the frame and tries the start (2 on success; back to 0
    // when 99 trails or fewer were found). State 0: takes the frame as a first frame. Then
    // refreshes the target state with the latest frame's pose.
    int process(KeyFrame& frame) override;
    InitResult& getResult() override;
    // Drops the trails and the progress and returns to state 0; the keyframes stay.
    void reset() override;
    void updateOrientation(float* matrix) override;
    int getState() override;
    // Appends a 3-D target record to the newest frame entry, replaces the class-wide lists of
    // initialisation start and end points by the tracked trails' ends, and writes the two
    // status texts. Without a frame entry nothing is written.
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    std::string& getUniqueTargetName() override;

    // The two-view start: tryInitStereo.
    virtual bool updateState();
    // A frame of fewer than 201 interest points (or fewer descriptor rows than points) leaves
    // state 0 and everything else as it was. Otherwise one trail per interest point, the frame
    // as both keyframes of the result, and state 1.
    virtual void trackFirstFrame(KeyFrame& frame);
    // Follows the trails from the result's second keyframe into the frame, which then becomes
    // the second keyframe; `result.progress` is the number of trail updates.
    virtual void trackSuccessorFrame(KeyFrame& frame);

    // The median displacement, per axis, from each previous point to the nearest current point
    // of its level (squared distance below 307200); (0, 0) when there is none.
    TooN::Vector<2, float> predictLevel0Motion(const std::vector<InterestPoint>& previous,
                                               const std::vector<InterestPoint>& current);

    // --- The two-view start ---

    // At least 100 tracked trails: both hypotheses, the better one's pose, trails and counts
    // into the result (and its pose onto the second keyframe), then whether it is good enough
    // (acceptsTwoView).
    bool tryInitStereo();
    // The general-scene hypothesis: the fundamental matrix, its four poses, the trails
    // triangulated under each; true when it had more than 10 inliers and the best pose is not
    // ambiguous (isUnambiguous).
    bool tryInitFundamental(const StereoInitData& data, InitResult& out);
    // The planar-scene hypothesis: every decomposition of the homography, the trails
    // triangulated under each; the one with the most good points (the estimator's ranking among
    // equal counts) into `out`. True when more than 50 trails triangulate under it and every
    // other one's count is at most 0.7 times its own (beatsClearly): otherwise the start waits.
    bool tryInitHomography(const StereoInitData& data, InitResult& out);
    // Triangulates every tracked trail under `pose` (first-camera to second-camera coordinates):
    // a good point lies in front of both cameras, is seen under at least 0.5 degrees and
    // reprojects within `reprojectionThreshold` in both frames. Writes `point` and
    // `triangulated` of the trails; the mean parallax (degrees, NaN without a good point) and the
    // score, sum over good points of (b - e1) + (b - e2) with b = max(5.99, threshold). True for
    // more than 50 good points.
    bool triangulate(const TooN::SE3<float>& pose, std::vector<SlamTrail>& trails, int& goodCount,
                     float& meanParallax, float& score) const;
    // The linear two-view triangulation in the first camera's frame, with no depth test. False,
    // `point` unchanged, when it has no finite solution.
    bool triangulatePoint(const TooN::SE3<float>& pose, const TooN::Vector<2, float>& x1,
                          const TooN::Vector<2, float>& x2, TooN::Vector<3, float>& point) const;

    // The decisions of the start, by themselves.
    // More than 50 good points, parallax above minParallax and more than minInlierRatio of the
    // tracked trails good.
    bool acceptsTwoView(int goodCount, float parallax, int trackedCount) const;
    // The candidate with the most good points, the earlier one of equal counts.
    static int bestCandidate(const std::array<int, 4>& goodCounts);
    // More than 10 inliers and no other candidate above 0.7 times the best one's count.
    static bool isUnambiguous(int inliers, const std::array<int, 4>& goodCounts, int best);
    // A candidate of `otherCount` good points leaves the best one unambiguous: at most 0.7 times
    // its count.
    static bool beatsClearly(int bestCount, int otherCount);
    // The hypothesis taken: the one that succeeded, of two the fundamental only with the higher
    // score; null when neither did.
    static InitResult* chooseHypothesis(bool fundamental, InitResult& F, bool homography, InitResult& H);

    InitResult result;
    std::int32_t state = 0;
    float minParallax = 1.7f;            // degrees, of the mean parallax
    float reprojectionThreshold = 3.841f;  // pixels^2 of a good point; the estimation's threshold
    std::int32_t ransacIterations = 3000;
    float minInlierRatio = 0.3f;
    bool sequential;
    // Seeds the hypotheses' streams; seeded from its owner's stream when made.
    RandomStream random;
    // Per interest point of the result's second keyframe, its trail, or -1.
    std::vector<std::int32_t> trailOfFeature;
    std::string uniqueTargetName;
    TargetState targetState;

private:
    // Candidate lists of the previous frame's points among the current frame's, one per
    // previous point in level order (none for points out of that order).
    void collectCandidates(const KeyFrame& previous, const KeyFrame& current, const TooN::Vector<2, float>& motion);
    // Matches of the first frame's descriptors among the current points no frame-to-frame
    // match reached, into matches.
    void redetect(const KeyFrame& first, const KeyFrame& current);

    // Working lists kept from frame to frame.
    std::vector<float> motionX_;
    std::vector<float> motionY_;
    std::array<std::vector<TooN::Vector<2, float>>, 4> previousByLevel_;
    std::array<std::vector<TooN::Vector<2, float>>, 4> currentByLevel_;
    std::array<CandidateSets, 4> levelCandidates_;
    CandidateSets candidates_;
    CandidateSets spareLists_;
    std::vector<Match> matches_;
    std::vector<std::int32_t> currentTrail_;
    std::vector<std::int32_t> currentDistance_;
    std::vector<unsigned char> matchedOnce_;
    std::vector<unsigned char> ambiguous_;
    std::vector<int> unmatchedRows_;
    Layer<unsigned char> unmatchedDescriptors_;
    // The two-view attempt's data, hypothesis records and the candidate trails of the
    // fundamental matrix's poses and of the planar pair; each hypothesis writes only its own.
    StereoInitData stereoData_;
    InitResult fundamental_;
    InitResult homography_;
    std::array<std::vector<SlamTrail>, 4> candidateTrails_;
    std::vector<std::vector<SlamTrail>> planarTrails_;
    std::vector<int> planarCounts_;
};

}  // namespace keldra
