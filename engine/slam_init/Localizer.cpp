/*
 * Localizes a keyframe in a map collection. `localize` filters the frame's feature points by a
 * mask and lets the collection pick a map; the search then takes candidate keyframes from a prior
 * pose (nearest keyframes and covisible ones) or from a vote of forest matches, matches the frame
 * against those keyframes' observations, and refines a pose from each candidate, then from an EPnP
 * estimate, then from the best failed attempt. An accepted pose is compared with its mirror across
 * the dominant plane of its inliers. One Workspace of buffers and estimator is reused across
 * calls; the configuration is copied once per call under a mutex.
 */
#include "engine/slam_init/Localizer.h"

#include "common/core/SoleHolder.h"

#include "engine/estimation/BundleOstrum.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/MatchFilters.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/EfficientPnP.h"
#include "engine/map/Map.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/optimization/EstimatorType.h"
#include "engine/rotation/OrthonormalRows.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <Eigen/Eigenvalues>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace keldra {

namespace {

using Vector3 = TooN::Vector<3, float>;
using Matrix3 = TooN::Matrix<3, 3, float>;

// Random triples drawn when looking for the dominant plane.
constexpr int kPlaneSamples = 300;
// A point's distance to a sampled plane counts at most this much toward the plane's score, and a
// point nearer than it is an inlier of the final fit.
constexpr double kPlaneResidualCap = 0.05;
// The ratio trimming of the matches against keyframe observations starts at this many matches.
constexpr std::size_t kTrimmedMatchCount = 25;
// Orientation window of the matches against keyframe observations: 360 / 7 one-degree bins.
constexpr int kOrientationWindowDivisor = 7;
// Fewest EPnP inliers that make a candidate keyframe.
constexpr int kMinEpnpInliers = 10;
// Observations at pyramid levels above this make no reference row.
constexpr std::int32_t kFinestReferenceLevels = 2;
// The map format version (times ten) from which observations carry their own orientation.
constexpr std::int32_t kObservationOrientationVersion = 80;
// The crop mask's value inside a window, in the range the keep filter keeps.
constexpr unsigned char kCropWindowValue = 32;

// The sign is tested before the cast, so -1 is rejected instead of wrapping to a huge unsigned
// index.
bool isIndexIn(int index, std::size_t size) {
    return index >= 0 && static_cast<std::size_t>(index) < size;
}

// The map point and frame feature of a match, or null when either index lies outside its list or
// names an empty entry.
struct MatchedPair {
    const MapPoint* point = nullptr;
    const FeaturePoint* feature = nullptr;
};

// queryIdx indexes the map points, trainIdx the frame's feature points.
MatchedPair pairOf(const Match& match, const std::vector<MapPoint>& mapPoints, const Localizer::FeaturePoints& points) {
    if (!isIndexIn(match.queryIdx, mapPoints.size()) || !isIndexIn(match.trainIdx, points.size())) {
        return {};
    }
    const MapPoint& point = mapPoints[static_cast<std::size_t>(match.queryIdx)];
    const FeaturePoint* feature = points[static_cast<std::size_t>(match.trainIdx)].get();
    if (!point.hasData() || feature == nullptr) {
        return {};
    }
    return {&point, feature};
}

// A pixel coordinate truncated toward zero; false for one that is not finite or lies far outside
// any image, where the conversion would be undefined.
bool truncatedCoordinate(float value, std::int64_t& truncated) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too: NaN and 2e9 give false, -3.9 gives -3 and 12.7 gives 12.
    if (!(std::fabs(value) < 1e9f)) {
        return false;
    }
    truncated = static_cast<std::int64_t>(value);
    return true;
}

// [from, to) of one axis of a crop window around `centre`: from max(centre - h, 0) to centre + h,
// or to size - 1 when centre + h reaches the size.
std::pair<std::int64_t, std::int64_t> cropRange(std::int64_t centre, std::int64_t h, std::int64_t size) {
    // For example centre 5, h 10, size 640 gives [0, 15); centre 635 gives [625, 639), since 645
    // reaches the size.
    const std::int64_t from = std::max<std::int64_t>(centre - h, 0);
    const std::int64_t to = centre + h < size ? centre + h : size - 1;
    return {from, to};
}

// The order of the fallback: more inliers first, then the smaller inlier error; an error that is
// not a number counts as the largest.
bool betterAttempt(const PoseResult& a, const PoseResult& b) {
    if (a.inlierCount != b.inlierCount) {
        return a.inlierCount > b.inlierCount;
    }
    const auto error = [](const PoseResult& r) {
        // With NaN as infinity a finite error wins a tie of inlier counts, and two NaN errors
        // count as equal, which keeps the earlier attempt.
        return std::isnan(r.inlierError) ? std::numeric_limits<float>::infinity() : r.inlierError;
    };
    return error(a) < error(b);
}

