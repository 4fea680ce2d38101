#pragma once

#include "engine/map/Map.h"
#include "engine/mapping/KeyFrameFeatures.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/slam_init/Initializer.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

class BundleOstrum;
class MapCollection;
class TrackingPoint;

// Starts a SLAM map from a sequence of keyframes (init kind 5), building it directly in the
// active map of its map collection.
//
// The first frame of more than 500 interest points gets a pose (external, from the device
// orientation, or a fixed 45-degree downward tilt) and every feature point of it is placed on an
// assumed surface: the plane z = 0 (y = 0 when the camera looks along the floor with an external
// pose), or a dome in front of the camera when it looks along the floor. At least 350 placed
// points start the provisional map (state 1). Every further frame is posed against that map (or
// takes its external pose), matched against the first keyframe over the whole image, gives new
// points triangulated against it, and is adjusted together with it; points seen from both under
// enough parallax become initialised. The second frame that shows at least 151 of them with a
// baseline above 0.2 of the first keyframe's median depth completes the map: two keyframes and
// the initialised points. The next `process` reports state 2.
//
// Between frames the map holds the first keyframe and its points only: a frame is added for
// its evaluation and removed again unless it completes the map.
//
// Runs on the engine's processing thread; map access goes through the map's reader and writer
// guards, a writer taken while the step holds a reader (the map's lock is re-entrant). A missing
// collection, or one without a map, keeps the initializer in state 0.
class GenericInitializer : public Initializer {
public:
    using Observations = std::vector<Map::Observation>;

    // A new point before it is emitted: the point, its measurement in the new frame and its
    // further observations (here the one in the first keyframe).
    struct MapPointCandidate {
        MapPoint point;
        Measurement measurement;
        std::vector<std::pair<KeyFrame, Measurement>> observations;
    };

    // `name` empty: the instant target's name.
    GenericInitializer(std::int64_t datasetId, std::string name, std::shared_ptr<MapCollection> mapCollection);
    ~GenericInitializer() override;

    void initialize() override;
    // State 0: the frame as a first frame; state 1: the successor step, or state 2 once the map
    // is complete. Then refreshes the target state with the latest frame's pose.
    int process(KeyFrame& frame) override;
    InitResult& getResult() override;
    // Back to state 0 with no progress; the map is left as it is (the next first frame empties it).
    void reset() override;
    // Stores the matrix unless it is null or the map is complete.
    void updateOrientation(float* matrix) override;
    int getState() override;
    // Appends a record of the map's size and the latest frame's pose and writes the two status
    // texts; without a frame entry nothing is written.
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    std::string& getUniqueTargetName() override;

    // Empties the map and places the frame's feature points, one per corner (of features on two
    // pyramid levels within the mapper's avoid-points radius at the finer one, the finer); state 1
    // when at least 350 were placed.
    virtual void trackFirstFrame(KeyFrame& frame, TooN::SE3<float> framePose, bool hasExternalPose);
    // The successor step; true on the frame that completes the map.
    virtual bool trackSuccessorFrame(KeyFrame& frame, TooN::SE3<float> framePose, bool hasExternalPose);

    // Empties the active map and drops its point forest.
    void resetMap();
    // Whether the frame's camera centre lies at least 0.1 from the first keyframe's.
    bool checkForCloseKeyFrame(const KeyFrame& frame);

    // Replaces `out` by the frame's observations of the points the first keyframe observes,
    // matched over the whole frame (at most one point per frame point, the nearest), and returns
    // their number.
    int findMeasurementsBruteForce(const KeyFrame& frame, Observations& out);
    // The linear two-view triangulation with no depth test: `a` seen from the identity, `b` from
    // `T`; X in the first camera's frame. False, X unchanged, without a finite solution.
    bool triangulatePoint(const TooN::SE3<float>& T, const TooN::Vector<2, float>& a, const TooN::Vector<2, float>& b,
                          TooN::Vector<3, float>& X) const;
    // Replaces both outputs by the points triangulated from the frame's matches with the first
    // keyframe (usable pixels, at least 3 degrees of parallax, with an external pose also within
    // 5 pixels^2 in both), each with its two measurements, the new frame's first, in the order of
    // the frame's points. Writes nothing to the map. A corner makes one point: a match is left
    // out when either of its features carries a point this frame measured, or is another pyramid
    // level's copy of one (within the mapper's avoid-points radius at the finer level), and of two
    // matches on one corner the finer level's is kept.
    void createNewPoints(const KeyFrame& frame, std::vector<MapPoint>& newPoints, Observations& newMeasurements,
                         bool hasExternalPose);

