#pragma once

#include "engine/compute/pool/PoolTask.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/foundation/RandomStream.h"
#include "engine/map/DescriptorWithWorldPos.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapScales.h"
#include "engine/map/Measurement.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/KeyFrameFeatures.h"
#include "engine/mapping/MapInfoCallbackSlot.h"
#include "engine/mapping/MappingTaskType.h"
#include "engine/mapping/TrevaloConfiguration.h"
#include "engine/mapping/s_set.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/serialization/PointXYZ.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <optional>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace keldra {

class InitResult;
class InternalStats;
struct MeasuredPointCloud;
class MapReader;
class MapWriter;
class SDTrackingPoint;
class SDTrackingPointManagerInterface;

// The keyframe mapper of maps tracked from the camera image. A SLAM or object tracker owns one,
// calls it from its per-frame run on the update thread, and the mapper grows and refines the
// tracker's map in the background: keyframe insertion, local bundle adjustment, bad-point
// handling, the sliding-window update and redundant-keyframe removal run as tasks of the
// compute engine's pool at priority 1 (one at a time for all mappers), or inline on the
// requesting thread when the mapper is built synchronous. It keeps a summary of the map
// (CachedMapInfo) for its tracker, plane detection and the statistics.
//
// The map is reached only through its reader and writer guards: a task holds a reader for its
// reading phases and takes the writer around each change. Requests of types 2 to 4 replace the
// queued task of their type, whoever queued it; a keyframe is refused while a task of type 4
// to 6 of any mapper waits or runs. Everything else of the mapper belongs to its task thread,
// except what the tracker's thread reads: the summary's counters (atomics), the summary's
// scales and lists (under their mutexes), `initialized` and `keyFramePointThreshold` (atomics)
// and the callback (under its own mutex, MapInfoCallbackSlot).
class Trevalo {
public:
    using Vector2 = TooN::Vector<2, float>;
    using Vector3 = TooN::Vector<3, float>;
    using Observation = Map::Observation;
    // An earlier observation of a point: the keyframe and its measurement there.
    using KeyFrameMeasurement = std::pair<KeyFrame, Measurement>;

    // A point that new-point creation may make from one interest point of the new keyframe.
    struct MapPointCandidate {
        // Made with the candidate: a new index and new data.
        MapPoint point;
        // The observation in the new keyframe.
        Measurement measurement;
        // One per supporting match in another keyframe.
        std::vector<std::tuple<KeyFrame, Measurement>> otherObservations;
        float response = 0.0f;
        // 0 until the first triangulation, then -1, then the parallax of the one last taken.
        float parallax = 0.0f;
        // The smallest criterion value among the triangulations the criterion accepted.
        float bestCriterion = std::numeric_limits<float>::max();
    };

    // The tracker's map, its tracking-point manager (may be null: no tracking points), whether
    // tasks run inline, and the owner id stamped on every task of this mapper.
    Trevalo(Map& map, SDTrackingPointManagerInterface* trackingPointManager, bool synchronous, long ownerId);
    // Clears the callback (waiting for a call in progress), then removes the owner's queued
    // tasks and waits until none of them runs.
    ~Trevalo();
    Trevalo(const Trevalo&) = delete;
    Trevalo& operator=(const Trevalo&) = delete;

    // False while a task of type 4, 5 or 6 of any owner waits at priority 1 or runs unfinished.
    bool acceptAddKeyframe();
    // "ADD KEYFRAME" (type 6), unless acceptAddKeyframe refuses.
    void requestAddKeyFrame(const KeyFrame& keyFrame);
    // "BUNDLE ADJUST LOCAL" (type 5).
    void requestLocalBundleAdjust(const KeyFrame& keyFrame);
    // "HANDLE BAD POINTS" (type 4), replacing the queued one.
    void requestHandleBadPoints();
    // "UPDATE SLIDING WINDOW" (type 3), replacing the queued one: the newest pose wins.
    void requestUpdateSlidingWindow(const TooN::SE3<float>& cameraPose);
    // "REMOVE REDUNDANT KEYFRAMES" (type 2), replacing the queued one.
    void requestRemoveRedundantKeyframe();

