// New points by epipolar search: what the map already shows in a keyframe, the candidate
// features away from it, the pair search between a source and a target keyframe, the emission of
// its points, the search between the current keyframes and the commits of point creation.
#include "engine/mapping/EPTrevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/RayAngles.h"

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// Features closer than this to a pixel where the map already shows a point make no new point.
constexpr float kOccupiedRadius = 15.0f;
// Points nearer to a camera than this are not where it sees them.
constexpr double kMinOccupancyDepth = 0.001;
// A match is seen under a parallax within these degrees and reprojects within this squared
// error.
constexpr float kMinParallax = 0.5f;
constexpr float kMaxParallax = 25.0f;
constexpr float kMaxSquaredReprojection = 5.0f;
// Further measurements are emitted only in targets with at least this many accepted matches.
constexpr int kMinPairMatches = 5;
// A branch that makes fewer points than this is dropped.
constexpr std::size_t kMinBranchPoints = 6;

// Lifts a pixel or normalized point to homogeneous form with w = 1 so a 3x3 matrix such as F or a
// camera rotation can act on it.
TooN::Vector<3, float> homogeneous(const TooN::Vector<2, float>& x) {
    return TooN::makeVector(x[0], x[1], 1.0f);
}

}  // namespace

// Computes the point-to-line distance |a·x + b·y + c| / sqrt(a² + b²); e.g. line (0, 1, -100) and
// point (50, 103) give 3 pixels. A line with a = b = 0 rejects every point, while a NaN distance
// fails the > test and so counts as near.
bool EPTrevalo::nearEpipolarLine(const Vector3& line, const Vector2& x) {
    const float norm = std::sqrt(line[0] * line[0] + line[1] * line[1]);
    if (norm == 0.0f) {
        return false;
    }
    return !(std::fabs(line[0] * x[0] + line[1] * x[1] + line[2]) / norm > kEpipolarDistance);
}

// Rebuilds `occupied` for one keyframe from scratch: each non-bad map point and each point in
// initializedPoints that projects into the image marks its pixel, so candidateFeatures skips
// features within kOccupiedRadius of them.
void EPTrevalo::occupancy(const KeyFrame& keyFrame, const MapReader& reader, OccupiedPixels& occupied) const {
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    occupied.reset(static_cast<float>(camera.cameraWidth), static_cast<float>(camera.cameraHeight), kOccupiedRadius);
    addOccupied(keyFrame, reader.getPoints(), occupied);
    for (const MapPointInitialized& converged : initializedPoints) {
        addOccupied(keyFrame, TooN::makeVector(converged.position.x, converged.position.y, converged.position.z),
                    occupied);
    }
}

void EPTrevalo::addOccupied(const KeyFrame& keyFrame, const std::vector<MapPoint>& points, OccupiedPixels& occupied) {
    for (const MapPoint& point : points) {
        if (!point->bad) {
            addOccupied(keyFrame, point->worldPos, occupied);
        }
    }
}

// Moves the position into the keyframe's camera, divides by depth and projects through the camera
// model; depths below kMinOccupancyDepth are dropped before that division, and pixels outside [0,
// width) × [0, height) are not added.
void EPTrevalo::addOccupied(const KeyFrame& keyFrame, const Vector3& position, OccupiedPixels& occupied) {
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    const auto width = static_cast<float>(camera.cameraWidth);
    const auto height = static_cast<float>(camera.cameraHeight);
    const Vector3 inCamera = keyFrame.getCamFromWorld() * position;
    if (static_cast<double>(inCamera[2]) < kMinOccupancyDepth) {
        return;
    }
    Vector2 pixel;
    camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), pixel);
    if (pixel[0] >= 0.0f && pixel[0] < width && pixel[1] >= 0.0f && pixel[1] < height) {
        occupied.add(pixel);
    }
}

