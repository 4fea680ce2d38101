/*
 * Keeps a map in one place: keyframe and point handles, a two-way store of keyframe-to-point
 * measurements (mapFramePoints), a covisibility graph that follows that store, a random forest
 * over point descriptors, scale statistics, and optional edge and TF models. Add and remove
 * methods change the store and the graph together and bump updateCounter. Reading checks the
 * version, takes the members, drops duplicate handles, then sanityCheck drops unobserved keyframes
 * and points and rebuilds the graph, forest and scale when they are missing or out of step.
 * Queries rank keyframes by pose, follow the graph for covisible ones, or match descriptors
 * against the forest.
 */
#include "engine/map/Map.h"

#include "engine/forest/DescriptorWordPacker.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/Variant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <utility>

namespace keldra {

namespace {

constexpr dType kDescriptorWords = 8;  // 32-byte descriptors
constexpr std::size_t kDescriptorBytes = 32;
constexpr unsigned kRebuildLimit = 1000;

// Packs `bytes` into 32-bit words, four bytes each with the first the most significant; the
// words go to `out`. `count` is a multiple of four.
void appendWords(const unsigned char* bytes, std::size_t count, std::vector<unsigned>& out) {
    // Big-endian packing. For example, bytes 01 02 03 04 become the word 0x01020304.
    for (std::size_t i = 0; i < count; i += 4) {
        out.push_back(static_cast<unsigned>(bytes[i]) << 24 | static_cast<unsigned>(bytes[i + 1]) << 16 |
                      static_cast<unsigned>(bytes[i + 2]) << 8 | static_cast<unsigned>(bytes[i + 3]));
    }
}

bool byPointIndex(const MapPoint& a, const MapPoint& b) {
    return a.getIndex() < b.getIndex();
}

void sortByPointIndex(std::vector<MapPoint>& list) {
    // The O(n) check spares a full sort when the list is already ordered, which is the usual case.
    if (!std::is_sorted(list.begin(), list.end(), byPointIndex)) {
        std::sort(list.begin(), list.end(), byPointIndex);
    }
}

// Per axis: the running count, sum and sum of squares of the coordinates, and their bounds.
struct AxisStatistics {
    // These bounds have no default, so callers seed them before the first add(). calculateMapScale
    // seeds them from MapScales' x bounds.
    double minimum;
    double maximum;
    double sum = 0.0;
    double squares = 0.0;

    void add(double value) {
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
        sum += value;
        squares += value * value;
    }