    // The task bodies.
    //
    // Inserts K unless a map keyframe is close to it or it moved too little from the last one,
    // or fewer than ten map points are measured in it: upgrades uninitialised points it sees by
    // triangulation against their widest earlier ray, adds it with its observations, refreshes
    // the observed points' descriptors, marks uninitialised recent points with too little
    // support bad, adds new points when the map needs them, rebuilds the forest and requests
    // local adjustment, bad-point handling (when the map has bad points) and redundant-keyframe
    // removal. Holds the map's writer only while it changes the map.
    void executeAddKeyframe(KeyFrame keyFrame);
    // Adjusts K and its five most covisible keyframes, first with the initialised points, then
    // (poses and initialised points held) the uninitialised ones; before the map is initialised
    // it first re-chooses the fixed keyframes, and afterwards tests whether the map now is; once
    // it is, the window may hold one of its keyframes to keep the scale (`scaleHolderOf`). Ends
    // with bad-point handling when outliers were found, else with a refresh. Nothing when K
    // has left the map.
    void executeLocalBundleAdjust(KeyFrame keyFrame);
    // Removes the points marked bad (when the map's flag is up) from the map and `recentPoints`,
    // rebuilds the forest, and refreshes.
    void executeHandleBadPoints();
    // Hands the pose to the tracking-point manager, which rebuilds its local tracking points
    // when the keyframes closest to it changed; nothing without a manager.
    void executeUpdateSlidingWindow(TooN::SE3<float> cameraPose);
    // Removes, one at a time, the keyframe most of whose points three other keyframes see at the
    // same level (more than 75 %), or any while the map holds more than `maxKeyFrames`; never
    // the anchor, the last or a fixed keyframe.
    void executeRemoveRedundantKeyframe();
    // Adjusts the whole map (after a two-view start); ends as the local adjustment does.
    void executeGlobalBundleAdjust();
    // Holds two keyframes of the window fixed while the map is not initialised: the anchor (when
    // in the window) and the one of smallest mean reprojection error, or the best two. The last
    // keyframe is never chosen, nor one without points.
    void fixTwoKeyframes(const std::vector<KeyFrame>& window);
    // After `fixTwoKeyframes`: when fewer than two keyframes of the window are fixed, holds the
    // window's last one (the adjusted keyframe) fixed too.
    void holdSecondKeyframe(const std::vector<KeyFrame>& window);
    // The keyframe of a full `window` (the adjusted one and all its neighbours) that an
    // initialised map's local adjustment holds as it holds keyframes outside the window, so that
    // it keeps the map's scale: when fewer than two keyframes of the window are fixed and no
    // keyframe outside it measures a point of `windowPoints`, the oldest one neither fixed nor
    // `adjusted`; otherwise none. `windowKeyFrames` lists the window.
    const KeyFrame* scaleHolderOf(const Map& content, const KeyFrame& adjusted) const;

    // Starts the map from an initialiser's result: two-view (kind 0), generic (5, on the map the
    // initialiser filled) or on a plane (instant 1, extended 2); all but the generic start first
    // reset the map and stop this mapper's tasks.
    void initActiveMap(InitResult& result);
    // One keyframe's features put on the world plane z = 0 (instant) or z = 1 (extended), as
    // uninitialised points.
    void initInstantOrExtended(InitResult& result);
    // The triangulated trails of two keyframes, scaled to a unit median depth of the second,
    // adjusted, and turned so that the dominant plane is z = 0 (unless the result asks for the
    // initialiser's scale and frame).
    void initWithViewPair(InitResult& result);
    // Adopts the keyframes and points the generic initialiser put into the map.
    void initGeneric(InitResult& result);
    // The pose that moves the map's dominant plane (found by 300 random draws of three points)
    // onto z = 0, its inliers' mean to the origin, its normal (pointing to negative z before)
    // onto the z axis. The identity for fewer than three distinct points or collinear ones.
    TooN::SE3<float> findDominantPlane(MapReader& reader);

