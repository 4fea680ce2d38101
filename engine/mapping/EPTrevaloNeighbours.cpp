// The neighbours of a current keyframe, new points against them, and further measurements of
// the new points in them.
#include "engine/mapping/EPTrevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/RayAngles.h"

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// The newest map keyframes looked at for recent neighbours.
constexpr std::size_t kRecentLookBack = 50;
// The overlap test of neighbours: depths below this, parallax above this many degrees, and
// the fraction of the diagonal the ordered pending keyframes must score.
constexpr float kNeighbourMaxDepth = 10.0f;
// The depth and parallax bounds are shared by every test in chooseNeighbours; only the fraction
// changes.
constexpr float kNeighbourParallax = 1.0f;
constexpr float kOrderedPendingFraction = 0.5f;
// The response of new points made within one camera.
constexpr float kSameCameraResponse = 0.0f;

// Keyframes match when they share the same data object, not through sameKeyFrame.
bool isAmong(const std::vector<KeyFrame>& keyFrames, const KeyFrame& keyFrame) {
    return std::any_of(keyFrames.begin(), keyFrames.end(), [&keyFrame](const KeyFrame& listed) {
        return listed.getSharedData() == keyFrame.getSharedData();
    });
}

// The ray of pixel x of the keyframe, in world orientation.
TooN::Vector<3, float> worldRay(const KeyFrame& keyFrame, const TooN::Vector<2, float>& x,
                                TooN::Vector<2, float>& normalised) {
    // normalised receives the unprojected pixel; the returned ray is that point at depth 1, turned
    // by the transposed camera rotation, so it is not of unit length.
    keyFrame->cameraModel.unprojectPt(x, normalised);
    return keyFrame.getCamFromWorld().get_rotation().get_matrix().T() *
           TooN::makeVector(normalised[0], normalised[1], 1.0f);
}

}  // namespace

// New points against neighbours: 2 recent, 2 close, the 3 nearest pending and 3 newest pending
// keyframes. Measurements of new points: 5 of each, the pending ones sharpest first.
const EPTrevalo::NeighbourChoice EPTrevalo::kNewPointNeighbours{2, 0.8f, 2, 3, true, 3, 0.8f};
const EPTrevalo::NeighbourChoice EPTrevalo::kMeasurementNeighbours{5, 0.5f, 5, 5, false, 5, 0.5f};

// neighbourSet stays sorted by KeyFrame's < ordering. A duplicate is looked for only at the
// lower_bound position, and the result says whether the keyframe went in.
bool EPTrevalo::insertNeighbour(const KeyFrame& keyFrame) {
    const auto at = std::lower_bound(neighbourSet.begin(), neighbourSet.end(), keyFrame);
    if (at != neighbourSet.end() && sameKeyFrame(*at, keyFrame)) {
        return false;
    }
    neighbourSet.insert(at, keyFrame);
    return true;
}

bool EPTrevalo::isNeighbour(const KeyFrame& keyFrame) const {
    return std::binary_search(neighbourSet.begin(), neighbourSet.end(), keyFrame);
}