    // Mean and population standard deviation of n values. Rounding can leave n * squares a
    // little below sum * sum for values that are all alike; their spread is then 0.
    void finish(double n, double& average, double& sigma) const {
        // With n of 0, average and sigma keep whatever the caller passed in.
        if (n == 0.0) {
            return;
        }
        average = sum / n;
        // For example, values 1, 2 and 3 give n 3, sum 6 and squares 14, so sqrt(3*14 - 36)/3 =
        // sqrt(6)/3 ≈ 0.816, the population deviation.
        sigma = std::sqrt(std::max(0.0, n * squares - sum * sum)) / n;
    }
};

// Clips [minimum, maximum] to [average - 3 sigma, average + 3 sigma]; a bound that is not a
// number stays as it was.
void clipToThreeSigma(double average, double sigma, double& minimum, double& maximum) {
    // For example, average 0, sigma 1, minimum -5 and maximum 2 give a minimum of -3 and a maximum
    // of 2. Comparisons with NaN are false, which is what leaves a bound unchanged.
    const double low = average - 3.0 * sigma;
    const double high = average + 3.0 * sigma;
    if (low > minimum) {
        minimum = low;
    }
    if (high < maximum) {
        maximum = high;
    }
}

// A keyframe's place in the list with its score for getClosestKeyFrames.
struct Scored {
    float score;
    std::size_t position;
};

// Finite scores first, largest first; of equal (or non-finite) scores the later keyframe first.
bool ranksBefore(const Scored& a, const Scored& b) {
    const bool aFinite = std::isfinite(a.score);
    const bool bFinite = std::isfinite(b.score);
    if (aFinite != bFinite) {
        return aFinite;
    }
    if (aFinite && a.score != b.score) {
        return a.score > b.score;
    }
    // Ties fall back to position, which keeps this a strict weak ordering even for NaN scores, as
    // partial_sort requires.
    return a.position > b.position;
}

// The score of a keyframe for a camera at `pose`: the cosine of the angle between the optical
// axes over e to the power of the distance between the two cameras.
float closenessScore(const TooN::SE3<float>& camFromWorld, const TooN::SE3<float>& pose) {
    // Row 2 of each rotation is that camera's optical axis in world coordinates, so the dot
    // product below is the cosine between the axes. -Rᵀt is the keyframe's centre in the world;
    // mapped by `pose`, its norm is the distance to the query camera. Identical poses score 1, the
    // same orientation 1 unit apart scores 1/e ≈ 0.37, and opposite axes score negative.
    const TooN::Matrix<3, 3, float>& r = camFromWorld.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float>& q = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> centre = -(r.T() * camFromWorld.get_translation());
    const float distance = std::sqrt(TooN::norm_sq(pose * centre));
    const float agreement = r[2] * q[2];
    return agreement / std::exp(distance);
}

// Applies `move` to every keyframe and point, and `moveEdges` to the edge model when there is one.
template <typename Move, typename MoveEdges>
void moveEverything(const std::vector<KeyFrame>& keyFrames, std::vector<MapPoint>& points, EdgeModel* edges, Move&& move,
                    MoveEdges&& moveEdges) {
    // Keyframes are taken as const because they are handles: applyTransformation and applyScale
    // are const members that change the shared payload.
    for (const KeyFrame& keyFrame : keyFrames) {
        move(keyFrame);
    }
    for (MapPoint& point : points) {
        move(point);
    }
    if (edges != nullptr) {
        moveEdges(*edges);
    }
}

// Keeps the first handle of each payload, in order.
template <typename Handle>
void keepEachPayloadOnce(std::vector<Handle>& handles) {
    // The set holds raw payload addresses. Handles without a payload are always kept, and
    // remove_if keeps the survivors in their order.
    std::set<const void*> seen;
    const auto kept = std::remove_if(handles.begin(), handles.end(), [&seen](const Handle& handle) {
        return handle.hasData() && !seen.insert(handle.getSharedData().get()).second;
    });
    handles.erase(kept, handles.end());
}

// The stored point list read straight into handles, as the list's template (an array whose base
// template is a point record) is filled and converted: elements of the base template's kind each
// make one point, others are skipped; an element of another shape than MapPoint::readDirect
// takes is read into the template and converted from it.
void readPointsDirectly(BinaryDecoder& in, Variant& target, int depth) {
    // If the container cannot be opened, the target is left unset.
    BinaryDecoder::Container list;
    if (!in.open(list, depth)) {
        return;
    }
    const Variant* shape = target.baseTemplate() ? &in.elementShape(target) : nullptr;
    std::vector<MapPoint> read;
    read.reserve(list.count);
    in.forEachElementShapedAs(list, shape, depth, [&] {
        const std::size_t start = in.position();
        MapPoint point(nullptr);
        // If the direct read refuses the element, the decoder rewinds to where the element began.
        // The element is then read as a generic tree and converted, so both paths consume the same
        // bytes.
        if (!point.readDirect(in, *shape, depth + 1)) {
            in.rewind(start);
            Variant element = *shape;
            in.readTree(element, shape->getType(), depth + 1);
            in.registerDefinitions(element);
            // The conversion starts from the zero value, not from whatever the refused direct read
            // left in `point`.
            point = Variant::Zero<MapPoint>::value();
            Variant::Convert<MapPoint>::TfromV(element, point, in.cache());
        }
        read.push_back(std::move(point));
    });
    in.close(list);
    // The decoded list replaces the template only when the whole container was read without
    // failure.
    if (!in.failed()) {
        target.setDecoded(std::move(read));
    }
}

}  // namespace

Map::Map() = default;

Map::~Map() {
    // Destruction goes through reset(), so observations, graph, forest and models are released in
    // the same order as an explicit reset.
    reset();
}

// mapVersion, useRandomForest and useUnifiedCoordSystem keep their values. The forest goes back to
// its default tree parameters through the two-argument reset.
void Map::reset() {
    good = false;
    points.clear();
    mapFramePoints = Observations();
    keyFrames.clear();
    badPointFlag.store(false);
    keyFrameCount = 0;
    covisibilityGraph.resetGraph();
    mapScale = MapScales();
    forest.reset(kDescriptorWords, kRebuildLimit);
    failures.clear();
    thumbnail.clear();
    edgeModel.reset();
    tfModel.reset();
    physicalSize = -1.0;
    mapName.clear();
    updateCounter = 0;
}

// Copying the handle vectors leaves both maps sharing the keyframe and point payloads.
// updateCounter is copied, then replaced from the first keyframe whenever there is one.
void Map::copyFrom(const Map& other) {
    if (&other == this) {
        return;
    }
    mapVersion = other.mapVersion;
    covisibilityGraph = other.covisibilityGraph;
    keyFrames = other.keyFrames;
    mapScale = other.mapScale;
    mapName = other.mapName;
    mapFramePoints = other.mapFramePoints;
    points = other.points;
    forest = other.forest;
    useRandomForest = other.useRandomForest;
    useUnifiedCoordSystem = other.useUnifiedCoordSystem;
    thumbnail = other.thumbnail;
    physicalSize = other.physicalSize;
    good.store(other.good.load());
    badPointFlag.store(other.badPointFlag.load());
    keyFrameCount = other.keyFrameCount;
    updateCounter = other.updateCounter;
    edgeModel = other.edgeModel;
    tfModel = other.tfModel;
    takeUpdateCounterFromFirstKeyFrame();
}

void Map::takeUpdateCounterFromFirstKeyFrame() {
    if (!keyFrames.empty()) {
        // The low 32 bits of the first payload's place in the creation order: two maps holding
        // different first keyframes are told apart by the mappers that copy the counter.
        const std::uint64_t rank = keyFrames.front()->creationOrder.rank();
        // For example, a rank of 0x100000005 gives a counter of 5.
        updateCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(rank));
    }
}