// A result as a new one is, its inlier points kept for the next refinement to refill.
void resetResult(PoseResult& result) {
    // Only inliers this result alone holds are kept as spares; one shared with anything else is
    // just released by the clear below.
    for (std::shared_ptr<TrackingPoint>& inlier : result.inliers) {
        if (ovrix::common_code::isSoleHolder(inlier)) {
            result.spareInliers.push_back(std::move(inlier));
        }
    }
    result.inliers.clear();
    // Every listed field takes a default-constructed result's value; the spare inliers and any
    // unlisted field keep theirs.
    const PoseResult fresh;
    result.inlierCount = fresh.inlierCount;
    result.inlierRatio = fresh.inlierRatio;
    result.inlierError = fresh.inlierError;
    result.meanError = fresh.meanError;
    result.outlierError = fresh.outlierError;
    result.finalCost = fresh.finalCost;
    result.pose = fresh.pose;
    result.threshold = fresh.threshold;
}

std::size_t drawIndex(std::size_t count) {
    // The caller must pass a positive count; the plane search passes at least 3.
    return static_cast<std::size_t>(static_cast<unsigned>(OXRandGen::draw())) % count;
}

}  // namespace

// Storage the searches reuse, so that a warm search allocates little: the pose estimator with its
// term pool, the tracking points handed to it, and the buffers of the matching and the plane fit.
struct Localizer::Workspace {
    // One estimator for every refinement, set before each: a new one would build its term pool.
    BundleOstrum estimator;
    // Tracking point k is the k-th usable match of a refinement; grows, never shrinks.
    std::vector<std::unique_ptr<TrackingPoint>> trackingPoints;
    // Pointers into trackingPoints: the current refinement's points in match order.
    std::vector<TrackingPoint*> refined;
    // The frame's feature points of the current localize call; emptied before it returns.
    FeaturePoints framePoints;
    std::vector<KeyFrame> voters;
    Layer<unsigned char> cropMask;
    // The reference rows' descriptors back to back, row by row, handed to the table as its data.
    std::vector<unsigned char> descriptorBytes;
    // One orientation per reference row, from the observation or from its point depending on the
    // map version.
    std::vector<float> orientations;
    std::vector<InterestPoint> referenceAngles;
    std::vector<InterestPoint> featureAngles;
    std::vector<Match> consistent;
    // The lists of one search; they hold map points and keyframes only while it runs.
    std::vector<Match> forestMatches;
    std::vector<Match> matches;
    std::vector<KeyFrame> candidates;
    std::vector<KeyFrame> closest;
    std::vector<KeyFrame> covisible;
    std::vector<MapPoint> mapPoints;
    // The reference rows of the matching against observations.
    Layer<unsigned char> table;
    // Refinements: the first attemptCount are the search's attempts so far; the mirror
    // refinement of the dominant-plane check has its own.
    std::vector<PoseResult> attempts;
    // Counts only failed refinements; a successful one ends the search and leaves its slot
    // uncounted.
    std::size_t attemptCount = 0;
    PoseResult mirrored;
    // The candidate keyframe an EPnP estimate makes, used again once no one else holds it.
    KeyFrame epnpCandidate;
    // For each frame feature the index of its nearest match, -1 without one.
    std::vector<int> nearestMatchOf;
    std::vector<float> ratios;
    std::vector<Vector3> planePoints;
    std::vector<EfficientPnP::Point3> worldPoints;
    std::vector<EfficientPnP::Point2> imagePoints;
    std::vector<float> weights;
    std::vector<bool> inlierFlags;
    // Over the three lists above; made again when the camera changes, reset otherwise.
    std::unique_ptr<EfficientPnP> pnp;
    // Zero until the first EPnP run, then the camera matrix the current EfficientPnP was built
    // for.
    EfficientPnP::Matrix3 pnpCamera = TooN::Zeros;

    // Grows the pool to k + 1 points when needed. The points live behind unique_ptrs, so growth
    // moves no point and the pointers in refined stay valid.
    TrackingPoint& trackingPoint(std::size_t k) {
        while (trackingPoints.size() <= k) {
            trackingPoints.push_back(std::make_unique<TrackingPoint>());
        }
        return *trackingPoints[k];
    }
};

Localizer::Localizer(bool lowPower) : _configuration(lowPower), _workspace(std::make_unique<Workspace>()) {}

Localizer::~Localizer() = default;

void Localizer::setLowPowerMode(bool lowPower) {
    // Built outside the lock: the build takes the configuration store's lock.
    const LocalizerConfiguration rebuilt(lowPower);
    // The lock covers only the assignment of the already built configuration.
    const std::lock_guard<std::mutex> lock(_configurationMutex);
    _configuration = rebuilt;
}

LocalizerConfiguration Localizer::currentConfiguration() const {
    const std::lock_guard<std::mutex> lock(_configurationMutex);
    // A copy, so a search keeps one configuration throughout even when setLowPowerMode runs
    // meanwhile.
    return _configuration;
}

