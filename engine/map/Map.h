#pragma once

#include "engine/forest/RandomForest.h"
#include "engine/foundation/Match.h"
#include "engine/foundation/ReadWriteAccess.h"
#include "engine/map/CovisibilityGraph.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/MapContentInfo.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapScales.h"
#include "engine/map/Measurement.h"
#include "engine/map/MeshRenderingData.h"
#include "engine/map/Relationship.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace keldra {

class EdgeModel;
class FeaturePoint;
class TFModel;

// One SLAM or object map: keyframes and map points, which keyframe observes which point with
// what measurement (the observation index), how many points each pair of keyframes shares (the
// covisibility graph), the extent statistics of the points, a random forest over the points'
// descriptors for relocalisation, an optional edge model and object-keypoint model, and the
// descriptive data a map collection stores with it (name, thumbnail, physical size, version).
//
// The mappers grow it, the trackers and initialisers query it, bundle adjustment moves its
// contents. Every caller holds the map's reader/writer lock (ReadWriteAccess) for its use: a
// writer for every editing operation. The map's own operations lock nothing but the point-list
// mutex inside addPoints and removeBadPoints, always after the map lock. raiseBadPointFlag is a
// plain atomic store and may run under a reader; the good flag is atomic too, since the camera
// and recognition threads read it without the lock while a load or a reset writes it.
//
// Handles are keys by payload (KeyFrame, MapPoint): two handles sharing one payload are the same
// keyframe or point everywhere in the map; the graph alone knows keyframes by frame index.
// Every point in the list and the index has a payload: addPoints and addMeasurements leave
// handles without one out, and sanityCheck drops any put into the list through getPoints().
//
// The graph counts every existing observation once: adding a link that exists only replaces its
// measurement, and links that are removed (by removeMeasurements, with a bad point, or as a
// recorded failure) are uncounted, so after any sequence of edits each pair of keyframes holds
// the number of points both observe.
//
// Record members: "covisibilityGraph", "edgeModel" and "tfModel" (handles: each model's record
// once per stream), "forest", "keyFrames", "mapFramePoints", "mapName", "mapScale",
// "mapVersion", "physicalSize", "points", "thumbnail", "useRandomForest" and
// "useUnifiedCoordSystem". Keyframes and points share their payloads by handle with the
// observation index. Failures, flags, counters and the lock are not stored.
class Map : public ReadWriteAccess<Map>, public Serializable {
public:
    using Observations = Relationship<KeyFrame, MapPoint, Measurement>;
    using Observation = std::tuple<KeyFrame, MapPoint, Measurement>;
    using Link = std::tuple<KeyFrame, MapPoint>;
    using Failures = std::multimap<KeyFrame, MapPoint>;

    // The format version (times ten) of the maps this system builds.
    static constexpr std::int32_t kMapVersion = 80;
    // Tree counts of the point forest: the mappers' rebuilds, and sanityCheck's.
    static constexpr unsigned kMapperTrees = 4;
    static constexpr unsigned kCheckedTrees = 16;

    // An empty map: not good, version 80, not in the unified coordinate system, a forest of four
    // trees over no points, extents at their defaults.
    Map();
    ~Map() override;

    // Empties the map: lists, observations, graph, failures, forest (its tree count kept),
    // extents, name, thumbnail, physical size, models; good and the bad-point flag cleared, both
    // counters 0. Version, forest use and the coordinate-system flag stay.
    void reset();
    // Makes this map a copy of `other`, sharing its keyframe and point payloads, forest store,
    // edge model and object-keypoint model. The failures and the lock are not copied. When the
    // copy has keyframes its update counter is then taken from the first keyframe's payload, so
    // that it differs from the counter of a map that held other keyframes.
    void copyFrom(const Map& other);
    // An empty forest of the same tree count.
    void resetForest();
    // Repairs a map after reading (and before a save): keyframes without observations and points
    // without payload, observations or with the bad flag leave the lists (such points also leave
    // index and graph); an empty graph is rebuilt from the observations; the forest is rebuilt
    // with 16 trees unless it holds exactly one entry per point and descriptors to search; the
    // extents are recomputed while their mean depth is negative.
    void sanityCheck();

    const std::vector<KeyFrame>& getKeyFrames() const { return keyFrames; }
    std::vector<KeyFrame>& getKeyFrames() { return keyFrames; }
    const std::vector<MapPoint>& getPoints() const { return points; }
    std::vector<MapPoint>& getPoints() { return points; }

    // Whether the keyframe has an entry in the observation index (not whether it is listed).
    bool hasKeyFrame(const KeyFrame& keyFrame) const;
    // Whether the point has an entry in the observation index, also an emptied one; false while
    // no keyframe has one.
    bool hasMapPoint(const MapPoint& point) const;
    bool hasMeasurement(const MapPoint& point, const KeyFrame& keyFrame) const;
    // The stored measurement of the link; std::out_of_range when there is none.
    const Measurement& getMeasurement(const MapPoint& point, const KeyFrame& keyFrame) const;
    // What the keyframe sees, and which keyframes see the point; std::out_of_range for a
    // keyframe or point without an entry.
    const Observations::Links& getMeasurements(const KeyFrame& keyFrame) const;
    const Observations::Observers& getMeasurements(const MapPoint& point) const;
    // The edge model's edge tracking points; 0 without an edge model.
    std::size_t getNbOfEdgeTrackingPts() const;