// Members are put in key order. For a transient cache, the points record gets readPointsDirectly,
// so a reader can build the handles without an intermediate tree.
void Map::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "covisibilityGraph", covisibilityGraph, cache);
    putMember(composite, "edgeModel", edgeModel, cache);
    putMember(composite, "forest", forest, cache);
    putMember(composite, "keyFrames", keyFrames, cache);
    putMember(composite, "mapFramePoints", mapFramePoints, cache);
    putMember(composite, "mapName", mapName, cache);
    putMember(composite, "mapScale", mapScale, cache);
    putMember(composite, "mapVersion", static_cast<int>(mapVersion), cache);
    putMember(composite, "physicalSize", physicalSize, cache);
    putMember(composite, "points", points, cache);
    if (Variant::isTransient(cache)) {
        composite["points"].setDirectReader(&readPointsDirectly);
    }
    putMember(composite, "tfModel", tfModel, cache);
    putMember(composite, "thumbnail", thumbnail, cache);
    putMember(composite, "useRandomForest", useRandomForest, cache);
    putMember(composite, "useUnifiedCoordSystem", useUnifiedCoordSystem, cache);
}

// The members of toCompositeData, which puts them in key order too.
void Map::writeMembers(MemberEncoder& out) const {
    out.put("covisibilityGraph", covisibilityGraph);
    out.put("edgeModel", edgeModel);
    out.put("forest", forest);
    out.put("keyFrames", keyFrames);
    out.put("mapFramePoints", mapFramePoints);
    out.put("mapName", mapName);
    out.put("mapScale", mapScale);
    out.put("mapVersion", static_cast<int>(mapVersion));
    out.put("physicalSize", physicalSize);
    out.put("points", points);
    out.put("tfModel", tfModel);
    out.put("thumbnail", thumbnail);
    out.put("useRandomForest", useRandomForest);
    out.put("useUnifiedCoordSystem", useUnifiedCoordSystem);
}