Result3D Localizer::localize(const KeyFrame& frame, const std::shared_ptr<MapCollection>& collection,
                             const ScaledSubImage<unsigned char>& mask, bool useForestPose,
                             const std::optional<TooN::SE3<float>>& priorPose) {
    const RandomStream::Binding binding(_random);
    // Read once; every step of this search uses this copy.
    const LocalizerConfiguration config = currentConfiguration();
    Result3D result;
    FeaturePoints& points = _workspace->framePoints;
    const Image<unsigned char>& base = frame.getLevel(0).image;
    // The mask is applied only to a frame with a level-0 image of positive size.
    if (base.width > 0 && base.height > 0) {
        frame.getFeaturePointsFiltered(mask, false, points);
    } else {
        // No image to hold the mask against: nothing is covered.
        points.assign(frame->featurePoints.begin(), frame->featurePoints.end());
    }
    // The classifier answers 0 for a collection without maps, and may name a map the collection
    // no longer holds: neither is a recognised map.
    if (collection && !collection->empty()) {
        const int index = collection->classifyAgainstCollection(points);
        // Without a recognised map the search does not run and the result goes back as built.
        if (isIndexIn(index, collection->size())) {
            result.mapIndex = index;
            result.valid = findBestCandidate(frame, points, *collection, result, priorPose, useForestPose, config);
        }
    }
    // The frame's points are released before return, like the search lists below.
    points.clear();
    // The search holds no keyframe or map point beyond its call.
    Workspace& work = *_workspace;
    work.candidates.clear();
    work.closest.clear();
    work.covisible.clear();
    work.mapPoints.clear();
    // The run time is always reported as 0.
    result.recoRunTime = 0.0;
    return result;
}

bool Localizer::findBestCandidate(const KeyFrame& frame, FeaturePoints& points, const MapCollection& collection,
                                  Result3D& result, const std::optional<TooN::SE3<float>>& priorPose,
                                  bool useForestPose) {
    return findBestCandidate(frame, points, collection, result, priorPose, useForestPose, currentConfiguration());
}

bool Localizer::findBestCandidate(const KeyFrame& frame, FeaturePoints& points, const MapCollection& collection,
                                  Result3D& result, const std::optional<TooN::SE3<float>>& priorPose,
                                  bool useForestPose, const LocalizerConfiguration& config) {
    // result.mapIndex must name a map of the collection; localize checks it before calling.
    const Map& map = collection[result.mapIndex];
    const MapReader reader(map);
    if (!reader.isGood()) {
        return false;
    }
    Workspace& work = *_workspace;
    std::vector<KeyFrame>& candidates = work.candidates;
    candidates.clear();
    // Failed attempts of an earlier search must not compete in this one's fallback.
    work.attemptCount = 0;

    if (priorPose) {
        // One keyframe in ten, but at least 10: 250 keyframes give 25, 40 give 10.
        const std::size_t k = std::max<std::size_t>(10, reader.getKeyFrames().size() / 10);
        std::vector<KeyFrame>& closest = work.closest;
        reader.get().getClosestKeyFrames(*priorPose, k, closest);
        if (!closest.empty()) {
            std::vector<KeyFrame>& covisible = work.covisible;
            // Covisibility is taken from the first keyframe of the closest list only.
            reader.get().getCoVisibleKeyFrames(closest.front(), k, false, covisible);
            candidates.reserve(closest.size() + covisible.size());
            candidates.insert(candidates.end(), closest.begin(), closest.end());
            candidates.insert(candidates.end(), covisible.begin(), covisible.end());
            // Sorting brings a keyframe that is both close and covisible next to itself, so unique
            // keeps one of them; `same` is the equivalence operator< implies.
            std::sort(candidates.begin(), candidates.end());
            const auto same = [](const KeyFrame& a, const KeyFrame& b) { return !(a < b) && !(b < a); };
            candidates.erase(std::unique(candidates.begin(), candidates.end(), same), candidates.end());
        }
    } else {
        std::vector<Match>& forestMatches = work.forestMatches;
        reader.matchAgainstMapPoints(points, static_cast<float>(config.RATIO_MATCHING_FOREST),
                                     config.THRESHOLD_MATCHING_FOREST, forestMatches);
        // The bound is clamped at 0 so a negative setting does not turn into a huge unsigned
        // count.
        if (forestMatches.size() < static_cast<std::size_t>(std::max(config.MIN_MATCHES_POSE, 0))) {
            return false;
        }
        // Leaves the vote winner's pose in result.pose, the starting pose of the forest attempt
        // below.
        createHistogram(forestMatches, result.pose, map, config, candidates);
        if (candidates.empty()) {
            return false;
        }
        result.matches = static_cast<std::int32_t>(forestMatches.size());
        // The forest matches index the map's own point list; a success here skips the cropping and
        // the keyframe matching.
        if (useForestPose && attemptPose(frame, points, forestMatches, reader.getPoints(), result, config)) {
            return true;
        }
        // Otherwise only the frame features near a forest match remain for the keyframe matching.
        cropPointsInCurrentFrame(frame, forestMatches, points, config);
    }

    std::vector<MapPoint>& mapPoints = work.mapPoints;
    mapPoints.clear();
    std::vector<Match>& matches = work.matches;
    // The matches' queryIdx refers to mapPoints, which this call fills with one entry per
    // reference row.
    calculateMatchesWithHistogram(candidates, points, mapPoints, map, config, matches);
    result.matches = static_cast<std::int32_t>(matches.size());
    // With no frame feature point left there are no matches either: the ratio is 0, not 0 / 0.
    result.matchesRatio =
        points.empty() ? 0.0f : static_cast<float>(matches.size()) / static_cast<float>(points.size());
    if (matches.size() < static_cast<std::size_t>(std::max(config.MIN_MATCHES_POSE, 0))) {
        return false;
    }

    // Each candidate is tried from its own pose; the first accepted refinement ends the search.
    if (refineFromCandidates(frame, points, matches, candidates, mapPoints, result, config)) {
        return true;
    }
    candidates.clear();
    // The candidates are replaced by the single EPnP keyframe, or stay empty when EPnP finds no
    // pose.
    computePoseEpnp(frame, points, matches, candidates, mapPoints);
    if (refineFromCandidates(frame, points, matches, candidates, mapPoints, result, config)) {
        return true;
    }

    // No failed attempt to fall back on: no candidate was tried.
    if (work.attemptCount == 0) {
        return false;
    }
    // The best attempt; of equally good ones the first.
    std::size_t best = 0;
    for (std::size_t i = 1; i < work.attemptCount; ++i) {
        if (betterAttempt(work.attempts[i], work.attempts[best])) {
            best = i;
        }
    }
    const PoseResult& chosen = secondPose(frame, mapPoints, matches, points, work.attempts[best], config);
    result.pose = chosen.pose;
    result.inlierRatio = static_cast<float>(chosen.inlierRatio);
    // The fallback is accepted only above the second-pass bound, judged on the mirror-checked
    // result.
    return chosen.inlierCount > config.MIN_INLIERS_POSE_SECOND_PASS;
}