    // Marks the map not good, aborts a running adjustment, stops the owner's tasks, empties the
    // map and its forest, marks it good again and refreshes the summary.
    void resetAndStopMapping();
    // Recomputes the summary from the map (and each keyframe's scene-depth median), stores the
    // scales as the map's, then hands the summary to the callback.
    void refreshMapInfo();
    // For a tracker that starts on a loaded map: the summary's scales and counters from the map,
    // and the mapper initialised; the point lists stay as they are.
    void initMapInfo();
    // Copies the summary into `destination`: the scales, the point lists (not when it is the
    // mapper's own summary) and the counters; not the pending keyframes nor the owner id.
    void getMapInfo(CachedMapInfo& destination);
    MapScales getMapScales();
    // Replaces the contents of `destination` by the summary's point positions.
    void getPointCloud(std::vector<PointXYZ>& destination);
    // Replaces the contents of `destination` by the summary's points with their measurements.
    void getMeasuredPointCloud(MeasuredPointCloud& destination);
    // Holds every map point fixed and lowers the point threshold of keyframe insertion to 35.
    void fixMapPoints();
    // Writes the map's size into the last 3-D target record of the last frame entry (when the
    // caller appended one) and the mapper's status line into the statistics' localizer text.
    void updateInternalStats(InternalStats& stats);
    // True when K may be inserted: no map keyframe sees from nearly where K is in nearly its
    // direction (within a sixth of K's field of view once the map is initialised, a third before,
    // for keyframes within 0.07 median depths), and K lies at least 0.01 median depths from the
    // map's last keyframe. False for a map without keyframes.
    bool checkForCloseKeyFrame(const KeyFrame& K);

    // Two-view triangulation (TwoViewTriangulation): T maps camera 1's frame into camera 2's,
    // u1 and u2 are normalised observations; on success X is the point in camera 1's frame.
    bool triangulatePoint(const TooN::SE3<float>& T, const Vector2& u1, const Vector2& u2, Vector3& X) const;
    // Whether a point X triangulated in K's camera frame from K and Q, measured at pixel m in K,
    // is accepted: a copy shifted towards the middle of the baseline must still reproject into
    // K within the threshold (`value` receives that squared error on every return), and the
    // information of Q's pose and the point, under the priors of the point's kind, must have
    // full rank.
    bool jacobianCriterion(const KeyFrame& K, const KeyFrame& Q, Vector3 X, Vector2 m, bool rotationPoint,
                           float& value) const;
    // Whether two handles name one keyframe.
    static bool isSameKeyFrame(const KeyFrame& a, const KeyFrame& b) { return a.getSharedData() == b.getSharedData(); }
    // Row `row` of the keyframe's descriptor layer into `out`; false when the layer has no such
    // row.
    static bool descriptorRow(const KeyFrame& keyFrame, int row, std::vector<unsigned char>& out);
    // |centre of K seen from Q| over Q's scene-depth median, in single precision.
    static float baselineRatio(const KeyFrame& K, const KeyFrame& Q);
    // A point seen over a short baseline, or, once the map is initialised, with a parallax below
    // `parallaxLimit` degrees, is a rotation point: the criterion treats it more loosely.
    bool isRotationPoint(float baselineRatio, float parallax, double parallaxLimit) const;

    // At most max(n, 1) keyframes of the map, best placed to see what K sees first (the map's
    // ranking by viewing direction and distance), leaving out K and `excluded`.
    std::vector<KeyFrame> findCloseKeyframes(const KeyFrame& K, int n, const std::vector<KeyFrame>& excluded);
    // Measures the existing map points in K: fills `observations` with (K, point, measurement)
    // and, entry for entry, `bestParallax` with the earlier observation of the point whose ray
    // makes the largest angle with K's (K and an empty measurement when there is none); returns
    // their count. `measuredFeatures` becomes one flag per interest point of K, set for those a
    // point was measured on. Two points found on one feature, or on features of two levels
    // within `avoidPointsRadius` pixels of the finer one (one corner), are one point made twice:
    // the one with more measurements (of equal counts the one made from the coarser level, then
    // the earlier made) takes over the other's
    // measurements in keyframes it is not seen in yet and the first one's observation in K, and
    // the other is marked bad for bad-point handling. When the kept point's position does not
    // reproject onto a sighting it would take over, both stay: on one feature the feature is left
    // to the first found, in map order; on two levels each keeps its own. Recomputes the
    // measured points' `maxParallax` and takes them out of `recentPoints`.
    int findMeasurements(const KeyFrame& K, std::vector<Observation>& observations,
                         std::vector<bool>& measuredFeatures, std::vector<KeyFrameMeasurement>& bestParallax);
    // Makes new points from K's features matched with up to ten covisible and ten close
    // keyframes: `newPoints` and their observations in K and the neighbours. The points join
    // `recentPoints`, not the map. A feature that already carries a point (flagged in
    // `measuredFeatures` for K, measured in the map for a neighbour) makes none, nor does a
    // feature of another pyramid level within `avoidPointsRadius` pixels of the finer level of
    // one (the same corner found again), and a neighbour's feature serves one new point at most
    // (the nearest match's), so no two points share a feature. Of two candidates within that
    // radius of each other in K (root pixels on one level, pixels of the finer level across
    // levels) only one is made.
    void createNewPoints(const KeyFrame& K, const std::vector<bool>& measuredFeatures, std::vector<MapPoint>& newPoints,
                         std::vector<Observation>& newObservations);