void Map::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    // A read that is refused or fails part way never leaves a map that reads as good.
    good = false;
    int version = mapVersion;
    takeMember(composite, "mapVersion", version, cache);
    mapVersion = version;
    // Versions are held in tenths, so 23 prints as 2.3. A refused map keeps all its other members,
    // and mapVersion keeps the refused value.
    if (mapVersion > kMapVersion) {
        std::printf("Error reading oxo: supplied oxo file has version number %.1f, this client supports oxo files "
                    "only up to version number %.1f\n",
                    static_cast<double>(static_cast<float>(mapVersion) / 10.0f),
                    static_cast<double>(static_cast<float>(kMapVersion) / 10.0f));
        std::fflush(stdout);
        return;
    }
    takeMember(composite, "covisibilityGraph", covisibilityGraph, cache);
    takeMember(composite, "keyFrames", keyFrames, cache);
    takeMember(composite, "mapScale", mapScale, cache);
    takeMember(composite, "mapName", mapName, cache);
    takeMember(composite, "mapFramePoints", mapFramePoints, cache);
    takeMember(composite, "points", points, cache);
    takeMember(composite, "forest", forest, cache);
    takeMember(composite, "useRandomForest", useRandomForest, cache);
    takeMember(composite, "useUnifiedCoordSystem", useUnifiedCoordSystem, cache);
    takeMember(composite, "thumbnail", thumbnail, cache);
    takeMember(composite, "physicalSize", physicalSize, cache);
    takeMember(composite, "edgeModel", edgeModel, cache);
    takeMember(composite, "tfModel", tfModel, cache);

    // A stored list may name one keyframe or point twice; counting it twice would skew the
    // keyframe count and the graph rebuilt from the list.
    keepEachPayloadOnce(keyFrames);
    keepEachPayloadOnce(points);
    // The count is set from the deduplicated list here, and sanityCheck lowers it for each
    // keyframe it drops.
    keyFrameCount = static_cast<std::int32_t>(keyFrames.size());
    sanityCheck();
    good = true;
    // The coordinate switch runs after sanityCheck, so every remaining keyframe, point and edge is
    // moved and mapScale is recomputed in the new axes. The counter is taken last, which overrides
    // the increment made by the switch.
    if (!useUnifiedCoordSystem) {
        switchCoordinateSystem();
    }
    takeUpdateCounterFromFirstKeyFrame();
}

void Map::resetForest() {
    forest.reset(kDescriptorWords, kRebuildLimit);
}

void Map::sanityCheck() {
    const Observations::DirectMap& direct = mapFramePoints.directMap();
    const Observations::ReverseMap& reverse = mapFramePoints.reverseMap();

    // A keyframe with no measurements at all is removed from the list.
    const auto keptKeyFrames = std::remove_if(keyFrames.begin(), keyFrames.end(), [&direct](const KeyFrame& keyFrame) {
        return direct.count(keyFrame) == 0;
    });
    keyFrameCount -= static_cast<std::int32_t>(std::distance(keptKeyFrames, keyFrames.end()));
    keyFrames.erase(keptKeyFrames, keyFrames.end());

    std::vector<MapPoint> dropped;
    // Points are dropped when they have no payload, when the store is empty, or when nothing
    // observes them. Only bad points that are still observed go through forgetPoint, which removes
    // their links from the graph and the store.
    const auto keptPoints = std::remove_if(points.begin(), points.end(), [&](const MapPoint& point) {
        if (!point.hasData() || direct.empty() || reverse.count(point) == 0) {
            return true;
        }
        if (point->bad) {
            dropped.push_back(point);
            return true;
        }
        return false;
    });
    points.erase(keptPoints, points.end());
    for (const MapPoint& point : dropped) {
        forgetPoint(point);
    }

    if (covisibilityGraph.empty()) {
        rebuildGraph();
    }

    // Reading always enables the forest. It is rebuilt with owner -1 when it has no descriptors or
    // its image count differs from the point count.
    useRandomForest = true;
    if (!points.empty() && (forest.descriptorCount() == 0 || forest.imageCount() != points.size())) {
        buildRandomForest(points, kCheckedTrees, -1);
    }

    // A negative medianDepth marks scales never computed.
    if (mapScale.medianDepth < 0.0) {
        mapScale = calculateMapScale();
    }
}

void Map::rebuildGraph() {
    // Per point, the keyframes counted so far: each link is counted against those before it.
    std::map<MapPoint, CovisibilityGraph::Observers> counted;
    for (const KeyFrame& keyFrame : keyFrames) {
        const auto links = mapFramePoints.directMap().find(keyFrame);
        if (links == mapFramePoints.directMap().end()) {
            continue;
        }
        for (const auto& link : links->second) {
            // For example, a point seen by A, B and C, in list order, is passed to addMeasurement
            // with {A}, then {A, B}, then {A, B, C}.
            CovisibilityGraph::Observers& observers = counted[link.first];
            // A keyframe listed twice has its links counted once.
            if (observers.emplace(keyFrame, Measurement()).second) {
                covisibilityGraph.addMeasurement(keyFrame, observers);
            }
        }
    }
}

bool Map::hasKeyFrame(const KeyFrame& keyFrame) const {
    return mapFramePoints.directMap().count(keyFrame) != 0;
}

// The empty-store check matches the one in sanityCheck.
bool Map::hasMapPoint(const MapPoint& point) const {
    return !mapFramePoints.directMap().empty() && mapFramePoints.reverseMap().count(point) != 0;
}