// Fills `candidates` (replaced) with indices of level-0 features away from occupied pixels; a
// negative descriptor height counts as zero rows, so such a keyframe yields none.
void EPTrevalo::candidateFeatures(const KeyFrame& keyFrame, OccupiedPixels& occupied, std::vector<int>& candidates) {
    candidates.clear();
    // Only features with a descriptor row can be matched.
    const std::size_t count =
        std::min(keyFrame->interestPoints.size(), static_cast<std::size_t>(std::max(keyFrame->descriptors.height, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        const InterestPoint& feature = keyFrame->interestPoints[i];
        if (feature.level == 0 && !occupied.nearTo(feature.coordsPixel)) {
            candidates.push_back(static_cast<int>(i));
        }
    }
}

// Resets the per-source state that searchPair fills and emitCandidates drains: the pool is rewound
// without freeing its entries, and every source feature starts with no candidate (-1).
void EPTrevalo::startSource(const KeyFrame& source) {
    candidatesInUse = 0;
    featuresWithCandidates.clear();
    pairCounts.clear();
    candidateOfFeature.assign(source->interestPoints.size(), -1);
}

// Finds the accepted-match counter of `target` by linear search with sameKeyFrame, adding a zero
// counter on first use.
int& EPTrevalo::pairCountOf(const KeyFrame& target) {
    for (auto& [keyFrame, count] : pairCounts) {
        if (sameKeyFrame(keyFrame, target)) {
            return count;
        }
    }
    pairCounts.emplace_back(target, 0);
    return pairCounts.back().second;
}

// Matches the allowed source features into `target`, keeps each target feature's best match, and
// accepts it only after the epipolar, parallax, triangulation and reprojection tests; each
// accepted match adds a target measurement to the source feature's candidate.
void EPTrevalo::searchPair(const KeyFrame& source, const KeyFrame& target, const std::vector<int>& sources,
                           const CandidateSets& allowed, float response) {
    if (sources.empty()) {
        return;
    }
    matches.clear();
    _matcher.candidateMatch(source->descriptors, target->descriptors, kMatchDistance, kMatchRatio, matches, allowed,
                            sources);

    // One match per target feature: the nearest, of equally near ones the last.
    bestMatchOfTarget.assign(target->interestPoints.size(), -1);
    for (std::size_t m = 0; m < matches.size(); ++m) {
        const auto b = static_cast<std::size_t>(matches[m].trainIdx);
        if (b >= bestMatchOfTarget.size()) {
            continue;
        }
        int& best = bestMatchOfTarget[b];
        if (best < 0 || matches[m].distance <= matches[static_cast<std::size_t>(best)].distance) {
            best = static_cast<int>(m);
        }
    }

    // F * xa is tested as a line against xb in the target and F.T() * xb as a line against xa in
    // the source; both directions must pass.
    const Matrix3 F = calcFundamental(target, source);
    const CameraModel_<float>& cameraS = source->cameraModel;
    const CameraModel_<float>& cameraT = target->cameraModel;
    // The epipolar test runs only when the source camera's distortionMode is 0; otherwise matches
    // go straight to the parallax test.
    const bool epipolarTest = cameraS.distortionMode == 0;
    const TooN::SE3<float>& poseS = source.getCamFromWorld();
    const TooN::SE3<float>& poseT = target.getCamFromWorld();
    // relative takes source camera coordinates to target camera coordinates; worldFromS and
    // worldFromT rotate camera-frame rays into the world so their angle can be measured.
    const TooN::SE3<float> relative = poseT * poseS.inverse();
    const Matrix3 worldFromS = poseS.get_rotation().get_matrix().T();
    const Matrix3 worldFromT = poseT.get_rotation().get_matrix().T();
    int& pairCount = pairCountOf(target);

    for (std::size_t m = 0; m < matches.size(); ++m) {
        const Match& match = matches[m];
        const auto b = static_cast<std::size_t>(match.trainIdx);
        // Only the match recorded as best for its target feature goes on.
        if (b >= bestMatchOfTarget.size() || bestMatchOfTarget[b] != static_cast<int>(m)) {
            continue;
        }
        const Vector2& xa = source->interestPoints[static_cast<std::size_t>(match.queryIdx)].coordsPixel;
        const Vector2& xb = target->interestPoints[b].coordsPixel;
        if (epipolarTest &&
            (!nearEpipolarLine(F.T() * homogeneous(xb), xa) || !nearEpipolarLine(F * homogeneous(xa), xb))) {
            continue;
        }
        Vector2 na;
        Vector2 nb;
        cameraS.unprojectPt(xa, na);
        cameraT.unprojectPt(xb, nb);
        // Parallax is the angle between the two viewing rays in the world frame; a match at 0.3 or
        // at 30 degrees falls outside the 0.5 to 25 degree window and is skipped.
        const float parallax = RayAngles::degrees(
            RayAngles::cosine(worldFromS * homogeneous(na), worldFromT * homogeneous(nb)), kParallelRays);
        if (parallax > kMaxParallax || parallax < kMinParallax) {
            continue;
        }
        Vector3 X;
        if (!triangulatePoint(relative, na, nb, X)) {
            continue;
        }
        // X is in source camera coordinates, so inverting x_cam = R·x_world + t gives world = Rᵀ(X
        // − t); it is then reprojected into both images.
        const Vector3 world = worldFromS * (X - poseS.get_translation());
        Vector2 pa;
        Vector2 pb;
        cameraS.projectPt(TooN::makeVector(X[0] / X[2], X[1] / X[2]), pa);
        const Vector3 inT = poseT * world;
        cameraT.projectPt(TooN::makeVector(inT[0] / inT[2], inT[1] / inT[2]), pb);
        // Both squared reprojection errors must be at most 5: an error of (2, 1) pixels gives 5
        // and is kept, (2, 1.5) gives 6.25 and drops the match.
        if (std::max(TooN::norm_sq(pa - xa), TooN::norm_sq(pb - xb)) > kMaxSquaredReprojection) {
            continue;
        }

        const auto a = static_cast<std::size_t>(match.queryIdx);
        // The first accepted match of a source feature creates its candidate, taking the world
        // position from that target's triangulation; later targets only add measurements. Pool
        // entries are reused, and one is appended only when every entry is in use.
        if (candidateOfFeature[a] < 0) {
            if (candidatesInUse == candidatePool.size()) {
                candidatePool.emplace_back();
            }
            candidateOfFeature[a] = static_cast<int>(candidatesInUse);
            MapPointCandidate& made = candidatePool[candidatesInUse++];
            featuresWithCandidates.push_back(match.queryIdx);
            made.point = MapPoint();
            made.point.initialize(0, response);
            measureFeature(source, match.queryIdx, made.measurement);
            made.point->descriptor = made.measurement.desc;
            made.point->orientation = made.measurement.orientation;
            made.point.setWorldPos(world);
            made.furtherMeasurements.clear();
        }
        MapPointCandidate& candidate = candidatePool[static_cast<std::size_t>(candidateOfFeature[a])];
        candidate.point->isInitialized = false;
        candidate.furtherMeasurements.emplace_back(target, Measurement());
        measureFeature(target, match.trainIdx, candidate.furtherMeasurements.back().second);
        // Counts accepted matches per target; emitCandidates compares this count with
        // kMinPairMatches.
        ++pairCount;
    }
}

// Appends each candidate of the current source as a point with its source measurement and target
// measurements, then resets the per-source state for the next source.
void EPTrevalo::emitCandidates(const KeyFrame& source, std::vector<MapPoint>& points,
                               std::vector<Observation>& measurements) {
    // Sorting by source feature index makes the output order independent of the order in which
    // targets produced the candidates.
    std::sort(featuresWithCandidates.begin(), featuresWithCandidates.end());
    for (const int feature : featuresWithCandidates) {
        const MapPointCandidate& candidate =
            candidatePool[static_cast<std::size_t>(candidateOfFeature[static_cast<std::size_t>(feature)])];
        points.push_back(candidate.point);
        measurements.emplace_back(source, candidate.point, candidate.measurement);
        for (const auto& further : candidate.furtherMeasurements) {
            const KeyFrame& target = further.first;
            const auto counted = std::find_if(pairCounts.begin(), pairCounts.end(), [&target](const auto& entry) {
                return sameKeyFrame(entry.first, target);
            });
            // A target without a counter contributes no measurement here.
            if (counted == pairCounts.end()) {
                continue;
            }
            if (counted->second < kMinPairMatches) {
                break;
            }
            measurements.emplace_back(target, candidate.point, further.second);
        }
        // Clearing the slot returns candidateOfFeature to all -1 for this feature.
        candidateOfFeature[static_cast<std::size_t>(feature)] = -1;
    }
    featuresWithCandidates.clear();
    candidatesInUse = 0;
    pairCounts.clear();
}

// Runs searchPair over each pair (i, j) with i < j of the current keyframes, each earlier keyframe
// acting once as source; fewer than two keyframes yield no points.
void EPTrevalo::createNewPointsForCurrentKeyframes(const std::vector<KeyFrame>& current, std::vector<MapPoint>& points,
                                                   std::vector<Observation>& measurements) {
    points.clear();
    measurements.clear();
    if (current.size() < 2) {
        return;
    }
    // Occupancy storage only grows; its first current.size() entries are rebuilt before any pair
    // is searched.
    if (currentOccupancy.size() < current.size()) {
        currentOccupancy.resize(current.size());
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        MapReader reader(map);
        occupancy(current[i], reader, currentOccupancy[i]);
    }
    for (std::size_t i = 0; i + 1 < current.size(); ++i) {
        MapReader reader(map);
        const KeyFrame& source = current[i];
        startSource(source);
        candidateFeatures(source, currentOccupancy[i], sourceCandidates);
        // A source with no free level-0 feature is skipped; startSource has already reset its
        // state.
        if (sourceCandidates.empty()) {
            continue;
        }
        for (std::size_t j = i + 1; j < current.size(); ++j) {
            const KeyFrame& target = current[j];
            // Creates or zeroes this target's counter before its search.
            pairCountOf(target) = 0;
            candidateFeatures(target, currentOccupancy[j], targetCandidates);
            if (targetCandidates.empty()) {
                continue;
            }
            // Every source candidate may meet every target candidate.
            if (allowedTargets.size() < sourceCandidates.size()) {
                allowedTargets.resize(sourceCandidates.size());
            }
            for (std::size_t s = 0; s < sourceCandidates.size(); ++s) {
                allowedTargets[s].assign(targetCandidates.begin(), targetCandidates.end());
            }
            searchPair(source, target, sourceCandidates, allowedTargets, kOtherCamerasResponse);
        }
        // `before` marks where this source's points start, since `points` collects the output of
        // all sources.
        const std::size_t before = points.size();
        emitCandidates(source, points, measurements);
        // What this source made counts as shown for the later sources, as the map's points do.
        for (std::size_t k = i + 1; k < current.size(); ++k) {
            for (std::size_t p = before; p < points.size(); ++p) {
                addOccupied(current[k], points[p]->worldPos, currentOccupancy[k]);
            }
        }
    }
}

// Builds two branches in turn, points among the current keyframes and then points with
// neighbouring keyframes, committing each only when it holds at least kMinBranchPoints points.
void EPTrevalo::createNewPoints(const std::vector<KeyFrame>& current, const std::vector<Observation>& existing) {
    createNewPointsForCurrentKeyframes(current, currentPoints, currentMeasurements);
    collectedPoints.clear();
    bool nothingFound = false;
    // Too few current points are discarded uncommitted; nothingFound is set only when `existing`
    // is also empty, e.g. 4 points and no existing observations.
    if (currentPoints.size() < kMinBranchPoints) {
        nothingFound = existing.empty();
    } else {
        commit(currentPoints, currentMeasurements);
        collectedPoints = currentPoints;
    }
    currentPoints.clear();
    currentMeasurements.clear();

    createNewPointsForNeighbouringKeyframes(current, neighbourPoints, neighbourMeasurements);
    if (neighbourPoints.size() < kMinBranchPoints) {
        neighbourPoints.clear();
        neighbourMeasurements.clear();
        // With neither branch committed and no existing observations,
        // removeUntrackedPointsAndKeyframes gets the number of current keyframes and nothing else
        // runs.
        if (nothingFound) {
            removeUntrackedPointsAndKeyframes(static_cast<int>(current.size()));
            return;
        }
    } else {
        commit(neighbourPoints, neighbourMeasurements);
        collectedPoints.insert(collectedPoints.end(), neighbourPoints.begin(), neighbourPoints.end());
        neighbourPoints.clear();
        neighbourMeasurements.clear();
    }
    // Committed points join runPoints, possibly none when existing observations kept the run
    // going; the result of findMeasurementsForNewPoints is discarded.
    runPoints.insert(runPoints.end(), collectedPoints.begin(), collectedPoints.end());
    (void)findMeasurementsForNewPoints(current, collectedPoints);
    collectedPoints.clear();
}

}  // namespace keldra