    // Replaces the callback that every refresh calls with the mapper's own summary. Replacing
    // waits for a call in progress; the callback runs under that same mutex, so it must not
    // replace itself.
    void setMapInfoCallback(std::function<void(CachedMapInfo&)> callback);

    int maxKeyFrames = 999;
    bool synchronous;
    Map& map;
    SDTrackingPointManagerInterface* trackingPointManager;
    CachedMapInfo mapInfo;
    std::mutex mapScalesMutex;
    std::mutex pointCloudMutex;
    BundleOstrum bundleAdjuster;
    float avoidPointsRadius;
    KeyFrame lastKeyFrame;
    KeyFrame firstKeyFrame;
    s_set<MapPoint> recentPoints;
    // A keyframe agrees with a point's place on the start plane when it sees the point within this
    // many squared pixels of the measurement's level: the detector's corners sit on whole pixels
    // of their level, and a keyframe is posed from these very points.
    static constexpr double kPlaneAgreement = 4.0;
    // A keyframe that sees an uninitialised point on the start plane off its place, but gives it
    // no triangulation the criterion accepts, contradicts the plane only beyond this many squared
    // pixels of the measurement's level; between kPlaneAgreement and this it decides nothing.
    static constexpr double kPlaneContradiction = 16.0;
    // Rays fix a point's depth when one pixel of its measurement's level moves the point along
    // them by at most this share of its distance: a point whose two or fewer rays part less than
    // that is a guess of centimetres to decimetres (the detector's corners sit on whole pixels
    // of their level).
    static constexpr float kMaxDepthSpread = 0.04f;
    // Whether rays that part by `parallax` degrees fix the depth of a point measured at `level`
    // of the keyframe (kMaxDepthSpread).
    static bool raysFixDepth(const KeyFrame& keyFrame, int level, float parallax);
    // Whether a point, not bad and off the start plane, that fewer than three keyframes measure,
    // neither K nor `before` (the keyframe inserted before K) among them, has rays that leave its
    // depth open (raysFixDepth, at the finest level it is measured on): two keyframes in a row
    // did not find it, so no new ray is likely to fix it.
    bool depthLeftOpen(const Map& content, const KeyFrame& K, const KeyFrame& before, const MapPoint& point) const;
    // A point goes on the start plane only where it meets it between these depths.
    static constexpr float kMinPlaneDepth = 0.0001f;
    static constexpr float kMaxPlaneDepth = 15.0f;
    // Rays that part by this many degrees or more fix a point's depth: a point on the start
    // plane that a keyframe seeing it from that far apart still agrees with is confirmed there.
    static constexpr float kMinConfirmingParallax = 3.0f;
    // Points a start on a plane placed where their first ray meets it, as long as every keyframe
    // that measures them agrees (reprojects them within kPlaneAgreement pixels of its level):
    // that depth is exact for what lies on the plane, while a triangulation over the short
    // baselines of the first keyframes misses by centimetres. Local adjustments hold them where
    // they are (their measurements still pose the keyframes); insertion initialises them without
    // moving them. A keyframe that disagrees releases the point to its accepted triangulation;
    // without one, a keyframe that contradicts (kPlaneContradiction) releases it to where its rays
    // meet, uninitialised until a later keyframe gives it a triangulation the criterion accepts.
    s_set<MapPoint> planePoints;
    // The plane the map was started on: the start plane of a start on a plane, the dominant
    // plane a two-view or generic start found; points X on it have normal . X = offset. New
    // points whose rays all meet on it are put there too and join `planePoints`.
    struct StartPlane {
        Vector3 normal;
        float offset = 0.0f;
    };
    std::optional<StartPlane> startPlane;
    std::atomic<bool> initialized{false};
    std::atomic<int> keyFramePointThreshold{50};
    MapInfoCallbackSlot mapInfoCallback;
    TrevaloConfiguration configuration;
    long ownerId;
    // The mapper's random draws (the start's plane fit, the point forest's trees) come from its
    // own stream, seeded from its owner's when it was made: bound to the thread of each task and
    // of the map start, which never run at the same time.
    RandomStream random;