bool Map::hasMeasurement(const MapPoint& point, const KeyFrame& keyFrame) const {
    const auto links = mapFramePoints.directMap().find(keyFrame);
    return links != mapFramePoints.directMap().end() && links->second.count(point) != 0;
}

const Measurement& Map::getMeasurement(const MapPoint& point, const KeyFrame& keyFrame) const {
    return mapFramePoints.directMap().at(keyFrame).at(point);
}

const Map::Observations::Links& Map::getMeasurements(const KeyFrame& keyFrame) const {
    return mapFramePoints.directMap().at(keyFrame);
}

const Map::Observations::Observers& Map::getMeasurements(const MapPoint& point) const {
    return mapFramePoints.reverseMap().at(point);
}

std::size_t Map::getNbOfEdgeTrackingPts() const {
    return edgeModel ? edgeModel->getNbOfEdgeTrackingPts() : 0;
}

// The keyframe joins only the list. hasKeyFrame stays false until measurements for it are added,
// and a handle already listed is not checked for.
void Map::addKeyFrame(const KeyFrame& keyFrame) {
    keyFrames.push_back(keyFrame);
    ++keyFrameCount;
    ++updateCounter;
}

void Map::removeKeyFrame(const KeyFrame& keyFrame, int minObservations) {
    std::vector<MapPoint> seenTooRarely;
    const auto links = mapFramePoints.directMap().find(keyFrame);
    if (links != mapFramePoints.directMap().end()) {
        for (const auto& link : links->second) {
            // Counts are taken before the keyframe's links are erased, so they include this
            // keyframe.
            const std::size_t observers = mapFramePoints.reverseMap().at(link.first).size();
            // The cast keeps a negative minObservations meaningful: in size_t it would become huge
            // and flag every point. For example, with minObservations 1, a point seen only by this
            // keyframe has 1 observer and is flagged bad.
            if (static_cast<long long>(observers) <= minObservations) {
                link.first->bad = true;
                seenTooRarely.push_back(link.first);
            }
        }
    }
    covisibilityGraph.removeKeyFrame(keyFrame);
    mapFramePoints.erase(keyFrame);
    // This keyframe's failures are erased before removeBadPoints handles, and then clears, the
    // rest.
    const auto recorded = failures.equal_range(keyFrame);
    failures.erase(recorded.first, recorded.second);
    removeBadPoints(seenTooRarely);

    // Matching by payload removes every listed handle that shares it, whatever index each one
    // carries.
    const auto kept = std::remove_if(keyFrames.begin(), keyFrames.end(), [&keyFrame](const KeyFrame& listed) {
        return listed.getSharedData() == keyFrame.getSharedData();
    });
    keyFrameCount -= static_cast<std::int32_t>(std::distance(kept, keyFrames.end()));
    keyFrames.erase(kept, keyFrames.end());
}

void Map::addPoints(const std::vector<MapPoint>& added) {
    // The point list is changed under pointsMutex. Handles without a payload are skipped, and
    // duplicates are not checked.
    const std::lock_guard<std::mutex> lock(pointsMutex);
    for (const MapPoint& point : added) {
        if (point.hasData()) {
            points.push_back(point);
        }
    }
    ++updateCounter;
}

void Map::removeBadPoints(std::vector<MapPoint>& bad) {
    const std::lock_guard<std::mutex> lock(pointsMutex);
    // Both lists are left ordered by point index. `bad` belongs to the caller and is reordered in
    // place.
    sortByPointIndex(points);
    sortByPointIndex(bad);

    // A handle of `bad` may carry another index than the map's handle of its point (a second
    // handle made by a tracking point), so points are found by payload.
    std::vector<const MapPointData*> payloads;
    payloads.reserve(bad.size());
    for (const MapPoint& point : bad) {
        if (point.hasData()) {
            payloads.push_back(point.getSharedData().get());
        }
    }
    std::sort(payloads.begin(), payloads.end(), std::less<const MapPointData*>());
    const auto isBad = [&payloads](const MapPoint& point) {
        // A handle without a payload searches for null, which is never in `payloads`, so that
        // handle is kept.
        return std::binary_search(payloads.begin(), payloads.end(), point.getSharedData().get(),
                                  std::less<const MapPointData*>());
    };
    if (!payloads.empty()) {
        auto kept = points.begin();
        // One pass compacts the kept points forward and forgets each bad one as it is met,
        // preserving the order of the rest.
        for (auto point = points.begin(); point != points.end(); ++point) {
            if (isBad(*point)) {
                forgetPoint(*point);
            } else {
                if (kept != point) {
                    *kept = *point;
                }
                ++kept;
            }
        }
        points.erase(kept, points.end());
    }

    // The graph is updated before the link is erased, because the point's observer set is read
    // from the store.
    for (const auto& [keyFrame, point] : failures) {
        if (hasMeasurement(point, keyFrame)) {
            covisibilityGraph.removeMeasurement(keyFrame, mapFramePoints.reverseMap().at(point));
            mapFramePoints.erase(keyFrame, point);
        }
    }
    // Every failure is cleared, including those whose link was already gone.
    failures.clear();
    badPointFlag.store(false);
    ++updateCounter;
}