// Rebuilds neighbourSet for current[index] from four sources in turn: recent map keyframes, the
// sharpest close ones of the same camera index, ranked pending keyframes and the newest pending
// ones. Keyframes of the set itself are left out of each. Returns false only when there are no
// pending keyframes and the map lists no keyframe.
bool EPTrevalo::chooseNeighbours(const std::vector<KeyFrame>& current, std::size_t index,
                                 const NeighbourChoice& choice) {
    const KeyFrame& keyFrame = current[index];
    neighbourSet.clear();
    recentKeyFrames.clear();
    MapReader reader(map);
    const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
    const auto recentCount = static_cast<std::size_t>(choice.recentCount);
    std::size_t looked = 0;
    // Walks from the newest keyframe; looked counts every keyframe inspected, so at most 50 are
    // seen even when few pass.
    for (auto candidate = keyFrames.rbegin();
         candidate != keyFrames.rend() && looked < kRecentLookBack && recentKeyFrames.size() < recentCount;
         ++candidate, ++looked) {
        if (!isAmong(current, *candidate) && goodFrameForMatching(keyFrame, *candidate, kNeighbourMaxDepth,
                                                                  kNeighbourParallax, choice.recentFraction, false)) {
            recentKeyFrames.push_back(*candidate);
        }
    }
    for (const KeyFrame& recent : recentKeyFrames) {
        insertNeighbour(recent);
    }
    // recentKeyFrames now doubles as the exclusion list, holding the recent keyframes plus the
    // set, so the close keyframes are all new ones.
    recentKeyFrames.insert(recentKeyFrames.end(), current.begin(), current.end());
    // The position in the set serves as the camera index: only map keyframes whose frameId equals
    // index are close candidates.
    findCloseKeyframes(keyFrame, choice.closeCount, static_cast<int>(index), recentKeyFrames, closeKeyFrames);
    for (const KeyFrame& close : closeKeyFrames) {
        insertNeighbour(close);
    }
    // With no pending keyframe, the choice stops after the recent and close ones.
    if (pendingKeyFrames.empty()) {
        return !keyFrames.empty();
    }

    orderedPending.clear();
    const Vector3 centre = RayAngles::cameraCentre(keyFrame);
    for (const KeyFrame& pending : pendingKeyFrames) {
        if (isAmong(current, pending) || !goodFrameForMatching(keyFrame, pending, kNeighbourMaxDepth,
                                                               kNeighbourParallax, kOrderedPendingFraction, false)) {
            continue;
        }
        // pending's camera-from-world pose maps the keyframe's centre into pending's frame, where
        // pending's own centre is the origin, so the norm is the distance between the two centres.
        // Ranking is nearest first for distance and sharpest first otherwise, since descending is
        // the inverse of byDistance.
        const float key = choice.byDistance ? std::sqrt(TooN::norm_sq(pending.getCamFromWorld() * centre))
                                            : pending->laplacianVariance;
        // Two pending keyframes with the same key keep only the first, since insertByKey drops
        // equal keys.
        insertByKey(orderedPending, pending, key, !choice.byDistance);
    }
    const std::size_t ordered = std::min(orderedPending.size(), static_cast<std::size_t>(choice.orderedCount));
    for (std::size_t i = 0; i < ordered; ++i) {
        insertNeighbour(orderedPending[i].first);
    }
    orderedPending.clear();

    int inserted = 0;
    // Takes from the back of the pending list, newest first, until pendingCount are added; those
    // already chosen are skipped without counting.
    for (auto pending = pendingKeyFrames.rbegin(); pending != pendingKeyFrames.rend() && inserted < choice.pendingCount;
         ++pending) {
        if (!isAmong(current, *pending) && !isNeighbour(*pending) &&
            goodFrameForMatching(keyFrame, *pending, kNeighbourMaxDepth, kNeighbourParallax, choice.pendingFraction,
                                 false)) {
            insertNeighbour(*pending);
            ++inserted;
        }
    }
    return true;
}