bool Localizer::refineFromCandidates(const KeyFrame& frame, const FeaturePoints& points,
                                     const std::vector<Match>& matches, const std::vector<KeyFrame>& candidates,
                                     const std::vector<MapPoint>& mapPoints, Result3D& result,
                                     const LocalizerConfiguration& config) {
    for (const KeyFrame& candidate : candidates) {
        // result.pose is overwritten with each candidate's pose before its attempt, so it serves
        // as both input and output.
        result.pose = candidate.getCamFromWorld();
        if (attemptPose(frame, points, matches, mapPoints, result, config)) {
            return true;
        }
    }
    return false;
}

bool Localizer::attemptPose(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                            const std::vector<MapPoint>& mapPoints, Result3D& result,
                            const LocalizerConfiguration& config) {
    Workspace& work = *_workspace;
    // Slots are reused: a new one is appended only when every existing slot holds a counted
    // attempt.
    if (work.attemptCount == work.attempts.size()) {
        work.attempts.emplace_back();
    }
    PoseResult& attempt = work.attempts[work.attemptCount];
    refinePose(frame, points, matches, result.pose, mapPoints, config, attempt);
    // Strictly more inliers than the first-pass bound are needed.
    if (attempt.inlierCount > config.MIN_INLIERS_POSE_FIRST_PASS) {
        const PoseResult& chosen = secondPose(frame, mapPoints, matches, points, attempt, config);
        result.pose = chosen.pose;
        result.inlierRatio = static_cast<float>(chosen.inlierRatio);
        return true;
    }
    // Only a failed attempt keeps its slot, for the fallback of findBestCandidate.
    ++work.attemptCount;
    return false;
}

std::vector<KeyFrame> Localizer::createHistogram(const std::vector<Match>& forestMatches, TooN::SE3<float>& pose,
                                                 const Map& map) {
    std::vector<KeyFrame> candidates;
    createHistogram(forestMatches, pose, map, currentConfiguration(), candidates);
    return candidates;
}

void Localizer::createHistogram(const std::vector<Match>& forestMatches, TooN::SE3<float>& pose, const Map& map,
                                const LocalizerConfiguration& config, std::vector<KeyFrame>& candidates) {
    candidates.clear();
    const MapReader reader(map);
    const Map& read = reader.get();
    const std::vector<MapPoint>& mapPoints = read.getPoints();
    // One entry per vote; sorted, equal keyframes stand together in the order of the vote table.
    std::vector<KeyFrame>& voters = _workspace->voters;
    voters.clear();
    for (const Match& match : forestMatches) {
        if (!isIndexIn(match.queryIdx, mapPoints.size())) {
            continue;
        }
        const MapPoint& point = mapPoints[static_cast<std::size_t>(match.queryIdx)];
        // Points that are empty or no longer in the map give no votes.
        if (!point.hasData() || !read.hasMapPoint(point)) {
            continue;
        }
        // Every keyframe observing a matched point gets one vote, so a keyframe seeing 30 matched
        // points gets 30.
        for (const auto& observer : read.getMeasurements(point)) {
            voters.push_back(observer.first);
        }
    }
    // Without votes the candidates stay empty and `pose` is left unchanged.
    if (voters.empty()) {
        return;
    }
    std::sort(voters.begin(), voters.end());

    const auto observationsOf = [&read](const KeyFrame& keyFrame) -> std::size_t {
        return read.hasKeyFrame(keyFrame) ? read.getMeasurements(keyFrame).size() : 0;
    };
    std::size_t winner = 0;
    std::size_t bestVotes = 0;
    std::size_t winnerObservations = 0;
    // Counts the runs of equal keyframes in the sorted list: A A B B B C gives A 2, B 3, C 1, and
    // B wins.
    for (std::size_t first = 0; first < voters.size();) {
        std::size_t end = first + 1;
        while (end < voters.size() && !(voters[first] < voters[end])) {
            ++end;
        }
        const std::size_t votes = end - first;
        if (votes > bestVotes) {
            winner = first;
            bestVotes = votes;
            winnerObservations = observationsOf(voters[first]);
        } else if (votes == bestVotes) {
            const std::size_t observations = observationsOf(voters[first]);
            if (observations >= winnerObservations) {
                winner = first;
                winnerObservations = observations;
            }
        }
        first = end;
    }
    // Copied out before the vote list is cleared.
    const KeyFrame chosen = voters[winner];
    voters.clear();
    pose = chosen.getCamFromWorld();
    // The candidates are the winner's covisible keyframes; a negative configured number is clamped
    // to 0.
    read.getCoVisibleKeyFrames(chosen, static_cast<std::size_t>(std::max(config.NUMBER_OF_COVISIBLE_KFS, 0)), true,
                               candidates);
}