void Map::forgetPoint(const MapPoint& point) {
    const auto observers = mapFramePoints.reverseMap().find(point);
    // A point that nothing observes changes nothing.
    if (observers != mapFramePoints.reverseMap().end()) {
        covisibilityGraph.removeMeasurements(observers->second);
        mapFramePoints.erase(point);
    }
}

void Map::addFailure(const KeyFrame& keyFrame, const MapPoint& point) {
    // The pair stays recorded until removeBadPoints runs or the keyframe is removed.
    failures.emplace(keyFrame, point);
}

void Map::addMeasurements(const std::vector<Observation>& observations) {
    for (const auto& [keyFrame, point, measurement] : observations) {
        // The graph is told only when the store reports a new link, and it then gets the point's
        // observer set including this keyframe. The counter rises once per call, even when nothing
        // was added.
        if (point.hasData() && mapFramePoints.insert(keyFrame, point, measurement)) {
            covisibilityGraph.addMeasurement(keyFrame, mapFramePoints.reverseMap().at(point));
        }
    }
    ++updateCounter;
}

void Map::removeMeasurements(const std::vector<Link>& links) {
    for (const auto& [keyFrame, point] : links) {
        if (hasMeasurement(point, keyFrame)) {
            covisibilityGraph.removeMeasurement(keyFrame, mapFramePoints.reverseMap().at(point));
            mapFramePoints.erase(keyFrame, point);
        }
    }
    ++updateCounter;
}

void Map::applyGlobalTransformationToMap(const TooN::SE3<float>& transform) {
    moveEverything(
        keyFrames, points, edgeModel.get(), [&transform](auto& item) { item.applyTransformation(transform); },
        [&transform](EdgeModel& edges) { edges.applyGlobalTransformationToEdgeModel(transform); });
    // The scale statistics are recomputed after every item has moved.
    mapScale = calculateMapScale();
    ++updateCounter;
}

void Map::applyGlobalScaleToMap(double scale) {
    moveEverything(
        keyFrames, points, edgeModel.get(), [scale](auto& item) { item.applyScale(scale); },
        [scale](EdgeModel& edges) { edges.applyGlobalScaleToEdgeModel(scale); });
    mapScale = calculateMapScale();
    ++updateCounter;
}

void Map::switchCoordinateSystem() {
    // The rotation negates x and swaps y with z: (1, 2, 3) becomes (-1, 3, 2). Its determinant is
    // 1 and it is its own inverse, so calling this twice restores the map, which matches the flag
    // toggling.
    TooN::Matrix<3, 3, float> axes = TooN::Zeros;
    axes[0][0] = -1.0f;
    axes[1][2] = 1.0f;
    axes[2][1] = 1.0f;
    applyGlobalTransformationToMap(TooN::SE3<float>(TooN::SO3<float>(axes), TooN::makeVector(0.0f, 0.0f, 0.0f)));
    useUnifiedCoordSystem = !useUnifiedCoordSystem;
}

