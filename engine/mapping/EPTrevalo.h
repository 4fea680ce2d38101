#pragma once

#include "engine/estimation/BundleOstrum.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Match.h"
#include "engine/foundation/RandomStream.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/Measurement.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/MapInfoCallbackSlot.h"
#include "engine/mapping/OccupiedPixels.h"
#include "engine/mapping/s_set.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/serialization/PointXYZ.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace keldra {

class InitResult;
class InternalStats;
struct MeasuredPointCloud;
class MapReader;
class SDTrackingPointManagerInterface;

// The keyframe mapper of maps whose keyframe poses come from outside the engine: a platform
// tracker supplies one pose per camera, and the external-pose tracker hands the mapper one
// keyframe set per processed frame (one keyframe per camera, its camera-from-world pose already
// the external one). The mapper never estimates a pose. It measures existing points in the new
// keyframes, triangulates new points by epipolar search against the other current keyframes and
// against neighbouring ones, refines the positions of the points it touched with every pose
// held, and moves each point that has converged out of the map into `initializedPoints`, which
// is what it reports as its point cloud. The map therefore holds only the points still being
// refined; keyframes that are matching partners but hold no observation yet wait in
// `pendingKeyFrames`.
//
// All insertion work runs as one task, "ADD KEYFRAME" of type 2, on the compute engine's
// priority-1 worker (inline on the caller's thread for a synchronous mapper); a keyframe set is
// refused while a task of type 2 of any owner waits or runs unfinished there, so at most one
// insertion is active. The map is reached only through its reader and writer guards. The lists
// of the mapper (pending keyframes, run points, initialised points) belong to the task's thread,
// and to the start and reset operations, which the tracker calls while no insertion runs; the
// tracker's thread reads the summary's counters (atomics), its scales and lists (under their
// mutexes) and replaces the callback (under its own mutex). Every threshold is a fixed constant.
class EPTrevalo {
public:
    using Vector2 = TooN::Vector<2, float>;
    using Vector3 = TooN::Vector<3, float>;
    using Matrix3 = TooN::Matrix<3, 3, float>;
    using Observation = Map::Observation;
    using Link = Map::Link;

    // The type of the mapper's one pool task, "ADD KEYFRAME".
    static constexpr std::int32_t kAddKeyframeTaskType = 2;

    // A point that converged and left the map.
    struct MapPointInitialized {
        PointXYZ position;
        float maxParallax = 15.0f;
        // The smaller of 10 and the number of map keyframes when it converged.
        int measurementCount = 0;
    };

    // One new point while a source keyframe is searched: the point (made with the first
    // accepted match, which gives its position, descriptor and orientation), its observation in
    // the source keyframe, and one observation per further accepted match, in the order found.
    struct MapPointCandidate {
        MapPoint point;
        Measurement measurement;
        std::vector<std::pair<KeyFrame, Measurement>> furtherMeasurements;
    };

    // The window of feature-angle differences (degrees, in [0, 360)) that agree with the
    // in-plane rotation between two cameras: 30 degrees either side of their roll difference,
    // wrapping past 360.
    struct OrientationWindow {
        float lower = 0.0f;
        float upper = 0.0f;
        // Between cameras of rolls `rollA` and `rollB`, around rollA - rollB.
        static OrientationWindow between(float rollA, float rollB);
        // Whether a difference (as angleDifference gives it) lies in [lower, upper), or, for a
        // window that wraps, in [lower, 360) or [0, upper).
        bool contains(float difference) const;
    };
    // a - b in double precision, rounded to float, plus 360 when negative.
    static float angleDifference(double a, double b);
    // The keyframe's roll (heading) in degrees: atan2(R01, R00) of its camera-from-world
    // rotation, in [0, 360); 0 when R00 and R01 are both (nearly) 0.
    static float rollDegrees(const KeyFrame& keyFrame);

    // The tracker's map, its tracking-point manager (kept, not used), whether the task runs
    // inline, and the owner id stamped on the task.
    EPTrevalo(Map& map, SDTrackingPointManagerInterface* trackingPointManager, bool synchronous, long ownerId);
    // Clears the callback (waiting for a call in progress), then removes the owner's queued
    // tasks and waits until none of them runs.
    ~EPTrevalo();
    EPTrevalo(const EPTrevalo&) = delete;
    EPTrevalo& operator=(const EPTrevalo&) = delete;