void Localizer::cropPointsInCurrentFrame(const KeyFrame& frame, const std::vector<Match>& forestMatches,
                                         FeaturePoints& points) {
    cropPointsInCurrentFrame(frame, forestMatches, points, currentConfiguration());
}

void Localizer::cropPointsInCurrentFrame(const KeyFrame& frame, const std::vector<Match>& forestMatches,
                                         FeaturePoints& points, const LocalizerConfiguration& config) {
    const Image<unsigned char>& base = frame.getLevel(0).image;
    const int width = base.width;
    const int height = base.height;
    // Without an image there is nothing to crop against, and every point is dropped.
    if (width <= 0 || height <= 0) {
        points.clear();
        return;
    }
    Layer<unsigned char>& mask = _workspace->cropMask;
    mask.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    const std::int64_t h = config.HALF_WINDOW_SIZE_CROP;
    for (const Match& match : forestMatches) {
        // Matches naming no feature point mark nothing.
        if (!isIndexIn(match.trainIdx, points.size()) || !points[static_cast<std::size_t>(match.trainIdx)]) {
            continue;
        }
        const FeaturePoint& feature = *points[static_cast<std::size_t>(match.trainIdx)];
        std::int64_t x = 0;
        std::int64_t y = 0;
        // A feature with a non-finite or far-off coordinate marks nothing.
        if (!truncatedCoordinate(feature.coordsPixel[0], x) || !truncatedCoordinate(feature.coordsPixel[1], y)) {
            continue;
        }
        const auto columns = cropRange(x, h, width);
        const auto rows = cropRange(y, h, height);
        // A window lying entirely outside the image, such as one around x = -20 with h 10, is
        // empty and skipped.
        if (columns.first >= columns.second || rows.first >= rows.second) {
            continue;
        }
        for (std::int64_t row = rows.first; row < rows.second; ++row) {
            unsigned char* line = mask.ptr(0, static_cast<int>(row));
            // Rows and columns are half-open: [from, to) of each range is marked.
            std::fill(line + columns.first, line + columns.second, kCropWindowValue);
        }
    }
    const ScaledSubImage<unsigned char> view(mask, 1.0f, 0, 0, width, height);
    // The frame's points are filtered again against the marked mask, replacing the list, so the
    // forest matches' feature indices may no longer fit it.
    frame.getFeaturePointsFiltered(view, true, points);
}

std::vector<Match> Localizer::calculateMatchesWithHistogram(const std::vector<KeyFrame>& candidates,
                                                            const FeaturePoints& points,
                                                            std::vector<MapPoint>& mapPoints, const Map& map) {
    std::vector<Match> matches;
    calculateMatchesWithHistogram(candidates, points, mapPoints, map, currentConfiguration(), matches);
    return matches;
}