MapScales Map::calculateMapScale() const {
    MapScales scales;
    AxisStatistics axes[3];
    // All three axes are seeded with the x defaults of MapScales.
    for (AxisStatistics& axis : axes) {
        axis.minimum = scales.xMin;
        axis.maximum = scales.xMax;
    }
    double count = 0.0;
    for (const MapPoint& point : points) {
        // Bad points are left out of the bounds and spreads. They still count in the depth below,
        // because that walks the links.
        if (point->bad) {
            continue;
        }
        const TooN::Vector<3, float> position = point->worldPos;
        for (int i = 0; i < 3; ++i) {
            axes[i].add(static_cast<double>(position[i]));
        }
        count += 1.0;
    }
    scales.xMin = axes[0].minimum;
    scales.xMax = axes[0].maximum;
    scales.yMin = axes[1].minimum;
    scales.yMax = axes[1].maximum;
    scales.zMin = axes[2].minimum;
    scales.zMax = axes[2].maximum;
    axes[0].finish(count, scales.xAvg, scales.xSigma);
    axes[1].finish(count, scales.yAvg, scales.ySigma);
    axes[2].finish(count, scales.zAvg, scales.zSigma);

    double depthSum = 0.0;
    std::size_t observations = 0;
    for (const KeyFrame& keyFrame : keyFrames) {
        const auto links = mapFramePoints.directMap().find(keyFrame);
        if (links == mapFramePoints.directMap().end()) {
            continue;
        }
        const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
        const TooN::Vector<3, float> row = pose.get_rotation().get_matrix()[2];
        const float offset = pose.get_translation()[2];
        for (const auto& link : links->second) {
            // The camera-frame depth of the point: the third row of the rotation times its world
            // position, plus t_z.
            const float depth = row * link.first->worldPos + offset;
            depthSum += static_cast<double>(depth);
            ++observations;
        }
    }
    // medianDepth receives the mean of all observed depths, or 0 when no keyframe has a link.
    scales.medianDepth = observations == 0 ? 0.0 : depthSum / static_cast<double>(observations);
    return scales;
}

void Map::updateMapScale() {
    mapScale = calculateMapScale();
}

MapScales Map::getMapScaleWithoutOutliers() const {
    // The stored mapScale is not changed; only the returned copy is clipped.
    MapScales clipped = mapScale;
    clipToThreeSigma(clipped.xAvg, clipped.xSigma, clipped.xMin, clipped.xMax);
    clipToThreeSigma(clipped.yAvg, clipped.ySigma, clipped.yMin, clipped.yMax);
    clipToThreeSigma(clipped.zAvg, clipped.zSigma, clipped.zMin, clipped.zMax);
    return clipped;
}

std::vector<KeyFrame> Map::getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n) const {
    std::vector<KeyFrame> closest;
    getClosestKeyFrames(pose, n, closest);
    return closest;
}

std::vector<KeyFrame> Map::getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n,
                                               const std::function<bool(const KeyFrame&)>& skip) const {
    std::vector<KeyFrame> closest;
    getClosestKeyFrames(pose, n, closest, skip);
    return closest;
}

void Map::getClosestKeyFrames(const TooN::SE3<float>& pose, std::size_t n, std::vector<KeyFrame>& closest,
                              const std::function<bool(const KeyFrame&)>& skip) const {
    closest.clear();
    // Per thread: several readers may ask at once.
    thread_local std::vector<Scored> scored;
    scored.clear();
    for (std::size_t i = 0; i < keyFrames.size(); ++i) {
        // An empty `skip` keeps every keyframe.
        if (!skip || !skip(keyFrames[i])) {
            scored.push_back({closenessScore(keyFrames[i].getCamFromWorld(), pose), i});
        }
    }
    if (scored.empty()) {
        return;
    }
    // An n of 0 is taken as 1. For example, with 5 scored keyframes and n of 3, partial_sort
    // orders only the best 3, and ranksBefore puts finite scores first.
    const std::size_t kept = std::min(std::max<std::size_t>(n, 1), scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(), ranksBefore);
    closest.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        closest.push_back(keyFrames[scored[i].position]);
    }
}

std::vector<KeyFrame> Map::getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n, bool includeSelf) const {
    std::vector<KeyFrame> covisible;
    getCoVisibleKeyFrames(keyFrame, n, includeSelf, covisible);
    return covisible;
}

void Map::getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n, bool includeSelf,
                                std::vector<KeyFrame>& covisible) const {
    thread_local std::vector<std::int32_t> indexes;
    covisibilityGraph.getCoVisibleKeyFrames(keyFrame, n, indexes);
    covisible.clear();
    covisible.reserve(indexes.size() + (includeSelf ? 1 : 0));
    for (const std::int32_t index : indexes) {
        // Each graph index is looked up linearly in the list, and indexes no longer listed are
        // skipped. The keyframe itself, when asked for, always comes last.
        const auto listed = std::find_if(keyFrames.begin(), keyFrames.end(),
                                         [index](const KeyFrame& candidate) { return candidate.getIndex() == index; });
        if (listed != keyFrames.end()) {
            covisible.push_back(*listed);
        }
    }
    if (includeSelf) {
        covisible.push_back(keyFrame);
    }
}

void Map::buildRandomForest(const std::vector<MapPoint>& forestPoints, unsigned treeParameter, long ownerId) {
    std::vector<std::vector<unsigned>> images;
    buildRandomForest(forestPoints, treeParameter, ownerId, forest, images);
}