    // Serves the measurement search and new-point creation of every mapper; it keeps no state.
    static const SpatialKNNMatcher _matcher;

private:
    // The bundle adjuster's resting state: the initialised loss settings, no hold switches.
    void useInitializedAdjusterSettings();
    // The bundle adjuster's loss settings (the outlier threshold is squared) and hold switches.
    void useAdjusterSettings(int lossFunction, double lossSigma, double outlierThreshold, bool holdInitializedPoints,
                             bool holdPoses);
    // Rebuilds the map's forest over all its points, under the caller's writer.
    void rebuildForest(const MapWriter& writer) const;
    // What every start writes into the map: the result's thumbnail, the format version and the
    // unified coordinate system.
    static void stampStart(const MapWriter& writer, const InitResult& result);

    // Runs `work` as a task of `type` (removing the queued tasks of that type first for types
    // 2 to 4).
    template <typename Work>
    void submit(MappingTaskType type, Work&& work);

    // The sliding-window update is asked for every tracked frame, so it runs through kept task
    // records and a request makes none. Two of them, so that a request made while one runs
    // (the worker holds it until its run is over) takes the other; each carries the pose of its
    // own request, written only while no other thread holds the record.
    struct SlidingWindowRequest {
        PoolTask task;
        TooN::SE3<float> cameraPose;
    };
    std::array<SlidingWindowRequest, 2> slidingWindowRequests;
    // Keyframe insertions are asked for as often by a moving camera: kept records too, each
    // holding its keyframe from the request until its run starts (so the tracker's frame is its
    // own again once the mapper is done with it).
    struct KeyFrameRequest {
        PoolTask task;
        std::optional<KeyFrame> keyFrame;
    };
    std::array<KeyFrameRequest, 2> keyFrameRequests;

    // The widest earlier ray of a point measured in K into `entry`, and its parallax with K's
    // ray into `foundParallax`, to become the point's `maxParallax` when the search commits.
    void widestEarlierRay(const Map& content, const KeyFrame& K, const MapPoint& point, KeyFrameMeasurement& entry);
    // Merges `found` and the point of `observed` (whose widest earlier ray is `widest`), both
    // found on one feature of K, into one (findMeasurements): `observed` and `widest` then belong
    // to the kept point. False, with nothing changed, when they disagree.
    bool mergeFoundTwice(const MapWriter& writer, const KeyFrame& K, Observation& observed, const MapPoint& found,
                         KeyFrameMeasurement& widest);
    // Whether `world` projects into the keyframe within the new points' reprojection threshold
    // (pixels of the measurement's level) of the measurement, or within `threshold` squared
    // pixels of that level when given.
    bool reprojectsOnto(const KeyFrame& keyFrame, const Vector3& world, const Measurement& measurement,
                        double threshold = -1.0) const;
    // Where K's ray through `measurement` meets the start plane, into `position`; false without
    // a start plane or when the ray meets it outside the plane depths.
    bool meetsStartPlane(const KeyFrame& K, const Measurement& measurement, Vector3& position) const;
    // Puts the points that `anchor` measures on the start plane where its rays meet it, when all
    // their keyframes agree, and holds them there (`planePoints`).
    void holdPointsOnStartPlane(const KeyFrame& anchor);
    // Whether the new point `candidate` of K is a missed point made again (one whose position
    // explains its sightings in K and the neighbours): its sightings then go to that point,
    // into `newObservations`, and it is not made.
    bool joinMissedPoint(const KeyFrame& K, const MapPointCandidate& candidate,
                         std::vector<Observation>& newObservations);
    // Flags in `measuredInNeighbour` the interest points of Q that a map point is measured on,
    // and their other-level twins.
    void markMeasuredFeatures(const Map& content, const KeyFrame& Q);

    // Gives each observed point the most central of the descriptors of its measurements (a
    // point's consecutive observations refresh it once), under a map writer.
    void refreshDescriptors(const std::vector<Observation>& observations);