    // False while a task of type 2 of any owner waits at priority 1 or runs there unfinished.
    bool acceptAddKeyframe();
    // "ADD KEYFRAME" on a copy of the set (one keyframe per camera), unless acceptAddKeyframe
    // refuses: then the set is dropped.
    void requestAddKeyFrame(std::vector<KeyFrame>& keyFrames);
    // The insertion task: nothing while `useExternalPose` is false or for an empty set.
    // Otherwise each keyframe gets its sharpness and camera index; existing points are measured
    // in the set (a point found nowhere is marked bad), the keyframes that received
    // measurements enter the map and the others may join the pending list; new points are made
    // between the current keyframes and against neighbours; the points of the run are adjusted,
    // the converged ones leave the map for `initializedPoints`; unconfirmed points and old
    // empty keyframes go; the summary is refreshed.
    void executeAddKeyframe(std::vector<KeyFrame> keyFrames);

    // Starts the map: a generic initialiser's map (kind 5) is adopted; any other kind resets the
    // map and seeds the pending list from the result's keyframes.
    void initActiveMap(InitResult& result);
    // The result's first keyframe, and its second when it has feature points, join the pending
    // list (each only when it has an external pose, which becomes its pose); then a refresh.
    void initInstantOrExtended(InitResult& result);
    // Keeps the map the generic initialiser filled: drops the keyframes' images, releases every
    // hold, stamps the map (thumbnail, version 80, unified coordinates), marks it good, updates
    // its scale, refreshes and rebuilds the point forest.
    void initGeneric(InitResult& result);
    // Marks the map not good, aborts a running adjustment, stops the owner's tasks, empties the
    // map and its forest, marks it good again and refreshes. The mapper's own lists stay, so
    // the point cloud still lists the initialised points.
    void resetAndStopMapping();
    // Recomputes the summary: each keyframe's scene-depth median (the middle of its point
    // depths), the mean of them over all keyframes, the map's scales without outliers (also
    // stored as the map's scale), the pending keyframes and the initialised points; hands it to
    // the callback when the point count moved by 2 or more since the last call.
    void refreshMapInfo();
    // Copies the summary into `destination`: the scales, the point lists (not when it is the
    // mapper's own summary) and the counters; not the pending keyframes nor the owner id.
    void getMapInfo(CachedMapInfo& destination);
    // Replaces the contents of `destination` by the summary's point positions.
    void getPointCloud(std::vector<PointXYZ>& destination);
    // Replaces the contents of `destination` by the summary's points with their measurements.
    void getMeasuredPointCloud(MeasuredPointCloud& destination);
    void setUseExternalPose();
    // Writes the map's size into the last 3-D target record of the last frame entry (when the
    // caller appended one) and "pts: P kfs: K | Tasks: T mean depth: D" into the statistics'
    // localizer text.
    void updateInternalStats(InternalStats& stats);
    // Replaces the callback that refreshes call with the mapper's own summary. Replacing waits
    // for a call in progress; the callback must not replace itself.
    void setMapInfoCallback(std::function<void(CachedMapInfo&)> callback);

    // Adjusts the positions of the run's points with every pose held (Cauchy loss, sigma 5),
    // removes their observations that reproject outside the image or more than sqrt(5) pixels
    // off, and marks as initialised the points with four or more observations and two pairs of
    // rays of enough parallax; a point left with one observation or none is marked bad.
    void localBundleAdjustment();
    // Deletes the map's bad points (when its bad-point flag is up) and rebuilds the forest.
    void handleBadPoints();
    // Drops the points with fewer than two observations or more than 100 search attempts
    // without converging, then the keyframes past the newest 30 per camera that hold no
    // observation.
    void removeUntrackedPointsAndKeyframes(int cameraCount);

    // F with x_A^T F x_B = 0 for homogeneous pixels x_A of A and x_B of B: F x_B is x_B's
    // epipolar line in A, F^T x_A x_A's in B.
    Matrix3 calcFundamental(const KeyFrame& a, const KeyFrame& b) const;
    // The crossings of the line a x + b y + c = 0 with the border of a width x height image
    // that lie strictly inside an edge, in the order left, right, top, bottom, when there are
    // exactly two of them; otherwise `points` is left empty.
    void getEpipolarBorderPoints(std::vector<Vector2>& points, Vector3 line, float width, float height) const;
    // Two-view triangulation (TwoViewTriangulation): T maps camera 1's frame into camera 2's,
    // u1 and u2 are normalised observations; X is the point in camera 1's frame, and the result
    // says whether it lies at least 0.001 in front of both cameras.
    bool triangulatePoint(const TooN::SE3<float>& T, const Vector2& u1, const Vector2& u2, Vector3& X) const;