void Map::buildRandomForest(const std::vector<MapPoint>& forestPoints, unsigned treeParameter, long ownerId,
                            RandomForest& built, std::vector<std::vector<unsigned>>& images) {
    built.reset(kDescriptorWords, treeParameter, kRebuildLimit);
    if (forestPoints.empty()) {
        return;
    }
    // `images` is reused and keeps the same positions as `forestPoints`, so a point without a
    // payload gets an empty image. A descriptor is cut to a whole multiple of 32 bytes: 40 bytes
    // give 8 words, 20 bytes give none.
    images.resize(forestPoints.size());
    for (std::size_t i = 0; i < forestPoints.size(); ++i) {
        images[i].clear();
        if (!forestPoints[i].hasData()) {
            continue;
        }
        const std::vector<unsigned char>& descriptor = forestPoints[i]->descriptor;
        const std::size_t whole = descriptor.size() / kDescriptorBytes * kDescriptorBytes;
        images[i].reserve(whole / 4);
        appendWords(descriptor.data(), whole, images[i]);
    }
    built.add_images(images, ownerId);
}

std::vector<Match> Map::matchAgainstMapPoints(const std::vector<std::shared_ptr<FeaturePoint>>& features, float ratio,
                                              int maxDistance) const {
    std::vector<Match> matches;
    matchAgainstMapPoints(features, ratio, maxDistance, matches);
    return matches;
}

void Map::matchAgainstMapPoints(const std::vector<std::shared_ptr<FeaturePoint>>& features, float ratio,
                                int maxDistance, std::vector<Match>& matches) const {
    // Per thread: several readers may match at once.
    thread_local std::vector<unsigned> words;
    words.clear();
    DescriptorWordPacker packer(words);
    // Every feature must be non-null. Their descriptors are packed one after another into the
    // per-thread word buffer.
    for (const std::shared_ptr<FeaturePoint>& feature : features) {
        packer.append(feature->descriptor);
    }
    // As many trees as the forest has: all of them (0 for an empty forest means the same).
    forest.matchAgainstTree(words, forest.treeCount(), ratio, maxDistance, matches);
}

void Map::getPointNormalsXYZ(std::vector<TooN::Vector<3, float>>& normals) const {
    normals.clear();
    // If every normal is zero, the output stays empty. Otherwise it gets one normal per point in
    // point order, zero ones included.
    const bool anyNormal = std::any_of(points.begin(), points.end(), [](const MapPoint& point) {
        const TooN::Vector<3, float>& normal = point->normal;
        return normal[0] != 0.0f || normal[1] != 0.0f || normal[2] != 0.0f;
    });
    if (!anyNormal) {
        return;
    }
    normals.reserve(points.size());
    for (const MapPoint& point : points) {
        normals.push_back(point->normal);
    }
}

MapContentInfo Map::getContentInfo() const {
    MapContentInfo info;
    info.mapName = mapName;
    info.mapVersion = mapVersion;
    // The keyframe count comes from keyFrameCount, not from the list size.
    info.nbOfKeyframes = keyFrameCount;
    info.nbOfPoints = static_cast<std::int32_t>(points.size());
    info.nbOfEdges = static_cast<std::int32_t>(getNbOfEdgeTrackingPts());
    info.physicalSize = physicalSize;
    info.thumbnail = thumbnail;
    info.useUnifiedCoordSystem = useUnifiedCoordSystem;
    info.points.reserve(points.size());
    for (const MapPoint& point : points) {
        info.points.push_back(point->worldPos);
    }
    getPointNormalsXYZ(info.pointNormals);
    return info;
}

bool Map::getMeshRenderingData(MeshRenderingData& out) const {
    const std::shared_ptr<Mesh> mesh = edgeModel ? edgeModel->getMesh() : nullptr;
    if (!mesh) {
        return false;
    }
    const std::shared_ptr<const MeshRenderingData> data = mesh->getRenderingData();
    // Results are added to `out`, not written over it. hasData therefore reflects sub-meshes that
    // were already there, and true is returned even when this mesh adds none.
    out.subMeshes.insert(out.subMeshes.end(), data->subMeshes.begin(), data->subMeshes.end());
    for (const auto& [id, texture] : data->textures) {
        out.textures.emplace(id, texture);
    }
    out.hasData = !out.subMeshes.empty();
    return true;
}

}  // namespace keldra