    InitResult result;
    std::int32_t state = 0;
    std::shared_ptr<MapCollection> mapCollection;
    SpatialKNNMatcher matcher;
    TooN::SE3<float> currentPose;  // the last accepted pose, the next frame's prior
    TooN::SE3<float> firstPose;
    bool domeMode = false;
    bool initializationDone = false;
    std::int32_t failedPoseCount = 0;
    bool successSeen = false;
    Observations measurements;  // the current frame's observations of existing points
    std::string uniqueTargetName;
    TargetState targetState;
    std::array<float, 16> deviceOrientation{};  // row by row; zeros until one arrives

private:
    // The collection's active map; null without a collection or without maps.
    Map* activeMap() const;
    // The first frame's pose without an external one: from the stored orientation (its rotation
    // re-orthonormalised, its distance held between 2 and 4), else the default tilt.
    TooN::SE3<float> orientationPose() const;
    // Poses the frame against the map's points; false, with the bookkeeping of a rejection, when
    // the estimate is not accepted.
    bool estimateFramePose(const KeyFrame& frame);
    // Drops the measurements of points outside either camera's usable area, or not initialised
    // and without a triangulation.
    void checkMeasurements(Map& map, const KeyFrame& frame);
    // The probe (at most 20 new points) and the full evaluation; true when the map is complete.
    bool probe(Map& map, const KeyFrame& frame, std::vector<MapPoint>& newPoints, const Observations& newMeasurements);
    bool evaluate(Map& map, const KeyFrame& frame, std::vector<MapPoint>& newPoints,
                  const Observations& newMeasurements, bool hasExternalPose);
    bool complete(Map& map, std::vector<MapPoint>& newPoints, const Observations& newMeasurements,
                  bool hasExternalPose);
    // Adds the frame, its measurements, the new points and theirs, then adjusts.
    void addAndAdjust(Map& map, const KeyFrame& frame, const std::vector<MapPoint>& newPoints,
                      const Observations& newMeasurements, bool hasExternalPose);
    // Remembers every point's position, then adjusts all keyframes with the points of exactly two
    // observations.
    void adjustPointsSeenTwice(Map& map, bool hasExternalPose);
    // A point seen twice, not bad, under more than `minParallax` degrees between the map's first
    // two keyframes keeps that parallax (and becomes initialised when `initialise`); every point
    // gets its remembered position back, but for those initialised here.
    void gradePoints(Map& map, float minParallax, bool initialise);
    // The baseline between the first keyframe and `frame` over the first keyframe's median depth.
    double baselineRatio(const KeyFrame& frame) const;

    bool orientationStored = false;
    // One adjuster for every estimate and adjustment; its term pool is made once.
    std::unique_ptr<BundleOstrum> estimator_;
    // The pose estimate's tracking points, kept from frame to frame.
    std::vector<std::unique_ptr<TrackingPoint>> trackingPoints_;
    std::vector<TrackingPoint*> estimatePoints_;
    // Positions remembered around an adjustment, in the map's point order.
    std::vector<TooN::Vector<3, float>> rememberedPositions_;
    // One point per corner: the radius within which features of two levels are one corner, a
    // keyframe's features by level and position, and per feature whether a point covers it.
    float cornerRadius_;
    KeyFrameFeatures features_;
    std::vector<int> near_;
    std::vector<bool> coveredInFrame_;
    std::vector<bool> coveredInFirst_;
    std::vector<bool> candidateOnFeature_;
    // The matches the last createNewPoints triangulated, those on a corner that already carries
    // a point included: whether the step only probes the frame depends on it.
    std::size_t triangulatedMatches_ = 0;
    // Whether the interest point of `keyFrame` (indexed in `features_`) has a copy on a finer
    // level: the same corner, which the finer level measures more precisely.
    bool hasFinerCopy(const KeyFrame& keyFrame, std::size_t index);
    // Marks in `covered` (one flag per interest point of `keyFrame`, indexed in `features_`) the
    // feature a measurement was made from and its copies on other levels.
    void cover(const KeyFrame& keyFrame, const Measurement& measurement, std::vector<bool>& covered);
};

}  // namespace keldra