    bool hasBadPoints() const { return badPointFlag.load(); }
    // Some point was flagged bad and waits for removeBadPoints.
    void raiseBadPointFlag() const { badPointFlag.store(true); }

    // Appends the keyframe; counts it.
    void addKeyFrame(const KeyFrame& keyFrame);
    // Removes the keyframe: from the list (every handle of its payload, each uncounted), its
    // pairs from the graph, its links and recorded failures from the index. Each point it saw
    // that had at most `minObservations` observers (the keyframe included) is flagged bad and
    // removed with it: callers pass 1 (points only it saw go) or 0 (no point goes). Ends with
    // removeBadPoints, so the failures of other keyframes are dropped as well.
    void removeKeyFrame(const KeyFrame& keyFrame, int minObservations);
    // Appends the points that have a payload, in order, under the point-list mutex.
    void addPoints(const std::vector<MapPoint>& added);
    // Under the point-list mutex: sorts `bad` and the point list by point index; every point of
    // the list whose payload is that of a handle in `bad` leaves the list, the graph and the
    // index (handles of `bad` found nowhere are skipped). Then the link of every recorded
    // failure leaves index and graph, the failures are cleared and the bad-point flag lowered.
    // The point list stays ordered by point index.
    void removeBadPoints(std::vector<MapPoint>& bad);
    // Records an observation that failed (duplicates kept); removeBadPoints drops its link.
    void addFailure(const KeyFrame& keyFrame, const MapPoint& point);
    // Links each (keyframe, point, measurement) in order, replacing the measurement of a link
    // that exists; a new link is counted in the graph against the point's observers. A point
    // without payload is not linked.
    void addMeasurements(const std::vector<Observation>& observations);
    // Uncounts and removes each existing link in order; links that do not exist are skipped.
    void removeMeasurements(const std::vector<Link>& links);
    // Moves keyframes, points and the edge model so that world points p become `transform` p;
    // then recomputes the extents.
    void applyGlobalTransformationToMap(const TooN::SE3<float>& transform);
    // Scales keyframes, points and the edge model about the origin; then recomputes the extents.
    void applyGlobalScaleToMap(double scale);
    // Converts between the stored and the unified coordinate system, (x, y, z) <-> (-x, z, y) (its
    // own inverse), and toggles the flag that says which one the contents are in.
    void switchCoordinateSystem();