// For each keyframe of the set in turn: pick neighbours, mark features already covered by map
// points or by points made earlier in this call, then search every neighbour for matches of the
// free source features within the orientation window. emitCandidates then appends the source's new
// points and their measurements. Both outputs start empty.
void EPTrevalo::createNewPointsForNeighbouringKeyframes(const std::vector<KeyFrame>& current,
                                                        std::vector<MapPoint>& points,
                                                        std::vector<Observation>& measurements) {
    points.clear();
    measurements.clear();
    for (std::size_t c = 0; c < current.size(); ++c) {
        const KeyFrame& source = current[c];
        startSource(source);
        {
            MapReader reader(map);
            // The continue leaves the loop body, so emitCandidates does not run for this source
            // either; the same holds when the source has no free features.
            if (!chooseNeighbours(current, c, kNewPointNeighbours)) {
                continue;
            }
            // The points the earlier current keyframes made here count as shown, as the map's do:
            // a feature they stand on makes no second point.
            occupancy(source, reader, neighbourOccupancy);
            addOccupied(source, points, neighbourOccupancy);
            candidateFeatures(source, neighbourOccupancy, sourceCandidates);
            if (sourceCandidates.empty()) {
                continue;
            }
            // The vector only grows; the loop below refills the first sourceCandidates.size()
            // lists for each neighbour.
            if (allowedTargets.size() < sourceCandidates.size()) {
                allowedTargets.resize(sourceCandidates.size());
            }
            const float sourceRoll = rollDegrees(source);
            for (const KeyFrame& neighbour : neighbourSet) {
                if (sameKeyFrame(neighbour, source)) {
                    continue;
                }
                pairCountOf(neighbour) = 0;
                const OrientationWindow window = OrientationWindow::between(sourceRoll, rollDegrees(neighbour));
                // neighbourOccupancy is overwritten with the neighbour's occupancy; the source's
                // is no longer needed once sourceCandidates holds its free features.
                occupancy(neighbour, reader, neighbourOccupancy);
                addOccupied(neighbour, points, neighbourOccupancy);
                candidateFeatures(neighbour, neighbourOccupancy, targetCandidates);
                for (std::size_t s = 0; s < sourceCandidates.size(); ++s) {
                    const double angle = source->interestPoints[static_cast<std::size_t>(sourceCandidates[s])].angle;
                    std::vector<unsigned>& allowed = allowedTargets[s];
                    allowed.clear();
                    for (const int t : targetCandidates) {
                        if (window.contains(
                                angleDifference(angle, neighbour->interestPoints[static_cast<std::size_t>(t)].angle))) {
                            allowed.push_back(static_cast<unsigned>(t));
                        }
                    }
                }
                // A pair within one camera searches with response 0, and a pair across cameras
                // with kOtherCamerasResponse.
                const float response =
                    source->frameId == neighbour->frameId ? kSameCameraResponse : kOtherCamerasResponse;
                searchPair(source, neighbour, sourceCandidates, allowedTargets, response);
            }
        }
        emitCandidates(source, points, measurements);
    }
}

