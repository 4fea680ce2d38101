#include "engine/matching/SpatialKNNMatcher.h"

#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/compute/kernels/Hamming.h"
#include "engine/geometry/BFMatcher.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace keldra {

namespace {

using Lists = std::vector<std::vector<Match>>;

// A point that only failed the first match is still taken by its own descriptor below this
// distance when the last pose counted it as an inlier.
constexpr float kSecondAttemptDistance = 60.0f;

// Room the tracking lists make for queries the first time: a few more than a point's
// measurements number on a young map.
constexpr std::size_t kFirstQueryRoom = 16;

constexpr float kDegreesPerRadian = static_cast<float>(180.0 / 3.14159265358979323846);

// A query's record apart from its descriptor, which travels in a FeaturePoint for the
// brute-force matcher.
struct QueryRecord {
    TooN::Vector<3, float> cameraCentre;
    TooN::Vector<3, float> cameraRotation;
    std::int32_t level = 0;
    float orientation = 0.0f;
};

// Working lists of the tracking matchers, one set per thread. A list that shrinks hands its
// surplus elements to a spare list instead of destroying them, so that their own storage (a
// descriptor's bytes, a match list) serves again when it grows.
struct TrackingScratch {
    SpatialKNNMatcher::FeaturePoints filteredPoints;
    std::vector<std::int32_t> filteredTable;
    std::vector<int> candidates;
    std::vector<FeaturePoint> queries;
    std::vector<FeaturePoint> spareQueries;
    std::vector<QueryRecord> records;
    std::vector<FeaturePoint> ownQuery;
    Lists lists;
    Lists spareLists;
    std::vector<std::vector<int>> perQuery;
    std::vector<std::vector<int>> sparePerQuery;
    // Queries the lists above have room for, spares included, and candidates each per-query
    // list has room for.
    std::size_t queryRoom = 0;
    std::size_t candidateRoom = 0;
};

TrackingScratch& trackingScratch() {
    thread_local TrackingScratch scratch;
    return scratch;
}

struct NeighbourScratch {
    std::vector<float> toEveryPoint;
    std::vector<float> distances;
    SpatialKNNMatcher::CandidateSets spareLists;
};

NeighbourScratch& neighbourScratch() {
    thread_local NeighbourScratch scratch;
    return scratch;
}

// Gives `items` `count` elements, parking removed ones in `spare` and taking new ones from
// there first; brand-new elements are copies of `fresh`.
template <typename T>
void setLength(std::vector<T>& items, std::vector<T>& spare, std::size_t count, const T& fresh) {
    while (items.size() > count) {
        spare.push_back(std::move(items.back()));
        items.pop_back();
    }
    while (items.size() < count) {
        if (spare.empty()) {
            items.push_back(fresh);
        } else {
            items.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
}

// `count` nearest-neighbour lists at their defaults, as the brute-force matcher expects them.
void resetLists(TrackingScratch& s, std::size_t count) {
    setLength(s.lists, s.spareLists, count, {});
    for (std::vector<Match>& list : s.lists) {
        list.assign(2, Match{});
    }
}

// A point has as many measurement descriptors as keyframes measured it, which nothing bounds:
// the first time a point has more than the lists have room for, they make room for twice as many
// (each query with its descriptor's bytes, each nearest-neighbour list with its two matches), so
// that the frames that meet the next longer ones, as the map grows, find room already made.
void makeQueryRoom(TrackingScratch& s, std::size_t count, std::size_t descriptorLength) {
    if (count <= s.queryRoom) {
        return;
    }
    const std::size_t room = std::max<std::size_t>(2 * count, kFirstQueryRoom);
    s.queries.reserve(room);
    s.spareQueries.reserve(room);
    while (s.queries.size() + s.spareQueries.size() < room) {
        s.spareQueries.emplace_back(0);
        s.spareQueries.back().descriptor.reserve(descriptorLength);
    }
    s.records.reserve(room);
    s.lists.reserve(room);
    s.spareLists.reserve(room);
    while (s.lists.size() + s.spareLists.size() < room) {
        s.spareLists.emplace_back().reserve(2);
    }
    s.perQuery.reserve(room);
    s.sparePerQuery.reserve(room);
    while (s.perQuery.size() + s.sparePerQuery.size() < room) {
        s.sparePerQuery.emplace_back().reserve(s.candidateRoom);
    }
    s.queryRoom = room;
}

// Each query's list of candidates that agree in orientation holds at most the point's
// candidates: the first time a point has more candidates than the lists have room for, every
// list, spares included, makes room for twice as many.
void makeCandidateRoom(TrackingScratch& s, std::size_t count) {
    if (count <= s.candidateRoom) {
        return;
    }
    s.candidateRoom = 2 * count;
    for (std::vector<int>& list : s.perQuery) {
        list.reserve(s.candidateRoom);
    }
    for (std::vector<int>& list : s.sparePerQuery) {
        list.reserve(s.candidateRoom);
    }
}

void resizeQueries(TrackingScratch& s, std::size_t count, std::size_t descriptorLength) {
    makeQueryRoom(s, count, descriptorLength);
    setLength(s.queries, s.spareQueries, count, FeaturePoint(0));
    s.records.resize(count);
}

void setQuery(FeaturePoint& query, const DescriptorWithWorldPos& source) {
    query.descriptor.assign(source.descriptor.begin(), source.descriptor.end());
    query.descriptorLength = static_cast<int>(source.descriptor.size());
}

void loadQuery(TrackingScratch& s, std::size_t i, const DescriptorWithWorldPos& source) {
    setQuery(s.queries[i], source);
    s.records[i] = QueryRecord{source.cameraCentre, source.cameraRotation, source.level, source.orientation};
}

// The point's queries: its measurement descriptors, read under its lock, or its own
// descriptor.
void loadQueries(const SDTrackingPoint& point, bool useAllDescriptors, TrackingScratch& s) {
    if (useAllDescriptors) {
        const auto measurements = point.measDescriptors();
        resizeQueries(s, measurements->size(), measurements->empty() ? 0 : measurements->front().descriptor.size());
        for (std::size_t i = 0; i < measurements->size(); ++i) {
            loadQuery(s, i, (*measurements)[i]);
        }
    } else {
        const auto own = point.ownDescriptor();
        resizeQueries(s, 1, own->descriptor.size());
        loadQuery(s, 0, *own);
    }
}

// Whether a nearest-neighbour list's best match is distinct enough from its second.
bool passesRatio(const std::vector<Match>& list, float maxRatio) {
    return list.size() < 2 || list[1].trainIdx < 0 || maxRatio > list[0].distance / list[1].distance;
}

// Of the queries whose nearest candidate passes the ratio test, the nearest match overall;
// the default match when none does.
Match selectBest(const Lists& lists, float maxRatio) {
    Match best;
    for (const std::vector<Match>& list : lists) {
        if (!list.empty() && list[0].distance < best.distance && passesRatio(list, maxRatio)) {
            best = list[0];
        }
    }
    return best;
}

// The point is found on `feature`: position, level and angle, with the count of its level.
void findOn(SDTrackingPoint& point, const FeaturePoint& feature, int* levelCounts, std::size_t levels) {
    point.found = true;
    point.isKLTTracked = false;
    point.sceneLevel = feature.level;
    point.pixFound = feature.coordsPixel;
    point.interestPoint.angle = feature.angle;
    if (levelCounts != nullptr && feature.level >= 0 && static_cast<std::size_t>(feature.level) < levels) {
        ++levelCounts[feature.level];
    }
}

void lose(SDTrackingPoint& point) {
    point.found = false;
    point.isInlier = false;
    point.usePatchViewpoint = false;
}

// An angle in degrees in [0, 360) of the direction (x, y); 0 for a direction too short to have
// one.
float degreesOf(float y, float x) {
    if (std::sqrt(x * x + y * y) < 1e-6f) {
        return 0.0f;
    }
    float angle = std::atan2(y, x) * kDegreesPerRadian;
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    return angle;
}

// The candidates a query keeps under the orientation check: those whose keypoint turned, since
// the query was recorded, by the camera's roll change within the query's tolerance.
void keepAgreeingOrientations(const QueryRecord& query, float cameraRoll,
                              const SpatialKNNMatcher::FeaturePoints& points,
                              const std::vector<int>& candidates, std::vector<int>& kept) {
    kept.clear();
    const TooN::Matrix<3, 3, float> rotation = TooN::SO3<float>::exp(query.cameraRotation).get_matrix();
    const float tolerance = query.level > 1 ? 180.0f : 30.0f;
    float expected = degreesOf(rotation[1][0], rotation[0][0]) - cameraRoll;
    if (expected < 0.0f) {
        expected += 360.0f;
    }
    float low = expected - tolerance;
    if (low < 0.0f) {
        low += 360.0f;
    }
    float high = expected + tolerance;
    if (high >= 360.0f) {
        high -= 360.0f;
    }
    for (std::size_t p = 0; p < candidates.size(); ++p) {
        float turn = query.orientation - static_cast<float>(points[static_cast<std::size_t>(candidates[p])]->angle);
        if (turn < 0.0f) {
            turn += 360.0f;
        }
        const bool inside = low < high ? turn >= low && turn < high : turn >= low || turn < high;
        if (inside) {
            kept.push_back(static_cast<int>(p));
        }
    }
}

// Truncation toward zero into `out`; false for a value outside the int range or not a number.
bool truncated(float value, long long& out) {
    if (!(value > -2147483649.0f && value < 2147483648.0f)) {
        return false;
    }
    out = static_cast<long long>(value);
    return true;
}

// The nearest and second-nearest distances of one query and where the nearest lies; of equal
// distances the one offered first keeps the better place.
struct Nearest {
    int index = -1;
    float best = FLT_MAX;
    float second = FLT_MAX;

    void offer(int at, float distance) {
        if (distance < best) {
            second = best;
            best = distance;
            index = at;
        } else if (distance < second) {
            second = distance;
        }
    }
};

// The candidate set of the i-th query: null for every training row when there are no sets,
// the empty set when set i is missing.
const std::vector<unsigned>* candidateSet(const SpatialKNNMatcher::CandidateSets& candidates, std::size_t i) {
    static const std::vector<unsigned> none;
    if (candidates.empty()) {
        return nullptr;
    }
    return i < candidates.size() ? &candidates[i] : &none;
}

// `query` against the training rows that `set` names (all `count` rows when it is null);
// `rowAt` gives a row's descriptor, or null for one that cannot be compared.
template <typename RowAt>
Nearest nearestOf(cmp::HammingKernel distance, const unsigned char* query, const std::vector<unsigned>* set,
                  std::size_t count, RowAt rowAt) {
    Nearest nearest;
    const auto visit = [&](std::size_t t) {
        const unsigned char* row = t < count ? rowAt(t) : nullptr;
        if (row != nullptr) {
            nearest.offer(static_cast<int>(t), static_cast<float>(distance(query, row)));
        }
    };
    if (set == nullptr) {
        for (std::size_t t = 0; t < count; ++t) {
            visit(t);
        }
    } else {
        for (const unsigned t : *set) {
            visit(t);
        }
    }
    return nearest;
}

// Matching of tracking points into one keyframe, shared by the plain and the orientation-checked
// forms.
class TrackingMatch {
public:
    TrackingMatch(const SpatialKNNMatcher& matcher, int* levelCounts, const KeyFrame& kf, bool useAllDescriptors,
                  int radius, int maxDistance, float maxRatio, bool radiusAdditive, bool exclusive,
                  const ScaledSubImage<unsigned char>* mask, bool checkOrientation)
        : _matcher(matcher),
          _levelCounts(levelCounts),
          _kf(kf),
          _useAllDescriptors(useAllDescriptors),
          _radius(radius),
          _maxDistance(static_cast<float>(maxDistance)),
          _maxRatio(maxRatio),
          _radiusAdditive(radiusAdditive),
          _exclusive(exclusive),
          _checkOrientation(checkOrientation),
          _s(trackingScratch()),
          _points(&kf->featurePoints),
          _lut(&kf->lut) {
        if (mask != nullptr) {
            kf.getFeaturePointsFiltered(*mask, true, _s.filteredPoints);
            kf.getLookUpTableForFilteredPoints(_s.filteredPoints, _s.filteredTable);
            _points = &_s.filteredPoints;
            _lut = &_s.filteredTable;
        }
        if (checkOrientation) {
            const TooN::Matrix<3, 3, float> rotation = kf.getCamFromWorld().get_rotation().get_matrix();
            _cameraRoll = degreesOf(rotation[0][1], rotation[0][0]);
        }
    }
    TrackingMatch(const TrackingMatch&) = delete;
    TrackingMatch& operator=(const TrackingMatch&) = delete;
    // The filtered list must not keep the keyframe's points alive past the call.
    ~TrackingMatch() { _s.filteredPoints.clear(); }

    void matchAll(const SpatialKNNMatcher::TrackingPoints& points) {
        for (const std::shared_ptr<SDTrackingPoint>& point : points) {
            if (point != nullptr) {
                match(*point);
            }
        }
    }

private:
    void match(SDTrackingPoint& point) {
        _s.candidates.clear();
        _matcher.getCandidatesForPoint(_kf, *_points, *_lut, &point, _radius, _s.candidates, _radiusAdditive,
                                       _exclusive);
        if (_s.candidates.empty()) {
            lose(point);
            return;
        }
        loadQueries(point, _useAllDescriptors, _s);
        if (_checkOrientation && _s.queries.empty()) {
            lose(point);
            return;
        }
        resetLists(_s, _s.queries.size());
        if (_checkOrientation) {
            makeCandidateRoom(_s, _s.candidates.size());
            setLength(_s.perQuery, _s.sparePerQuery, _s.queries.size(), {});
            for (std::size_t i = 0; i < _s.queries.size(); ++i) {
                keepAgreeingOrientations(_s.records[i], _cameraRoll, *_points, _s.candidates, _s.perQuery[i]);
            }
            _bf.knnMatch(_s.queries, *_points, _s.candidates, _s.perQuery, _s.lists);
        } else {
            _bf.knnMatch(_s.queries, *_points, _s.candidates, _s.lists);
        }
        const Match best = selectBest(_s.lists, _maxRatio);
        if (_maxDistance > best.distance) {
            accept(point, best);
        } else if (!(point.usePatchViewpoint && secondAttempt(point))) {
            lose(point);
        }
    }

    // The feature point at a position in the candidate list.
    FeaturePoint& candidate(int position) const {
        return *(*_points)[static_cast<std::size_t>(_s.candidates[static_cast<std::size_t>(position)])];
    }

    void accept(SDTrackingPoint& point, const Match& best) {
        FeaturePoint& feature = candidate(best.trainIdx);
        const QueryRecord& query = _s.records[static_cast<std::size_t>(best.queryIdx)];
        if (_exclusive) {
            feature.isExcluded = true;
        }
        findOn(point, feature, _levelCounts, _kf->levels.size());
        {
            const auto own = point.ownDescriptor();
            own->descriptor.assign(feature.descriptor.begin(), feature.descriptor.end());
            own->level = feature.level;
        }
        point.referenceCameraCentre = query.cameraCentre;
        point.referenceLevel = query.level;
    }

    // The point's own descriptor against every candidate, for a point the last pose counted as
    // an inlier.
    bool secondAttempt(SDTrackingPoint& point) {
        if (_s.ownQuery.empty()) {
            _s.ownQuery.emplace_back(0);
        }
        setQuery(_s.ownQuery[0], *point.ownDescriptor());
        resetLists(_s, 1);
        _bf.knnMatch(_s.ownQuery, *_points, _s.candidates, _s.lists);
        const std::vector<Match>& list = _s.lists[0];
        if (!(list[0].distance < kSecondAttemptDistance && passesRatio(list, _maxRatio))) {
            return false;
        }
        findOn(point, candidate(list[0].trainIdx), _levelCounts, _kf->levels.size());
        return true;
    }

    const SpatialKNNMatcher& _matcher;
    const BFMatcher _bf{};
    int* _levelCounts;
    const KeyFrame& _kf;
    bool _useAllDescriptors;
    int _radius;
    float _maxDistance;
    float _maxRatio;
    bool _radiusAdditive;
    bool _exclusive;
    bool _checkOrientation;
    float _cameraRoll = 0.0f;
    TrackingScratch& _s;
    const SpatialKNNMatcher::FeaturePoints* _points;
    const std::vector<std::int32_t>* _lut;
};

}  // namespace

void SpatialKNNMatcher::getCandidatesForPoint(const KeyFrame& kf, const FeaturePoints& points,
                                              const std::vector<std::int32_t>& lut, const TrackingPoint* point,
                                              int radius, std::vector<int>& out, bool radiusAdditive,
                                              bool skipMatched) const {
    const KeyFrameData& data = *kf;
    if (point == nullptr || point->sceneLevel < 0 ||
        static_cast<std::size_t>(point->sceneLevel) >= data.levels.size()) {
        return;
    }
    long long rows = data.levels[0].image.height;
    if (rows <= 0) {
        rows = data.cameraModel.cameraHeight;
    }
    rows = std::min(rows, static_cast<long long>(lut.size()));
    long long x = 0;
    long long y = 0;
    if (rows < 1 || !truncated(point->pixProjected[0], x) || !truncated(point->pixProjected[1], y)) {
        return;
    }
    const TooN::Vector<2, float>& scale = data.levels[static_cast<std::size_t>(point->sceneLevel)].getScaleFactors();
    const double s = (static_cast<double>(scale[0]) + static_cast<double>(scale[1])) / 2.0;
    const double reach = radiusAdditive ? s + radius : s * radius;
    // A reach past the int range covers every row; a negative one, or none, covers nothing.
    if (!(reach >= 0.0)) {
        return;
    }
    const long long r = static_cast<long long>(std::min(reach, 2147483647.0));

    // The table's entries are positions in `points`; one that does not belong to it stays inside.
    const auto entry = [&](long long row) {
        const long long position = lut[static_cast<std::size_t>(row)];
        return static_cast<std::size_t>(std::clamp(position, 0LL, static_cast<long long>(points.size())));
    };
    const std::size_t first = entry(std::min(std::max(y - r, 0LL), rows - 1));
    const long long endRow = std::max(y + r + 1, 1LL);
    const std::size_t last = endRow < rows ? entry(endRow) : points.size();

    const auto left = static_cast<float>(x - r);
    const auto right = static_cast<float>(x + r);
    const auto reachPlusOne = static_cast<double>(r) + 1.0;
    for (std::size_t p = first; p < last; ++p) {
        const FeaturePoint* feature = points[p].get();
        if (feature == nullptr) {
            continue;
        }
        const float px = feature->coordsPixel[0];
        if (!(left <= px && px <= right)) {
            continue;
        }
        // Offsets truncate toward zero, so |offset| < r + 1 is a truncated offset of at most r.
        const double offsetX = static_cast<double>(x) - px;
        const double offsetY = static_cast<double>(y) - feature->coordsPixel[1];
        if (!(std::fabs(offsetX) < reachPlusOne && std::fabs(offsetY) < reachPlusOne)) {
            continue;
        }
        const auto dx = static_cast<long long>(offsetX);
        const auto dy = static_cast<long long>(offsetY);
        if (dx * dx + dy * dy > r * r || (skipMatched && feature->isExcluded)) {
            continue;
        }
        out.push_back(static_cast<int>(p));
    }
}

void SpatialKNNMatcher::matchSpatially(int* levelCounts, const KeyFrame& kf, const TrackingPoints& points,
                                       bool useAllDescriptors, int radius, int maxDistance, float maxRatio,
                                       bool radiusAdditive, bool exclusive,
                                       const ScaledSubImage<unsigned char>* mask) const {
    TrackingMatch matching(*this, levelCounts, kf, useAllDescriptors, radius, maxDistance, maxRatio, radiusAdditive,
                           exclusive, mask, false);
    matching.matchAll(points);
}

void SpatialKNNMatcher::matchSpatiallyWithOutlierRemoval(int* levelCounts, const KeyFrame& kf,
                                                         const TrackingPoints& points, bool useAllDescriptors,
                                                         int radius, int maxDistance, float maxRatio,
                                                         bool radiusAdditive, bool exclusive,
                                                         const ScaledSubImage<unsigned char>* mask) const {
    TrackingMatch matching(*this, levelCounts, kf, useAllDescriptors, radius, maxDistance, maxRatio, radiusAdditive,
                           exclusive, mask, true);
    matching.matchAll(points);
}

SpatialKNNMatcher::CandidateSets SpatialKNNMatcher::calcKNearestNeighbours(const Points2& queries,
                                                                           const Points2& points, int k, float radius,
                                                                           TooN::Vector<2, float> offset) const {
    CandidateSets out;
    calcKNearestNeighbours(queries, points, k, radius, offset, out);
    return out;
}

void SpatialKNNMatcher::calcKNearestNeighbours(const Points2& queries, const Points2& points, int k, float radius,
                                               TooN::Vector<2, float> offset, CandidateSets& out) const {
    NeighbourScratch& s = neighbourScratch();
    setLength(out, s.spareLists, queries.size(), {});
    const float limit = radius > 0.0f ? radius * radius : FLT_MAX;
    const std::size_t places = k > 0 ? static_cast<std::size_t>(k) : 0;
    std::vector<float>& distances = s.distances;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        std::vector<unsigned>& nearest = out[i];
        nearest.clear();
        distances.clear();
        if (places == 0) {
            continue;
        }
        const float qx = queries[i][0] + offset[0];
        const float qy = queries[i][1] + offset[1];
        // All distances first, in a loop without branches that the compiler can vectorise; most
        // points are then passed over by one comparison.
        std::vector<float>& toEveryPoint = s.toEveryPoint;
        toEveryPoint.resize(points.size());
        for (std::size_t j = 0; j < points.size(); ++j) {
            const float dx = points[j][0] - qx;
            const float dy = points[j][1] - qy;
            toEveryPoint[j] = dx * dx + dy * dy;
        }
        for (std::size_t j = 0; j < points.size(); ++j) {
            const float d = toEveryPoint[j];
            // A slot holds a point only for a distance below the empty slots' largest float.
            if (!(d <= limit && d < FLT_MAX)) {
                continue;
            }
            const auto at = static_cast<std::size_t>(std::upper_bound(distances.begin(), distances.end(), d) -
                                                     distances.begin());
            if (at == places) {
                continue;
            }
            if (distances.size() == places) {
                distances.pop_back();
                nearest.pop_back();
            }
            distances.insert(distances.begin() + static_cast<std::ptrdiff_t>(at), d);
            nearest.insert(nearest.begin() + static_cast<std::ptrdiff_t>(at), static_cast<unsigned>(j));
        }
    }
}

void SpatialKNNMatcher::candidateMatch(const Layer<unsigned char>& query, const Layer<unsigned char>& train,
                                       std::vector<Match>& out, float maxDistance, float maxRatio,
                                       const CandidateSets& candidates) const {
    static const std::vector<int> allRows;
    candidateMatch(query, train, maxDistance, maxRatio, out, candidates, allRows);
}

void SpatialKNNMatcher::candidateMatch(const Layer<unsigned char>& query, const Layer<unsigned char>& train,
                                       float maxDistance, float maxRatio, std::vector<Match>& out,
                                       const CandidateSets& candidates, const std::vector<int>& queryRows) const {
    const std::size_t count =
        queryRows.empty() ? static_cast<std::size_t>(std::max(query.height, 0)) : queryRows.size();
    out.reserve(out.size() + count);
    const cmp::HammingKernel distance = train.width == query.width ? BFMatcher::distanceFor(query.width) : nullptr;
    if (distance == nullptr) {
        return;
    }
    const auto rowAt = [&train](std::size_t t) { return train.ptr(0, static_cast<int>(t)); };
    // Without candidate sets every query meets every training row: the distances come a run of
    // rows at a time from one call, offered in the same order as one by one.
    const cmp::HammingRowsKernel rowsDistance =
        query.width == 32 ? &cmp::hamming_distances_256 : (query.width == 64 ? &cmp::hamming_distances_512 : nullptr);
    const std::size_t trainRows = static_cast<std::size_t>(std::max(train.height, 0));
    const std::size_t trainStride = static_cast<std::size_t>(train.stride) * static_cast<std::size_t>(train.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const int row = queryRows.empty() ? static_cast<int>(i) : queryRows[i];
        if (row < 0 || row >= query.height) {
            continue;
        }
        Nearest nearest;
        if (candidates.empty() && rowsDistance != nullptr) {
            constexpr std::size_t kRun = 128;
            std::uint32_t run[kRun];
            for (std::size_t first = 0; first < trainRows; first += kRun) {
                const std::size_t runLength = std::min(kRun, trainRows - first);
                rowsDistance(query.ptr(0, row), rowAt(first), trainStride, runLength, run);
                for (std::size_t t = 0; t < runLength; ++t) {
                    nearest.offer(static_cast<int>(first + t), static_cast<float>(run[t]));
                }
            }
        } else {
            nearest = nearestOf(distance, query.ptr(0, row), candidateSet(candidates, i), trainRows, rowAt);
        }
        if (nearest.index >= 0 && maxDistance > nearest.best && maxRatio > nearest.best / nearest.second) {
            out.push_back(Match{row, nearest.index, nearest.best});
        }
    }
}

void SpatialKNNMatcher::candidateMatch(const Layer<unsigned char>& query, const FeaturePoints& train,
                                       std::vector<Match>& out, float maxDistance, float maxRatio,
                                       const CandidateSets& candidates) const {
    const std::size_t count = static_cast<std::size_t>(std::max(query.height, 0));
    out.reserve(out.size() + count);
    const int length = query.width;
    const cmp::HammingKernel distance = BFMatcher::distanceFor(length);
    if (distance == nullptr) {
        return;
    }
    const auto rowAt = [&train, length](std::size_t t) -> const unsigned char* {
        const FeaturePoint* point = train[t].get();
        const bool comparable = point != nullptr && point->descriptorLength == length &&
                                point->descriptor.size() >= static_cast<std::size_t>(length);
        return comparable ? point->descriptor.data() : nullptr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const Nearest nearest = nearestOf(distance, query.ptr(0, static_cast<int>(i)), candidateSet(candidates, i),
                                          train.size(), rowAt);
        const float ratio = nearest.best / nearest.second;
        if (nearest.index >= 0 && maxDistance >= nearest.best && maxRatio >= ratio) {
            out.push_back(Match{static_cast<int>(i), nearest.index, nearest.best, ratio});
        }
    }
}

}  // namespace keldra