    // Whether b sees enough of a's image at depths below `maxDepth` and with a parallax below
    // (`smallParallax`) or above `angleDegrees`: samples along the epipolar lines in b of four
    // probes of a's image, weighted by the lines' lengths, must score more than `fraction` of
    // a's image diagonal. False for a keyframe with itself.
    bool goodFrameForMatching(const KeyFrame& a, const KeyFrame& b, float maxDepth, float angleDegrees, float fraction,
                              bool smallParallax) const;
    // The sharpest map keyframes (at most max(n, 1)) of camera `cameraIndex` (-1: any) that k
    // can triangulate against (goodFrameForMatching(k, m, 10, 3, 0.5, false)), leaving out
    // `exclude`; of equally sharp ones the first in map order.
    std::vector<KeyFrame> findCloseKeyframes(const KeyFrame& k, int n, int cameraIndex,
                                             const std::vector<KeyFrame>& exclude);
    // The same into `close`, which is replaced.
    void findCloseKeyframes(const KeyFrame& k, int n, int cameraIndex, const std::vector<KeyFrame>& exclude,
                            std::vector<KeyFrame>& close);

    // Searches every good map point in each keyframe of the set near the epipolar line of its
    // first observation, among level-0 features whose orientation fits: a measurement when all
    // its descriptors agree on one feature, it lies 0.05 or more in front, every ray agrees
    // within 25 degrees and triangulates, and (with more than 10 candidates in the keyframe) its
    // residual passes the median test. Raises every searched point's `sourceLevel` once per
    // keyframe, appends each measured point to `runPoints` and marks the points found nowhere
    // bad. `found` is replaced.
    void findMeasurements(const std::vector<KeyFrame>& keyFrames, std::vector<Observation>& found);

    // New points of an insertion: between the current keyframes, then against neighbours; a
    // branch with fewer than 6 points is dropped. The points join the map and `runPoints`, then
    // further measurements of them are searched. When neither branch nor `existing` (the
    // measurements of existing points) brought anything, untracked points and old keyframes go.
    void createNewPoints(const std::vector<KeyFrame>& current, const std::vector<Observation>& existing);
    // New points from each ordered pair of current keyframes, away from what the map already
    // shows; `points` and `measurements` are replaced.
    void createNewPointsForCurrentKeyframes(const std::vector<KeyFrame>& current, std::vector<MapPoint>& points,
                                            std::vector<Observation>& measurements);
    // New points from each current keyframe against its neighbours: recent and close map
    // keyframes and pending keyframes, matched within the orientation window of the two
    // cameras; `points` and `measurements` are replaced.
    void createNewPointsForNeighbouringKeyframes(const std::vector<KeyFrame>& current, std::vector<MapPoint>& points,
                                                 std::vector<Observation>& measurements);
    // Further measurements of the new points in the neighbours of each current keyframe: one
    // feature all of a point's descriptors agree on, on the epipolar line of its first
    // observation and consistent with every observation. A point tried and failed somewhere
    // and measured nowhere is marked bad. Returns the number of measurements added.
    int findMeasurementsForNewPoints(const std::vector<KeyFrame>& current, const std::vector<MapPoint>& points);

    // How a current keyframe's neighbours are chosen: up to `recentCount` of the newest map
    // keyframes that pass the overlap test at `recentFraction`, up to `closeCount` close ones of
    // its camera, the first `orderedCount` pending keyframes that pass at 0.5 (nearest first by
    // camera distance with `byDistance`, else sharpest first), then up to `pendingCount` newest
    // pending keyframes that pass at `pendingFraction`.
    struct NeighbourChoice {
        int recentCount;
        float recentFraction;
        int closeCount;
        int orderedCount;
        bool byDistance;
        int pendingCount;
        float pendingFraction;
    };
    // Neighbours of new points against neighbours, and of the measurements of new points.
    static const NeighbourChoice kNewPointNeighbours;
    static const NeighbourChoice kMeasurementNeighbours;
    // Chooses the neighbours of current keyframe `index`, kept in identity order until the next
    // choice; false when there is nothing to look at (no pending keyframe and an empty map).
    bool chooseNeighbours(const std::vector<KeyFrame>& current, std::size_t index, const NeighbourChoice& choice);
    const std::vector<KeyFrame>& neighbours() const { return neighbourSet; }