void Localizer::calculateMatchesWithHistogram(const std::vector<KeyFrame>& candidates, const FeaturePoints& points,
                                              std::vector<MapPoint>& mapPoints, const Map& map,
                                              const LocalizerConfiguration& config, std::vector<Match>& matches) {
    Workspace& work = *_workspace;
    matches.clear();
    const MapReader reader(map);
    const Map& read = reader.get();
    const std::vector<MapPoint>& allPoints = read.getPoints();
    // The descriptor width comes from the map's first point; a map whose first point has no
    // descriptor yields no matches.
    if (allPoints.empty() || !allPoints.front().hasData() || allPoints.front()->descriptor.empty()) {
        return;
    }
    const std::size_t width = allPoints.front()->descriptor.size();
    const bool ownOrientations = read.getMapVersion() >= kObservationOrientationVersion;

    // Rows of the reference table, one per usable observation, and their points and orientations.
    const std::size_t firstRow = mapPoints.size();
    work.descriptorBytes.clear();
    work.orientations.clear();
    for (const KeyFrame& candidate : candidates) {
        if (!read.hasKeyFrame(candidate)) {
            continue;
        }
        for (const auto& link : read.getMeasurements(candidate)) {
            const MapPoint& point = link.first;
            const Measurement& observation = link.second;
            // A descriptor of another length would shift every later row off its point.
            if (observation.level < 0 || observation.level > kFinestReferenceLevels ||
                observation.desc.size() != width || !point.hasData()) {
                continue;
            }
            // mapPoints, orientations and descriptorBytes grow together, one entry per row, so row
            // r's point is mapPoints[firstRow + r].
            mapPoints.push_back(point);
            work.orientations.push_back(ownOrientations ? observation.orientation : point->orientation);
            work.descriptorBytes.insert(work.descriptorBytes.end(), observation.desc.begin(), observation.desc.end());
        }
    }
    const std::size_t rows = work.orientations.size();
    if (rows == 0) {
        return;
    }
    Layer<unsigned char>& table = work.table;
    // A table of `rows` rows of `width` descriptor bytes each.
    table.resize(static_cast<int>(width), static_cast<int>(rows), work.descriptorBytes.data(), 0,
                 FrameColorSpace::Grey);
    static const SpatialKNNMatcher::CandidateSets kEveryFeature;
    // Here queryIdx is a table row counted from 0 and trainIdx a frame feature.
    SpatialKNNMatcher().candidateMatch(table, points, matches, static_cast<float>(config.THRESHOLD_MATCHING_HISTOGRAM),
                                       static_cast<float>(config.RATIO_MATCHING_HISTOGRAM), kEveryFeature);

    // Orientation consistency; only the angles take part in the filter.
    if (std::any_of(work.orientations.begin(), work.orientations.end(), [](float o) { return o != 0.0f; })) {
        work.referenceAngles.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            work.referenceAngles[i].angle = work.orientations[i];
        }
        work.featureAngles.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            // A missing frame point gets a NaN angle.
            work.featureAngles[i].angle = points[i] ? points[i]->angle : std::numeric_limits<double>::quiet_NaN();
        }
        work.consistent.clear();
        ir_removeOutliers(work.referenceAngles, work.featureAngles, matches, work.consistent, true,
                          kOrientationWindowDivisor);
        // The matches become the orientation-consistent subset.
        matches.assign(work.consistent.begin(), work.consistent.end());
    }

    // One match per frame feature: the nearest, of equal distances the last.
    work.nearestMatchOf.assign(points.size(), -1);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        int& nearest = work.nearestMatchOf[static_cast<std::size_t>(matches[i].trainIdx)];
        // With <= a later match of equal distance displaces an earlier one: rows 10 and 12 at
        // distance 30 on one feature keep row 12.
        if (nearest < 0 || matches[i].distance <= matches[static_cast<std::size_t>(nearest)].distance) {
            nearest = static_cast<int>(i);
        }
    }
    // Compacts in place, keeping the matches' order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (work.nearestMatchOf[static_cast<std::size_t>(matches[i].trainIdx)] == static_cast<int>(i)) {
            matches[kept++] = matches[i];
        }
    }
    matches.resize(kept);

    // Ambiguous matches go: those whose ratio is not below the smaller of median and mean. A ratio
    // of 0 (an exact, unrivalled match) always stays, even when it is the median itself.
    if (matches.size() >= kTrimmedMatchCount) {
        work.ratios.clear();
        double sum = 0.0;
        for (const Match& match : matches) {
            work.ratios.push_back(match.ratio);
            sum += match.ratio;
        }
        std::sort(work.ratios.begin(), work.ratios.end());
        // The element at size / 2: of 25 ratios the 13th smallest, of 26 the 14th.
        const double median = work.ratios[work.ratios.size() / 2];
        const double bound = std::min(median, sum / static_cast<double>(matches.size()));
        matches.erase(std::remove_if(matches.begin(), matches.end(),
                                     [bound](const Match& match) {
                                         // Example: median 0.6 and mean 0.55 give a bound of 0.55;
                                         // ratio 0.5 stays, 0.55 and 0.7 go, 0 stays.
                                         return !(static_cast<double>(match.ratio) < bound || match.ratio == 0.0f);
                                     }),
                      matches.end());
    }

    for (Match& match : matches) {
        // Shifts table rows to indices into the caller's mapPoints.
        match.queryIdx += static_cast<int>(firstRow);
    }
}

PoseResult Localizer::computePoseBasedOnMatchesOstrum(const KeyFrame& frame, const FeaturePoints& points,
                                                      const std::vector<Match>& matches, TooN::SE3<float>& pose,
                                                      const std::vector<MapPoint>& mapPoints) {
    PoseResult result;
    // The estimator may change `pose`; the result's pose is whatever it leaves there.
    refinePose(frame, points, matches, pose, mapPoints, currentConfiguration(), result);
    return result;
}

void Localizer::refinePose(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                           TooN::SE3<float>& pose, const std::vector<MapPoint>& mapPoints,
                           const LocalizerConfiguration& config, PoseResult& result) {
    Workspace& work = *_workspace;
    // Earlier inliers this result alone holds go to its spares before the new estimate.
    resetResult(result);
    work.refined.clear();
    for (const Match& match : matches) {
        // Matches naming no usable point or feature are left out, so the k-th tracking point is
        // the k-th usable match.
        const MatchedPair pair = pairOf(match, mapPoints, points);
        if (pair.point == nullptr) {
            continue;
        }
        // What a new tracking point would hold, then the match's data.
        TrackingPoint& point = work.trackingPoint(work.refined.size());
        point.worldPos = pair.point->getWorldPos();
        point.pixFound = pair.feature->coordsPixel;
        point.sceneLevel = pair.feature->level;
        point.found = true;
        point.isInlier = false;
        point.lossScale = false;
        work.refined.push_back(&point);
    }
    BundleOstrum& estimator = work.estimator;
    // The outlier threshold is set squared: a setting of 3 gives 9.
    estimator.squaredErrorThreshold = config.POSE_OUTLIER_THRESHOLD * config.POSE_OUTLIER_THRESHOLD;
    estimator.estimatorType = static_cast<EstimatorType>(config.POSE_LOSS_FUNC);
    estimator.lossSigma = config.POSE_LOSS_SIGMA;
    estimator.estimatePose(frame, work.refined, pose, result);
    // The result carries the pose as refined, for callers that read only the result.
    result.pose = pose;
}