// For each keyframe of the set, every non-bad new point that keyframe measures is searched in its
// neighbours that lack it. A match must be agreed by the descriptors, pass an epipolar test for
// undistorted first observers, and pass the ray and triangulation tests against every observer.
// Accepted measurements are committed per keyframe, so later keyframes of the set see them.
// Returns how many were added.
int EPTrevalo::findMeasurementsForNewPoints(const std::vector<KeyFrame>& current, const std::vector<MapPoint>& points) {
    if (points.empty()) {
        return 0;
    }
    // One counter per point: 0 means untried, -1 means only failures so far, 1 means a measurement
    // succeeded. A success is never undone, so fail, succeed, fail leaves 1 and the point is not
    // flagged.
    failureCounters.assign(points.size(), 0);
    measuredPairs.clear();
    int added = 0;
    for (std::size_t c = 0; c < current.size(); ++c) {
        const KeyFrame& keyFrame = current[c];
        {
            MapReader reader(map);
            (void)chooseNeighbours(current, c, kMeasurementNeighbours);
        }
        newPointMeasurements.clear();
        {
            MapReader reader(map);
            const Map& content = reader.get();
            const float roll = rollDegrees(keyFrame);
            for (std::size_t k = 0; k < points.size(); ++k) {
                const MapPoint& point = points[k];
                // Only the points this keyframe already observes are searched from it.
                if (point->bad || !content.hasMeasurement(point, keyFrame)) {
                    continue;
                }
                const Map::Observations::Observers& observers = content.getMeasurements(point);
                const float orientation = content.getMeasurement(point, keyFrame).orientation;
                const KeyFrame& first = observers.begin()->first;
                const Vector3 firstPixel =
                    TooN::makeVector(observers.begin()->second.rootPos[0], observers.begin()->second.rootPos[1], 1.0f);
                // The observers are fixed for this point, so the query layer is rebuilt only when
                // a neighbour's descriptor width differs from the last one built; -1 forces the
                // first build.
                int builtWidth = -1;
                int rows = 0;
                for (const KeyFrame& neighbour : neighbourSet) {
                    if (content.hasMeasurement(point, neighbour)) {
                        continue;
                    }
                    const OrientationWindow window = OrientationWindow::between(roll, rollDegrees(neighbour));
                    const std::vector<InterestPoint>& features = neighbour->interestPoints;
                    const std::size_t featureCount =
                        std::min(features.size(), static_cast<std::size_t>(std::max(neighbour->descriptors.height, 0)));
                    allowedFeatures.clear();
                    for (std::size_t f = 0; f < featureCount; ++f) {
                        if (features[f].level == 0 &&
                            window.contains(angleDifference(orientation, features[f].angle))) {
                            allowedFeatures.push_back(static_cast<unsigned>(f));
                        }
                    }
                    if (allowedFeatures.empty()) {
                        continue;
                    }
                    if (neighbour->descriptors.width != builtWidth) {
                        builtWidth = neighbour->descriptors.width;
                        rows = buildQueryLayer(observers, builtWidth);
                    }
                    if (rows == 0) {
                        continue;
                    }
                    const int matched = agreedFeature(neighbour, rows);
                    bool failed = matched < 0;
                    if (!failed) {
                        const std::pair<int, int> pair(neighbour.getIndex(), point.getIndex());
                        // An already measured pair, like a match off the epipolar line below,
                        // leaves the counter untouched: it counts as neither success nor failure.
                        if (std::binary_search(measuredPairs.begin(), measuredPairs.end(), pair)) {
                            continue;
                        }
                        const Vector2& pixel = features[static_cast<std::size_t>(matched)].coordsPixel;
                        if (first->cameraModel.distortionMode == 0 &&
                            !nearEpipolarLine(calcFundamental(first, neighbour).T() * firstPixel, pixel)) {
                            continue;
                        }
                        Vector2 normalised;
                        const Vector3 ray = worldRay(neighbour, pixel, normalised);
                        for (const auto& [observer, measurement] : observers) {
                            Vector2 seen;
                            const Vector3 seenRay = worldRay(observer, measurement.rootPos, seen);
                            Vector3 triangulated;
                            if (RayAngles::degrees(RayAngles::cosine(ray, seenRay), kParallelRays) > kMaxRayAngle ||
                                !triangulatePoint(observer.getCamFromWorld() * neighbour.getCamFromWorld().inverse(),
                                                  normalised, seen, triangulated)) {
                                failed = true;
                                break;
                            }
                        }
                    }
                    int& counter = failureCounters[k];
                    if (failed) {
                        counter = counter > 0 ? counter : -1;
                        continue;
                    }
                    newPointMeasurements.emplace_back(neighbour, point, Measurement());
                    measureFeature(neighbour, matched, std::get<2>(newPointMeasurements.back()));
                    const std::pair<int, int> pair(neighbour.getIndex(), point.getIndex());
                    // Inserting at upper_bound keeps measuredPairs sorted for the binary_search
                    // above.
                    measuredPairs.insert(std::upper_bound(measuredPairs.begin(), measuredPairs.end(), pair), pair);
                    ++added;
                    counter = 1;
                }
            }
        }
        // The commit also adds any neighbour not yet in the map and takes it off the pending list;
        // later keyframes of the set then find these measurements through hasMeasurement.
        if (!newPointMeasurements.empty()) {
            static const std::vector<MapPoint> noPoints;
            commit(noPoints, newPointMeasurements);
            newPointMeasurements.clear();
        }
    }
    // Flags are written under the writer; a point is flagged only if every attempt on it failed.
    MapWriter writer(map);
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (failureCounters[k] == -1) {
            points[k]->bad = true;
        }
    }
    return added;
}

}  // namespace keldra