    bool synchronous;
    Map& map;
    SDTrackingPointManagerInterface* trackingPointManager;
    CachedMapInfo mapInfo;
    std::mutex mapScalesMutex;
    std::mutex pointCloudMutex;
    BundleOstrum bundleAdjuster;
    std::vector<KeyFrame> pendingKeyFrames;
    std::vector<MapPoint> runPoints;
    std::vector<MapPointInitialized> initializedPoints;
    std::atomic<bool> useExternalPose{false};
    MapInfoCallbackSlot mapInfoCallback;
    long ownerId;
    // The point forest's trees come from the mapper's own stream, seeded from its owner's when
    // it was made: bound to the thread of the insertion task and of the map start.
    RandomStream random;
    int lastNotifiedPointCount = 0;

    // Serves the measurement searches and the pair search of every mapper; it keeps no state.
    static const SpatialKNNMatcher _matcher;

private:
    using CandidateSets = SpatialKNNMatcher::CandidateSets;

    // Descriptor matches are kept below this Hamming distance and ratio to the second nearest.
    static constexpr float kMatchDistance = 60.0f;
    static constexpr float kMatchRatio = 0.8f;
    // Matches lie at most this many pixels from their epipolar lines.
    static constexpr float kEpipolarDistance = 5.0f;
    // The rays of two observations of a point differ by at most this many degrees; rays whose
    // cosine reaches 1 count as this angle.
    static constexpr float kMaxRayAngle = 25.0f;
    static constexpr float kParallelRays = 0.0001f;
    // The response of a new point made from two cameras.
    static constexpr float kOtherCamerasResponse = -1.0f;
    using KeyedKeyFrames = std::vector<std::pair<KeyFrame, float>>;


    // Whether two handles name one keyframe (share its data).
    static bool sameKeyFrame(const KeyFrame& a, const KeyFrame& b) { return a.getSharedData() == b.getSharedData(); }
    // The keyframe's sharpness (the variance of its level-0 Laplacian) and camera index.
    static void stampKeyFrame(const KeyFrame& keyFrame, int cameraIndex);
    // Appends the keyframe to the pending list unless a pending keyframe already shows its scene
    // from nearly the same viewpoint; the oldest entry goes when the list passes 50.
    void updatePendingKeyFrames(const KeyFrame& keyFrame);
    // Adds to the map the keyframes of `measurements` that hold no observation there and that it
    // does not list (in identity order, each leaving the pending list), then `points` and
    // `measurements`.
    void commit(const std::vector<MapPoint>& points, const std::vector<Observation>& measurements);
    // The measurement of feature `index` of the keyframe: its level, pixel, descriptor row and
    // angle.
    static void measureFeature(const KeyFrame& keyFrame, int index, Measurement& measurement);
    // Whether pixel x lies at most 5 pixels from the line (a, b, c); never for a line whose
    // (a, b) is zero.
    static bool nearEpipolarLine(const Vector3& line, const Vector2& x);
    // Inserts (keyFrame, key) into `set`, ordered by ascending key (descending with
    // `descending`), unless an entry with an equal key is there; a key that is not finite has
    // no place in the order and is left out.
    static void insertByKey(KeyedKeyFrames& set, const KeyFrame& keyFrame, float key, bool descending);