PoseResult Localizer::secondPose(const KeyFrame& frame, const std::vector<MapPoint>& mapPoints,
                                 const std::vector<Match>& matches, const FeaturePoints& points,
                                 const PoseResult& accepted) {
    return secondPose(frame, mapPoints, matches, points, accepted, currentConfiguration());
}

const PoseResult& Localizer::secondPose(const KeyFrame& frame, const std::vector<MapPoint>& mapPoints,
                                        const std::vector<Match>& matches, const FeaturePoints& points,
                                        const PoseResult& accepted, const LocalizerConfiguration& config) {
    std::vector<Vector3>& world = _workspace->planePoints;
    world.clear();
    // The world positions of the accepted pose's inliers, null entries skipped.
    for (const std::shared_ptr<TrackingPoint>& inlier : accepted.inliers) {
        if (inlier) {
            world.push_back(inlier->worldPos);
        }
    }
    // Three points are the fewest a plane can be fitted to.
    if (world.size() < 3) {
        return accepted;
    }
    const std::optional<TooN::SE3<float>> plane = findDominantPlane(world);
    if (!plane) {
        return accepted;
    }
    const Matrix3 planeRotation = plane->get_rotation().get_matrix();
    const Vector3 planeTranslation = plane->get_translation();

    // Camera from plane: M, and the inlier centroid (the plane's origin) in the camera, c.
    const Matrix3 M = accepted.pose.get_rotation().get_matrix() * planeRotation.T();
    const Vector3 c = accepted.pose.get_translation() - M * planeTranslation;
    const float n = c * c;
    // A centroid at the camera centre gives no line of sight to reflect across.
    if (!std::isfinite(n) || !(n > 0.0f)) {
        return accepted;
    }
    // The reflection through the plane perpendicular to the line of sight c: it maps c to -c.
    const Vector3 w = c / n;
    Matrix3 H = TooN::Identity;
    // The factor 2 / (w·w) normalises w, so its scaling by 1 / n changes nothing: H = I - 2 u u^T
    // with u the unit line of sight.
    H -= (2.0f / (w * w)) * (w.as_col() * w.as_row());
    // a0 and a1 are the plane's x and y axes in the camera, reflected; M.T()[i] is column i of M.
    const Vector3 a0 = H * M.T()[0];
    const Vector3 a1 = H * M.T()[1];
    Matrix3 N;
    N.T()[0] = a0;
    N.T()[1] = a1;
    // The third axis is the cross product, not the reflected third column, which keeps N a
    // rotation instead of a reflection.
    N.T()[2] = a0 ^ a1;
    if (!orthonormaliseRows(N)) {
        return accepted;
    }
    // N takes M's place: world to plane, then plane to camera by N.
    Matrix3 mirrorRotation = N * planeRotation;
    if (!orthonormaliseRows(mirrorRotation)) {
        return accepted;
    }
    // The plane turned by N about its origin, which stays at c.
    TooN::SE3<float> mirror(TooN::SO3<float>(mirrorRotation), N * planeTranslation + c);
    PoseResult& mirrored = _workspace->mirrored;
    refinePose(frame, points, matches, mirror, mapPoints, config, mirrored);
    // The mirror wins only with a strictly lower final cost; on a tie or a NaN cost the accepted
    // pose stays. The returned reference points at `accepted` or at the workspace's mirror result.
    return accepted.finalCost > mirrored.finalCost ? mirrored : accepted;
}