    // Extents of the points whose bad flag is clear (minimum, maximum, mean and population
    // standard deviation per axis; averages and sigmas 0 without such points), and the mean
    // depth of every observation of a listed keyframe (0 without one).
    MapScales calculateMapScale() const;
    void updateMapScale();
    // The stored extents with each axis range clipped to its mean plus or minus three sigmas;
    // a range is never widened.
    MapScales getMapScaleWithoutOutliers() const;
    // The n keyframes (at least one, when there are any) best placed to see what a camera at
    // `pose` (camera from world) sees: by the cosine of the angle between the optical axes over
    // e to the power of the distance between the cameras, largest first; of equal scores the
    // later in the list first; keyframes whose score is not finite (a broken pose) last.
    std::vector<KeyFrame> getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n) const;
    // The same ranking over the keyframes for which `skip` is false.
    std::vector<KeyFrame> getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n,
                                              const std::function<bool(const KeyFrame&)>& skip) const;
    // The same into `closest`, which is replaced; a caller that keeps it from frame to frame
    // allocates nothing once it has grown.
    void getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n, std::vector<KeyFrame>& closest,
                             const std::function<bool(const KeyFrame&)>& skip = nullptr) const;
    // The listed keyframes of the graph's n most covisible frame indexes of `keyFrame`, most
    // shared points first (an index no listed keyframe has is skipped); `keyFrame` itself
    // appended when `includeSelf`.
    std::vector<KeyFrame> getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n, bool includeSelf) const;
    // The same into `covisible`, which is replaced, its storage reused.
    void getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n, bool includeSelf,
                               std::vector<KeyFrame>& covisible) const;
    // Rebuilds the forest with `treeParameter` trees over `forestPoints`: one image per point, in
    // order, holding the point's whole 32-byte descriptors (none for a point of fewer bytes), so
    // image i is point i whatever the other points hold. `ownerId` owns the forest's pool tasks
    // (-1 for none).
    void buildRandomForest(const std::vector<MapPoint>& forestPoints, unsigned treeParameter, long ownerId);
    // The forest buildRandomForest makes, built into `built` instead of the map's own: it only
    // reads the points' descriptors, so a caller may build under a reader and then hand the
    // result over with swapForest under a short writer. `images` is scratch kept by the caller;
    // its storage is reused.
    static void buildRandomForest(const std::vector<MapPoint>& forestPoints, unsigned treeParameter, long ownerId,
                                  RandomForest& built, std::vector<std::vector<unsigned>>& images);
    // Exchanges the map's forest with `built`.
    void swapForest(RandomForest& built) { forest.swap(built); }
    // The features' descriptors, concatenated, searched in the forest: a Match per query
    // descriptor that passes, with queryIdx the point's position in the list the forest was built
    // over and trainIdx the query descriptor's position. Nothing while the forest is empty.
    // Allocates only its result once the calling thread has matched a list as long.
    std::vector<Match> matchAgainstMapPoints(const std::vector<std::shared_ptr<FeaturePoint>>& features, float ratio,
                                             int maxDistance) const;
    // The same into `matches`, which is replaced: allocates nothing once the calling thread has
    // matched a list as long and `matches` has held as many.
    void matchAgainstMapPoints(const std::vector<std::shared_ptr<FeaturePoint>>& features, float ratio,
                               int maxDistance, std::vector<Match>& matches) const;
    // One normal per point in list order into `normals`; empty when every normal is (0, 0, 0).
    void getPointNormalsXYZ(std::vector<TooN::Vector<3, float>>& normals) const;
    // The summary a map collection stores for the map.
    MapContentInfo getContentInfo() const;
    // Appends the rendering data of the edge model's mesh to `out` (its sub-meshes, and each
    // texture `out` does not hold yet), filling missing normals under the mesh's own mutex, so
    // readers may call it at once. False, with `out` untouched, without an edge model or mesh.
    bool getMeshRenderingData(MeshRenderingData& out) const;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void writeMembers(MemberEncoder& out) const override;
    // Takes the members present out of the composite. A stored version above kMapVersion is
    // refused: a message on standard output, nothing else read, and the map is not good. Each
    // keyframe and point listed twice is kept once; a stored keyframe, point or observation
    // record that cannot be read throws std::out_of_range and leaves the map not good. Then the
    // map is repaired (sanityCheck), marked good, converted to the unified coordinate system when
    // stored without it, and its update counter taken from the first keyframe.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Descriptive state, which the guards read and set.
    const std::string& getName() const { return mapName; }
    void setName(const std::string& name) { mapName = name; }
    bool isGood() const { return good.load(); }
    void setGood(bool value) { good.store(value); }
    std::int32_t getMapVersion() const { return mapVersion; }
    void setMapVersion(std::int32_t version) { mapVersion = version; }
    bool getUseUnifiedCoordSystem() const { return useUnifiedCoordSystem; }
    void setUseUnifiedCoordSystem(bool value) { useUnifiedCoordSystem = value; }
    bool getUseRandomForest() const { return useRandomForest; }
    const std::vector<unsigned char>& getThumbnail() const { return thumbnail; }
    void setThumbnail(const std::vector<unsigned char>& bytes) { thumbnail = bytes; }
    double getPhysicalSize() const { return physicalSize; }
    void setPhysicalSize(double size) { physicalSize = size; }
    const MapScales& getMapScale() const { return mapScale; }
    void setMapScale(const MapScales& scales) { mapScale = scales; }
    const std::shared_ptr<EdgeModel>& getEdgeModel() const { return edgeModel; }
    void setEdgeModel(std::shared_ptr<EdgeModel> model) { edgeModel = std::move(model); }
    const std::shared_ptr<TFModel>& getTFModel() const { return tfModel; }
    void setTFModel(std::shared_ptr<TFModel> model) { tfModel = std::move(model); }
    // Keyframes added less those removed: "nbOfKeyframes" of the summary.
    std::int32_t getKeyFrameCount() const { return keyFrameCount; }
    // Raised by every change of the contents; the mappers copy it to notice changes.
    std::int32_t getUpdateCounter() const { return updateCounter; }
    void incrementUpdateCounter() { ++updateCounter; }

protected:
    // The update counter from the first keyframe's payload, when there is one.
    void takeUpdateCounterFromFirstKeyFrame();
    // Takes the point from the graph (its pairs lose one shared point) and from the index.
    void forgetPoint(const MapPoint& point);
    // Counts every listed keyframe's links in the graph, as adding them in list order would.
    void rebuildGraph();

    CovisibilityGraph covisibilityGraph;
    std::vector<KeyFrame> keyFrames;
    MapScales mapScale;
    std::string mapName;
    Observations mapFramePoints;
    std::vector<MapPoint> points;
    RandomForest forest{8, kMapperTrees, 1000};
    bool useRandomForest = true;
    bool useUnifiedCoordSystem = false;
    std::vector<unsigned char> thumbnail;
    double physicalSize = -1.0;
    std::int32_t mapVersion = kMapVersion;
    std::shared_ptr<EdgeModel> edgeModel;
    std::shared_ptr<TFModel> tfModel;
    Failures failures;
    std::atomic<bool> good{false};
    mutable std::atomic<bool> badPointFlag{false};
    std::int32_t keyFrameCount = 0;
    std::mutex pointsMutex;
    std::int32_t updateCounter = 0;
};

}  // namespace keldra