    // Fills `occupied` with the pixels of the keyframe's image where a good map point or an
    // initialised point shows. The caller holds a reader.
    void occupancy(const KeyFrame& keyFrame, const MapReader& reader, OccupiedPixels& occupied) const;
    // Adds where the keyframe sees the good points of the list, or the position.
    static void addOccupied(const KeyFrame& keyFrame, const std::vector<MapPoint>& points, OccupiedPixels& occupied);
    static void addOccupied(const KeyFrame& keyFrame, const Vector3& position, OccupiedPixels& occupied);
    // The level-0 features of the keyframe, ascending, 15 pixels or more from every occupied
    // pixel.
    static void candidateFeatures(const KeyFrame& keyFrame, OccupiedPixels& occupied, std::vector<int>& candidates);
    // Readies the candidate points for a new source keyframe.
    void startSource(const KeyFrame& source);
    // Matches the source candidates (each against its allowed target features) and adds the
    // matches that pass the epipolar, parallax, triangulation and reprojection tests to the
    // candidate points, new ones with `response`; counts them per target.
    void searchPair(const KeyFrame& source, const KeyFrame& target, const std::vector<int>& sources,
                    const CandidateSets& allowed, float response);
    // Appends the candidate points of `source` (ascending source feature) with their source
    // measurement and their further measurements up to the first target with fewer than 5
    // accepted matches; empties the candidates and pair counts.
    void emitCandidates(const KeyFrame& source, std::vector<MapPoint>& points, std::vector<Observation>& measurements);
    int& pairCountOf(const KeyFrame& target);

    // Inserts the keyframe into `neighbourSet` (ordered by identity) unless it holds it; true
    // when inserted.
    bool insertNeighbour(const KeyFrame& keyFrame);
    bool isNeighbour(const KeyFrame& keyFrame) const;

    // Fills the query layer with one row per observation whose descriptor is `width` bytes
    // long, in observation order, and `queryRows` with their numbers; returns the row count.
    int buildQueryLayer(const Map::Observations::Observers& observers, int width);
    // Matches the query rows, each against `allowedFeatures`, into the keyframe's descriptors;
    // the feature all matches name, -1 when they name none or disagree.
    int agreedFeature(const KeyFrame& keyFrame, int rows);

    // Lists every observation of the point in `removals` and marks it bad. The caller holds a
    // writer.
    void dropPoint(const Map& content, const MapPoint& point);
    // Removes the listed observations under a writer, counts the update and empties the list.
    void removeDroppedObservations();

    // The adjustment's point set; its nodes are kept and reused from run to run.
    void fillAdjustedPoints();

    // Working lists of the task thread, kept from call to call so that they stop allocating.
    s_set<MapPoint> adjustedPoints;
    std::vector<s_set<MapPoint>::node_type> spareNodes;
    std::vector<Link> removals;
    std::vector<MapPoint> badPoints;
    std::vector<KeyFrame> oldKeyFrames;
    std::vector<KeyFrame> keyFramesToAdd;
    std::vector<Observation> foundMeasurements;
    std::vector<MapPoint> currentPoints;
    std::vector<Observation> currentMeasurements;
    std::vector<MapPoint> neighbourPoints;
    std::vector<Observation> neighbourMeasurements;
    std::vector<MapPoint> collectedPoints;

    // The pair search.
    std::vector<OccupiedPixels> currentOccupancy;
    OccupiedPixels neighbourOccupancy;
    std::vector<int> sourceCandidates;
    std::vector<int> targetCandidates;
    CandidateSets allowedTargets;
    std::vector<Match> matches;
    std::vector<int> bestMatchOfTarget;
    // The candidate points of the source keyframe: the first `candidatesInUse` entries of the
    // pool; per source feature its entry (-1: none), and the features that have one.
    std::vector<MapPointCandidate> candidatePool;
    std::size_t candidatesInUse = 0;
    std::vector<int> candidateOfFeature;
    std::vector<int> featuresWithCandidates;
    std::vector<std::pair<KeyFrame, int>> pairCounts;

    // Neighbour choice.
    std::vector<KeyFrame> neighbourSet;
    std::vector<KeyFrame> recentKeyFrames;
    std::vector<KeyFrame> closeKeyFrames;
    KeyedKeyFrames orderedPending;
    KeyedKeyFrames sharpnessOrder;

    // The measurement searches.
    std::vector<char> foundFlags;
    std::vector<std::pair<Observation, float>> measurementCandidates;
    std::vector<float> residuals;
    Layer<unsigned char> queryLayer;
    std::vector<int> queryRows;
    CandidateSets queryAllowed;
    std::vector<unsigned> allowedFeatures;
    std::vector<Vector2> borderPoints;
    std::vector<int> failureCounters;
    std::vector<std::pair<int, int>> measuredPairs;
    std::vector<Observation> newPointMeasurements;
};

}  // namespace keldra