std::optional<TooN::SE3<float>> Localizer::findDominantPlane(const std::vector<Vector3>& points) {
    const std::size_t count = points.size();
    if (count < 3) {
        return std::nullopt;
    }
    double bestScore = std::numeric_limits<double>::max();
    bool found = false;
    Vector3 normal = TooN::Zeros;
    Vector3 centre = TooN::Zeros;
    // Each sample fits a plane through three distinct random points and scores every point against
    // it; the lowest score wins.
    for (int sample = 0; sample < kPlaneSamples; ++sample) {
        const std::size_t a = drawIndex(count);
        std::size_t b = drawIndex(count);
        // count is at least 3 here, so distinct indices exist for the redraws to reach.
        while (b == a) {
            b = drawIndex(count);
        }
        std::size_t c = drawIndex(count);
        while (c == a || c == b) {
            c = drawIndex(count);
        }
        const Vector3 cross = (points[b] - points[a]) ^ (points[c] - points[a]);
        const float squared = cross * cross;
        // Collinear or repeated points span no plane and are skipped.
        if (squared == 0.0f) {
            continue;
        }
        const Vector3 unitNormal = cross / std::sqrt(squared);
        const Vector3 sum = points[a] + points[b] + points[c];
        Vector3 sampleCentre;
        for (int k = 0; k < 3; ++k) {
            sampleCentre[k] = static_cast<float>(static_cast<double>(sum[k]) * 0.33333333);
        }
        double score = 0.0;
        for (const Vector3& p : points) {
            const Vector3 d = p - sampleCentre;
            if (d * d != 0.0f) {
                // A point 0.02 from the plane adds 0.02, one 0.3 from it adds only 0.05, so far
                // outliers cannot outweigh the fit.
                score += std::min(kPlaneResidualCap, static_cast<double>(std::fabs(unitNormal * d)));
            }
        }
        // On equal scores the earlier sample stays.
        if (score < bestScore) {
            bestScore = score;
            normal = unitNormal;
            centre = sampleCentre;
            found = true;
        }
    }
    // Every sample was degenerate.
    if (!found) {
        return std::nullopt;
    }

    // Least squares over the best plane's inliers: the normal is the direction of least scatter.
    Vector3 sum = TooN::Zeros;
    std::size_t inliers = 0;
    const auto isInlier = [&normal, &centre](const Vector3& p) {
        const Vector3 d = p - centre;
        // A point exactly at the sample centre does not count as an inlier.
        return d * d != 0.0f && std::fabs(normal * d) < kPlaneResidualCap;
    };
    for (const Vector3& p : points) {
        if (isInlier(p)) {
            sum += p;
            ++inliers;
        }
    }
    if (inliers < 3) {
        return std::nullopt;
    }
    const Vector3 mean = sum / static_cast<float>(inliers);
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const Vector3& p : points) {
        if (isInlier(p)) {
            const Eigen::Vector3d d(p[0] - mean[0], p[1] - mean[1], p[2] - mean[2]);
            scatter += d * d.transpose();
        }
    }
    // The scatter is symmetric; Eigen's solver returns eigenvalues in increasing order, so column
    // 0 is the direction of least scatter.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);
    if (eigen.info() != Eigen::Success) {
        return std::nullopt;
    }
    const Eigen::Vector3d least = eigen.eigenvectors().col(0);
    Vector3 planeNormal = TooN::makeVector(static_cast<float>(least[0]), static_cast<float>(least[1]),
                                           static_cast<float>(least[2]));
    // The normal's sign is fixed so that its z component is at most 0.
    if (planeNormal[2] > 0.0f) {
        planeNormal = -planeNormal;
    }
    // The world x axis projected onto the plane, the in-plane y axis, the normal.
    const Vector3 xAxis = TooN::makeVector(1.0f, 0.0f, 0.0f) - planeNormal[0] * planeNormal;
    Matrix3 rows;
    rows[0] = xAxis;
    // x, n × x and n form a right-handed frame, since (n × x) × n = x for x perpendicular to unit
    // n.
    rows[1] = planeNormal ^ xAxis;
    rows[2] = planeNormal;
    if (!orthonormaliseRows(rows)) {
        return std::nullopt;
    }
    const TooN::SO3<float> rotation(rows);
    // World to plane: the inlier mean goes to the origin and the normal to the z axis.
    return TooN::SE3<float>(rotation, -(rotation * mean));
}

void Localizer::computePoseEpnp(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                                std::vector<KeyFrame>& candidates, const std::vector<MapPoint>& mapPoints) {
    Workspace& work = *_workspace;
    work.worldPoints.clear();
    work.imagePoints.clear();
    work.weights.clear();
    for (const Match& match : matches) {
        const MatchedPair pair = pairOf(match, mapPoints, points);
        if (pair.point == nullptr) {
            continue;
        }
        const Vector3 world = pair.point->getWorldPos();
        const EfficientPnP::Point2& image = pair.feature->coordsPixel;
        // Matches with a non-finite world position or pixel are left out.
        if (!std::isfinite(world * world) || !std::isfinite(image * image)) {
            continue;
        }
        work.worldPoints.push_back(world);
        work.imagePoints.push_back(image);
        // Every correspondence weighs the same.
        work.weights.push_back(1.0f);
    }
    const EfficientPnP::Matrix3& camera = frame->cameraModel.spaceConversionMatrix;
    // EfficientPnP is built anew on the first call and whenever the frame's camera matrix changes,
    // otherwise reset and reused.
    if (!work.pnp || work.pnpCamera != camera) {
        work.pnp = std::make_unique<EfficientPnP>(camera, work.worldPoints, work.imagePoints, work.weights);
        work.pnpCamera = camera;
    } else {
        work.pnp->reset();
    }
    work.pnp->setRansacParameters(0.99f, 8, 50, 8, 0.02f, 5.991f, false, false);
    int inlierCount = 0;
    float score = -1.0f;
    const EfficientPnP::PoseMatrix estimate = work.pnp->iterateWithACRansac(work.inlierFlags, inlierCount, score);
    TooN::SE3<float> pose;
    // Fewer than 10 inliers, or an estimate that makes no camera pose, add no candidate.
    if (inlierCount < kMinEpnpInliers || !EfficientPnP::toCameraPose(estimate, pose)) {
        return;
    }
    // A new keyframe, made by emptying the last one when no one else holds it any more.
    KeyFrame& candidate = work.epnpCandidate;
    // Only when the workspace is the sole holder of the last candidate's data is it emptied and
    // reused; a keyframe someone still holds is replaced by a fresh one, so their copy is not
    // changed.
    if (ovrix::common_code::isSoleHolder(candidate.getSharedData())) {
        candidate->clear();
    } else {
        candidate = KeyFrame();
    }
    candidate.setCamFromWorld(pose);
    // At the front, so the EPnP pose is tried first.
    candidates.insert(candidates.begin(), candidate);
}

}  // namespace keldra