    // Working lists of the task thread, kept from call to call.
    std::vector<std::shared_ptr<SDTrackingPoint>> searchedPoints;
    // The tracking points of the measurement search, made again in place by every search, and
    // the record their measurement descriptors are copied through.
    std::vector<std::shared_ptr<SDTrackingPoint>> searchStock;
    DescriptorWithWorldPos seenDescriptor;
    // Descriptor storage of the measurements insertion's lists held, for the next lists.
    std::vector<std::vector<unsigned char>> spareDescriptors;
    // An empty descriptor, with the storage of one the lists let go when there is one.
    std::vector<unsigned char> takeSpareDescriptor();
    std::vector<KeyFrame> neighbours;
    std::vector<Match> neighbourMatches;
    std::map<int, MapPointCandidate> candidates;
    std::vector<int> crowdedCandidates;
    KeyFrameFeatures features;
    std::vector<bool> measuredInNeighbour;
    // K's features that carry a point or are another level's twin of one.
    std::vector<bool> explainedInK;
    // The points the measurement search projected into K and did not find there, with where
    // they project in K.
    std::vector<std::pair<MapPoint, Vector2>> missedPoints;
    // Per interest point of K, the observation of the point measured on it (-1: none).
    std::vector<int> observationOnFeature;
    // Features of other levels near one (KeyFrameFeatures::otherLevelsNear).
    std::vector<int> nearFeatures;
    // A merge's links to drop and measurements to move.
    std::vector<Map::Link> mergedLinks;
    std::vector<Observation> movedObservations;
    std::vector<int> nearestMatchOfFeature;
    std::vector<MapPoint> badPoints;
    std::vector<std::vector<unsigned char>> pointDescriptors;
    std::vector<int> distanceTable;
    // Local adjustment's window: its keyframes in covisibility order, as a set, and its points.
    std::vector<KeyFrame> window;
    s_set<KeyFrame> windowKeyFrames;
    s_set<MapPoint> windowPoints;
    // The descriptors a refresh chose, to be copied in under the writer.
    std::vector<std::pair<MapPoint, std::vector<unsigned char>>> refreshedDescriptors;
    // The point forest is built aside under a reader, over a copy of the point list, and swapped
    // in under the writer; the map's previous forest is kept here as the next build's storage.
    RandomForest spareForest{8, Map::kMapperTrees, 1000};
    std::vector<MapPoint> forestPoints;
    std::vector<std::vector<unsigned>> forestImages;
    // Rebuilds the map's forest over all its points as rebuildForest does, holding the writer
    // only to hand the new forest over.
    void rebuildForestAside();
    // Under the writer: the forest built aside over `forestPoints` becomes the map's when the
    // map's point list is that list; otherwise the map's forest is rebuilt here.
    void handOverForest(const MapWriter& writer);
    // Empties keyframe insertion's lists (keeping their storage), so that they hold no point a
    // later removal would leave alive.
    void releaseInsertionLists();
    // The world position of the point of `observation` (an entry of `observations`, measured in
    // K) triangulated against its widest earlier ray (the same entry of `bestParallax`), when the
    // baseline, the radius limits, the triangulation and (when `judged`) the Jacobian criterion
    // all pass.
    bool triangulateFromWidestRay(const KeyFrame& K, std::size_t observation, Vector3& world,
                                  bool judged = true) const;

    // Keyframe insertion's lists: the measurements of existing points in the new keyframe, their
    // widest earlier rays, the new points and their observations; the recent points to forget.
    std::vector<Observation> observations;
    // The points insertion initialises, with their new positions, applied under the writer; the
    // start plane's points it releases before a triangulation of theirs is accepted, with where
    // their rays meet; and those whose rays meet nowhere.
    std::vector<std::pair<MapPoint, Vector3>> upgradedPoints;
    std::vector<std::pair<MapPoint, Vector3>> releasedPoints;
    std::vector<MapPoint> offPlanePoints;
    std::vector<bool> measuredFeatures;
    std::vector<KeyFrameMeasurement> bestParallax;
    // The measurement search's new `maxParallax` of each point it found, in the order found.
    std::vector<std::pair<MapPoint, float>> foundParallax;
    std::vector<MapPoint> newPoints;
    std::vector<Observation> newObservations;
    // The new points put on the start plane, which join `planePoints` when they are added.
    std::vector<MapPoint> newPlanePoints;
    std::vector<MapPoint> forgottenPoints;
};

}  // namespace keldra
