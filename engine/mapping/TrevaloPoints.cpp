// Points for a new keyframe: the close keyframes, the measurement search of existing points and
// the creation of new ones.
#include "engine/mapping/Trevalo.h"

#include "common/core/SoleHolder.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/mapping/RayAngles.h"
#include "engine/mapping/SDTrackingPointManagerInterface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// Points closer to a camera than this are not searched for in it.
constexpr double kMinSearchDepth = 0.001;
// The parallax recorded for an earlier ray exactly parallel to the new one.
constexpr float kParallelRayParallax = 0.0001f;

TooN::Vector<3, float> unitVector(const TooN::Vector<3, float>& v) {
    return v / std::sqrt(TooN::norm_sq(v));
}

// The angle in degrees between two unit rays, `parallel` when the cosine reaches 1.
float parallaxDegrees(const TooN::Vector<3, float>& a, const TooN::Vector<3, float>& b, float parallel) {
    return RayAngles::degrees(a * b, parallel);
}

// The measurement of a keyframe's interest point `index` (one it has), with its descriptor row.
Measurement featureMeasurement(const KeyFrame& keyFrame, int index) {
    // Copies the feature's pyramid level, its pixel position and its angle, and fills the
    // descriptor through Trevalo::descriptorRow; the caller must pass an index that hasFeature
    // accepts.
    const InterestPoint& feature = keyFrame->interestPoints[static_cast<std::size_t>(index)];
    Measurement measurement;
    measurement.level = feature.level;
    measurement.rootPos = feature.coordsPixel;
    Trevalo::descriptorRow(keyFrame, index, measurement.desc);
    measurement.orientation = static_cast<float>(feature.angle);
    return measurement;
}

// Whether the keyframe has interest point and descriptor row `index`.
bool hasFeature(const KeyFrame& keyFrame, int index) {
    // Interest points and descriptor rows are counted separately, so both bounds are checked; the
    // sign test comes first so that a negative index never wraps in the size_t cast.
    return index >= 0 && static_cast<std::size_t>(index) < keyFrame->interestPoints.size() &&
           index < keyFrame->descriptors.height;
}

}  // namespace

// One matcher shared by every Trevalo; it serves both the measurement search and the pairwise
// matching of new points.
const SpatialKNNMatcher Trevalo::_matcher;

// Asks the map, under a reader, for the keyframes nearest K's pose. K itself and every keyframe
// equal to one in `excluded` (compared with isSameKeyFrame) are passed over.
std::vector<KeyFrame> Trevalo::findCloseKeyframes(const KeyFrame& K, int n, const std::vector<KeyFrame>& excluded) {
    MapReader reader(map);
    const auto skipped = [&K, &excluded](const KeyFrame& candidate) {
        return Trevalo::isSameKeyFrame(candidate, K) ||
               std::any_of(excluded.begin(), excluded.end(),
                           [&candidate](const KeyFrame& left) { return Trevalo::isSameKeyFrame(candidate, left); });
    };
    // An n of zero or less still asks for one keyframe.
    return reader.getClosestKeyFrames(K.getCamFromWorld(), static_cast<std::size_t>(std::max(n, 1)), skipped);
}

// Projects every good map point into K, matches the projections against K's features, and turns
// each point found into an observation. The observation at index i and bestParallax[i] always
// describe the same point. measuredFeatures flags K's features that now carry a point. Points that
// project into K but are not found are kept in missedPoints for joinMissedPoint, so this search
// must run before createNewPoints for the same K. Returns the number of observations.
int Trevalo::findMeasurements(const KeyFrame& K, std::vector<Observation>& observations,
                              std::vector<bool>& measuredFeatures, std::vector<KeyFrameMeasurement>& bestParallax) {
    const CameraModel_<float>& camera = K->cameraModel;
    const int descriptorLength = K->descriptors.width;
    const TooN::SE3<float>& pose = K.getCamFromWorld();
    const auto width = static_cast<float>(camera.cameraWidth);
    const auto height = static_cast<float>(camera.cameraHeight);

    MapReader reader(map);
    const Map& content = reader.get();
    searchedPoints.clear();
    std::size_t stocked = 0;
    for (const MapPoint& point : reader.getPoints()) {
        if (point->bad) {
            continue;
        }
        const TooN::Vector<3, float> inCamera = pose * point->worldPos;
        // The depth test comes before the division that follows, so a point behind or at the
        // camera never divides by a near-zero depth.
        if (static_cast<double>(inCamera[2]) < kMinSearchDepth) {
            continue;
        }
        const Vector2 normalised = TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]);
        if (!camera.isInsideRadiusLimit(normalised[0], normalised[1])) {
            continue;
        }
        Vector2 pixel;
        // The bounds are written as negated comparisons so a NaN pixel fails them too; a kept
        // pixel lies in [0, width) x [0, height).
        if (!camera.projectPt(normalised, pixel) || !(pixel[0] >= 0.0f) || !(pixel[1] >= 0.0f) || !(pixel[0] < width) ||
            !(pixel[1] < height)) {
            continue;
        }
        // The points of earlier searches are made again in place.
        if (stocked == searchStock.size()) {
            // The pool grows only when every earlier entry has been reused in this call.
            searchStock.push_back(std::make_shared<SDTrackingPoint>(point));
        } else if (!ovrix::common_code::isSoleHolder(searchStock[stocked])) {
            searchStock[stocked] = std::make_shared<SDTrackingPoint>(point);
        } else {
            searchStock[stocked]->restart(point);
        }
        // The post-increment hands out this slot and moves the count to the next one.
        std::shared_ptr<SDTrackingPoint> searched = searchStock[stocked++];
        searched->pixProjected = pixel;
        // Without a tracking point manager, or when it has no point for this map point, the search
        // falls back to the point's source level below.
        const std::shared_ptr<SDTrackingPoint> tracked =
            trackingPointManager != nullptr ? trackingPointManager->getTrackingPointForMapPoint(point) : nullptr;
        if (tracked) {
            // The tracker's level, own descriptor and patch-viewpoint flag seed the search, so K
            // is searched the way the tracker last saw the point.
            searched->sceneLevel = tracked->sceneLevel.load();
            *searched->ownDescriptor() = *tracked->ownDescriptor();
            searched->usePatchViewpoint = tracked->usePatchViewpoint.load();
        } else {
            searched->sceneLevel = point->sourceLevel;
        }
        std::size_t seenCount = 0;
        if (content.hasMapPoint(point)) {
            // Each existing measurement's descriptor, level and angle go into slot 0, 1, 2, ... of
            // the search point, through the reused seenDescriptor buffer.
            for (const auto& [keyFrame, measurement] : content.getMeasurements(point)) {
                seenDescriptor.descriptor = measurement.desc;
                seenDescriptor.level = measurement.level;
                seenDescriptor.orientation = measurement.orientation;
                searched->setMeasDescriptor(seenCount++, seenDescriptor);
            }
        }
        // Called with the number of slots actually set in this call, which is 0 when the map holds
        // no measurements of the point.
        searched->keepMeasDescriptors(seenCount);
        searchedPoints.push_back(std::move(searched));
    }

    // matchSpatially writes four counts here; their sum below only sizes the reservations.
    std::array<int, 4> levelCounts{};
    _matcher.matchSpatially(levelCounts.data(), K, searchedPoints, true, configuration.MEAS_MATCHING_RANGE,
                            configuration.MEAS_MATCHING_THRESHOLD, configuration.MEAS_MATCHING_RATIO,
                            configuration.MEAS_MATCHING_FIXED, false, nullptr);

    observations.clear();
    bestParallax.clear();
    // One flag per interest point of K, all false until a found point lands on that feature.
    measuredFeatures.assign(K->interestPoints.size(), false);
    // For each feature of K, the index of the observation that holds it, or -1 while it holds
    // none.
    observationOnFeature.assign(K->interestPoints.size(), -1);
    // The feature index must describe K before featureAt and otherLevelsNear are used below.
    features.index(K);
    const auto found = static_cast<std::size_t>(levelCounts[0] + levelCounts[1] + levelCounts[2] + levelCounts[3]);
    observations.reserve(found);
    bestParallax.reserve(found);
    {
        // The tracker reads the points under its readers meanwhile: the found points' new
        // `maxParallax` is worked out here under the reader and set under the writer at the
        // end, which is held otherwise only for the rare merge of a point found twice. (A writer
        // held over the whole search kept the tracker waiting for milliseconds.)
        foundParallax.clear();
        missedPoints.clear();
        for (const std::shared_ptr<SDTrackingPoint>& searched : searchedPoints) {
            if (!searched->found) {
                // Unfound points keep the pixel they were projected to, which joinMissedPoint
                // compares with a new candidate's feature.
                missedPoints.emplace_back(searched->createAssociatedMapPoint(), searched->pixProjected);
                continue;
            }
            Vector2 unprojected;
            // A match whose found pixel falls outside the camera's radius limit is dropped
            // entirely: it becomes neither an observation nor a missed point.
            camera.unprojectPt(searched->pixFound, unprojected);
            if (!camera.isInsideRadiusLimit(unprojected[0], unprojected[1])) {
                continue;
            }
            const MapPoint point = searched->createAssociatedMapPoint();
            if (!point.hasData()) {
                continue;
            }
            // A feature measures one point: a second point found on it, or on the same corner on
            // another level, is the first one made twice, and the two become one.
            const int feature = features.featureAt(searched->pixFound, searched->sceneLevel);
            // A negative feature means no interest point of K sits at the found pixel; the
            // observation is then added without any duplicate check, and no feature is flagged.
            if (feature >= 0) {
                int& onFeature = observationOnFeature[static_cast<std::size_t>(feature)];
                if (onFeature >= 0) {
                    // The temporary MapWriter keeps the write lock only for the duration of the
                    // merge. The result is ignored here: if the merge is refused, the feature
                    // stays with the first point and this one is dropped.
                    mergeFoundTwice(MapWriter(map), K, observations[static_cast<std::size_t>(onFeature)], point,
                                    bestParallax[static_cast<std::size_t>(onFeature)]);
                    continue;
                }
                // The same corner found on other levels within avoidPointsRadius; if one of them
                // already carries an observation, this point is a candidate twin of that one.
                features.otherLevelsNear(searched->pixFound, searched->sceneLevel, avoidPointsRadius, nearFeatures);
                const auto twin = std::find_if(nearFeatures.begin(), nearFeatures.end(), [this](int other) {
                    return observationOnFeature[static_cast<std::size_t>(other)] >= 0;
                });
                if (twin != nearFeatures.end()) {
                    const auto observed = static_cast<std::size_t>(observationOnFeature[static_cast<std::size_t>(*twin)]);
                    // On a successful merge this feature joins the existing observation. On a
                    // refused merge, control falls through and the point gets an observation of
                    // its own.
                    if (mergeFoundTwice(MapWriter(map), K, observations[observed], point, bestParallax[observed])) {
                        onFeature = static_cast<int>(observed);
                        measuredFeatures[static_cast<std::size_t>(feature)] = true;
                        continue;
                    }
                }
                // The index the observation appended at the end of this iteration will have.
                onFeature = static_cast<int>(observations.size());
                measuredFeatures[static_cast<std::size_t>(feature)] = true;
            }
            recentPoints.erase(point);
            // The entry is appended first and filled by widestEarlierRay, so it keeps the same
            // index as the observation appended below.
            bestParallax.emplace_back(K, Measurement());
            widestEarlierRay(content, K, point, bestParallax.back());
            Measurement measurement;
            measurement.level = searched->sceneLevel;
            measurement.rootPos = searched->pixFound;
            measurement.desc = takeSpareDescriptor();
            {
                const auto own = searched->ownDescriptor();
                // At most K's descriptor width is copied. For example, a 64-entry own descriptor
                // with a width of 32 keeps its first 32 entries; a negative width keeps none.
                const std::size_t kept =
                    std::min(own->descriptor.size(), static_cast<std::size_t>(std::max(descriptorLength, 0)));
                measurement.desc.assign(own->descriptor.begin(),
                                        own->descriptor.begin() + static_cast<std::ptrdiff_t>(kept));
            }
            measurement.orientation = static_cast<float>(searched->interestPoint.angle);
            observations.emplace_back(K, point, std::move(measurement));
        }
        // A point can appear twice in foundParallax when a merge recomputed its widest ray; the
        // later entry is written last and so wins.
        if (!foundParallax.empty()) {
            MapWriter writer(map);
            for (const auto& [point, parallax] : foundParallax) {
                point->maxParallax = parallax;
            }
        }
        foundParallax.clear();
    }
    searchedPoints.clear();
    return static_cast<int>(observations.size());
}

// Finds, among the keyframes other than K that measure the point, the one whose ray to the point
// makes the widest angle with K's ray. That keyframe and its measurement go into `entry`, and
// (point, angle) is queued in foundParallax for findMeasurements to write. With no such keyframe,
// `entry` holds K with an empty measurement and the angle is 0.
void Trevalo::widestEarlierRay(const Map& content, const KeyFrame& K, const MapPoint& point,
                               KeyFrameMeasurement& entry) {
    const TooN::Vector<3, float> towardsK = unitVector(RayAngles::cameraCentre(K) - point->worldPos);
    float maxParallax = 0.0f;
    const std::pair<const KeyFrame, Measurement>* widest = nullptr;
    if (content.hasMapPoint(point)) {
        for (const auto& observer : content.getMeasurements(point)) {
            if (Trevalo::isSameKeyFrame(observer.first, K)) {
                continue;
            }
            const TooN::Vector<3, float> towardsQ = unitVector(RayAngles::cameraCentre(observer.first) - point->worldPos);
            // An exactly parallel earlier ray gives 0.0001 rather than 0, which still beats the
            // starting value of 0, so that keyframe becomes the widest instead of leaving `entry`
            // empty.
            const float parallax = parallaxDegrees(towardsK, towardsQ, kParallelRayParallax);
            // The strict comparison keeps the first of equally wide rays.
            if (maxParallax < parallax) {
                maxParallax = parallax;
                widest = &observer;
            }
        }
    }
    foundParallax.emplace_back(point, maxParallax);
    if (widest == nullptr) {
        entry.first = K;
        entry.second.level = 0;
        entry.second.rootPos = TooN::Zeros;
        entry.second.desc.clear();
        entry.second.orientation = 0.0f;
        return;
    }
    entry.first = widest->first;
    // A descriptor with no storage yet takes a spare buffer before the measurement is copied over
    // it.
    if (entry.second.desc.capacity() == 0) {
        entry.second.desc = takeSpareDescriptor();
    }
    entry.second = widest->second;
}

// Makes two points found on one feature into one. It picks the point to keep, moves the other's
// sightings onto it (each must reproject from the kept position), marks the other bad, points the
// observation at the kept point and recomputes its widest earlier ray. If any moved sighting
// disagrees, it returns false and changes nothing in the map.
bool Trevalo::mergeFoundTwice(const MapWriter& writer, const KeyFrame& K, Observation& observed, const MapPoint& found,
                              KeyFrameMeasurement& widest) {
    const Map& content = writer.get();
    MapPoint& first = std::get<1>(observed);
    const auto measurementCount = [&content](const MapPoint& point) {
        return content.hasMapPoint(point) ? content.getMeasurements(point).size() : std::size_t{0};
    };
    // The better supported point stays. Of two equally supported, the one made from the coarser
    // level: the tracker finds it over a wider search, and with the finer ones kept an instant
    // map's start lost most of its coarse points, so tracking gave out sooner when the camera
    // sped up. Of two from one level, the earlier made (an order every run repeats).
    const std::size_t firstCount = measurementCount(first);
    const std::size_t foundCount = measurementCount(found);
    // For example, 4 measurements against 3 keeps the point with 4. With 3 each and source levels
    // 2 and 1, the level-2 point stays. With equal levels, found is kept only if it orders before
    // first.
    bool keepFound = foundCount > firstCount;
    if (foundCount == firstCount) {
        keepFound = found->sourceLevel != first->sourceLevel ? found->sourceLevel > first->sourceLevel : found < first;
    }
    const MapPoint kept = keepFound ? found : first;
    const MapPoint merged = keepFound ? first : found;

    // Only a point whose position explains every sighting it takes over absorbs the other; two
    // points that disagree stay apart, and the feature stays with the first.
    movedObservations.clear();
    mergedLinks.clear();
    if (content.hasMapPoint(merged)) {
        // Every link of the merged point is removed. A sighting is moved only from keyframes that
        // do not already measure the kept point, since a keyframe measures a point once.
        for (const auto& [keyFrame, measurement] : content.getMeasurements(merged)) {
            mergedLinks.emplace_back(keyFrame, merged);
            if (content.hasMeasurement(kept, keyFrame)) {
                continue;
            }
            if (!reprojectsOnto(keyFrame, kept->worldPos, measurement)) {
                movedObservations.clear();
                mergedLinks.clear();
                return false;
            }
            movedObservations.emplace_back(keyFrame, kept, measurement);
        }
    }
    // The old links are removed before the moved ones are added.
    writer.removeMeasurements(mergedLinks);
    writer.addMeasurements(movedObservations);
    merged->bad = true;
    // The bad flag is raised on the map as well as on the point.
    content.raiseBadPointFlag();
    recentPoints.erase(merged);
    recentPoints.erase(kept);
    movedObservations.clear();
    mergedLinks.clear();
    if (keepFound) {
        // The observation now refers to the kept point, which findMeasurements reports for K.
        first = found;
    }
    // Refills the widest-ray entry for the kept point, whose set of observers has changed.
    widestEarlierRay(content, K, kept, widest);
    return true;
}

// The reprojection error is the squared pixel distance divided by the squared level scale, i.e.
// squared pixels at the sighting's level. For example, at scale 2 a projection 4 image pixels off
// gives 16 / 4 = 4. A negative threshold selects the configured triangulation threshold.
bool Trevalo::reprojectsOnto(const KeyFrame& keyFrame, const Vector3& world, const Measurement& measurement,
                             double threshold) const {
    const TooN::Vector<3, float> inCamera = keyFrame.getCamFromWorld() * world;
    // Written as a negation so that a NaN depth is rejected as well.
    if (!(static_cast<double>(inCamera[2]) >= kMinSearchDepth)) {
        return false;
    }
    Vector2 pixel;
    if (!keyFrame->cameraModel.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]),
                                         pixel)) {
        return false;
    }
    // The threshold holds in pixels of the level the sighting was made at.
    const float scale = KeyFrameFeatures::levelScale(keyFrame, measurement.level);
    const float error = TooN::norm_sq(pixel - measurement.rootPos) / (scale * scale);
    return static_cast<double>(error) <= (threshold >= 0.0 ? threshold : configuration.MAPPING_TRIANG_REPROJ_THRESHOLD);
}

// Intersects K's ray through the measured pixel with the plane normal·X = offset and returns the
// meeting point in world coordinates. For example, a camera at the origin looking along z, with
// the plane z = 2 and the centre pixel, gives depth (2 - 0) / 1 = 2 and position (0, 0, 2).
// Returns false without a start plane, and when the depth lies outside [kMinPlaneDepth,
// kMaxPlaneDepth].
bool Trevalo::meetsStartPlane(const KeyFrame& K, const Measurement& measurement, Vector3& position) const {
    if (!startPlane) {
        return false;
    }
    Vector2 normalised;
    K->cameraModel.unprojectPt(measurement.rootPos, normalised);
    const TooN::SE3<float> worldFromK = K.getCamFromWorld().inverse();
    const TooN::Vector<3, float> centre = worldFromK.get_translation();
    const TooN::Vector<3, float> ray =
        worldFromK.get_rotation() * TooN::makeVector(normalised[0], normalised[1], 1.0f);
    // The ray's length along the optical axis is 1, so `depth` is K's depth of the meeting point.
    const float depth = (startPlane->offset - startPlane->normal * centre) / (startPlane->normal * ray);
    // A ray parallel to the plane divides by zero; a NaN result fails this negated test.
    if (!(depth >= kMinPlaneDepth && depth <= kMaxPlaneDepth)) {
        return false;
    }
    position = centre + depth * ray;
    return true;
}

// Moves each good point measured by `anchor` onto the start plane, but only when the plane point
// reprojects within kPlaneAgreement onto every keyframe that measures it. Moved points join
// planePoints. The candidates are found under a reader and written under a separate writer, so the
// reader is released before the writer is taken.
void Trevalo::holdPointsOnStartPlane(const KeyFrame& anchor) {
    if (!startPlane) {
        return;
    }
    upgradedPoints.clear();
    {
        MapReader reader(map);
        const Map& content = reader.get();
        // Returns before any writer is taken, leaving upgradedPoints empty.
        if (!content.hasKeyFrame(anchor)) {
            return;
        }
        for (const auto& [point, measurement] : content.getMeasurements(anchor)) {
            Vector3 onPlane;
            if (point->bad || !meetsStartPlane(anchor, measurement, onPlane)) {
                continue;
            }
            const auto& seen = content.getMeasurements(point);
            const bool agreed = std::all_of(seen.begin(), seen.end(), [this, &onPlane](const auto& observer) {
                return reprojectsOnto(observer.first, onPlane, observer.second, kPlaneAgreement);
            });
            if (agreed) {
                upgradedPoints.emplace_back(point, onPlane);
            }
        }
    }
    {
        MapWriter writer(map);
        for (const auto& [point, position] : upgradedPoints) {
            point->worldPos = position;
            planePoints.insert(point);
        }
    }
    upgradedPoints.clear();
}

// Triangulates new points from K's features that carry no point, pairing them with features of
// nearby keyframes. Candidates are keyed by K's feature index, so several neighbours add sightings
// to one candidate. Crowded candidates are then thinned, plane-held or well-conditioned ones are
// kept, and those matching a missed point are joined to it. The kept points and all their
// sightings are returned for the caller to add.
void Trevalo::createNewPoints(const KeyFrame& K, const std::vector<bool>& measuredFeatures,
                              std::vector<MapPoint>& newPoints, std::vector<Observation>& newObservations) {
    newPoints.clear();
    newObservations.clear();
    newPlanePoints.clear();
    candidates.clear();
    const CameraModel_<float>& cameraK = K->cameraModel;
    const TooN::SE3<float>& poseK = K.getCamFromWorld();
    const TooN::SE3<float> worldFromK = poseK.inverse();
    const TooN::Vector<3, float> centreK = RayAngles::cameraCentre(K);
    // One default-constructed CandidateSets shared across calls and passed to every descriptor
    // match below.
    static const SpatialKNNMatcher::CandidateSets everyRow;
    // A feature of K that carries a point, and the same corner on the other levels.
    explainedInK.assign(K->interestPoints.size(), false);
    features.index(K);
    // A measured feature and its twins on other levels within avoidPointsRadius are all excluded
    // from new points.
    for (std::size_t i = 0; i < measuredFeatures.size() && i < explainedInK.size(); ++i) {
        if (measuredFeatures[i]) {
            const InterestPoint& feature = K->interestPoints[i];
            explainedInK[i] = true;
            features.otherLevelsNear(feature.coordsPixel, feature.level, avoidPointsRadius, nearFeatures);
            for (const int twin : nearFeatures) {
                explainedInK[static_cast<std::size_t>(twin)] = true;
            }
        }
    }
    const auto measuredInK = [this](int feature) {
        return feature >= 0 && static_cast<std::size_t>(feature) < explainedInK.size() &&
               explainedInK[static_cast<std::size_t>(feature)];
    };
    {
        MapReader reader(map);
        const Map& content = reader.get();
        // Up to 10 covisible keyframes, followed by up to 10 of the keyframes nearest K in pose
        // that are not among them.
        neighbours = reader.getCoVisibleKeyFrames(K, 10, false);
        const std::size_t covisible = neighbours.size();
        for (const KeyFrame& close : findCloseKeyframes(K, 10, {})) {
            const auto begin = neighbours.begin();
            // Only the covisible part of the list is checked for duplicates; findCloseKeyframes
            // already returns distinct keyframes.
            const auto end = neighbours.begin() + static_cast<std::ptrdiff_t>(covisible);
            if (std::none_of(begin, end,
                             [&close](const KeyFrame& listed) { return Trevalo::isSameKeyFrame(listed, close); })) {
                neighbours.push_back(close);
            }
        }

        for (const KeyFrame& Q : neighbours) {
            if (Trevalo::isSameKeyFrame(Q, K)) {
                continue;
            }
            // Maps K's camera frame into Q's, the frame pair in which triangulatePoint works.
            const TooN::SE3<float> relative = Q.getCamFromWorld() * worldFromK;
            const float baseline = baselineRatio(K, Q);
            if (configuration.MAPPING_MIN_BASELINE_RATIO > static_cast<double>(baseline)) {
                continue;
            }
            const CameraModel_<float>& cameraQ = Q->cameraModel;
            const TooN::Vector<3, float> centreQ = RayAngles::cameraCentre(Q);
            neighbourMatches.clear();
            _matcher.candidateMatch(K->descriptors, Q->descriptors, neighbourMatches,
                                    static_cast<float>(configuration.MAPPING_MATCHING_THRESHOLD),
                                    configuration.MAPPING_MATCHING_RATIO, everyRow);
            // Also re-indexes the shared feature index to Q, so K's index is no longer loaded from
            // here on.
            markMeasuredFeatures(content, Q);
            // A feature of Q serves the nearest of the matches that reach it, the earliest of
            // equally near ones.
            nearestMatchOfFeature.assign(Q->interestPoints.size(), -1);
            for (std::size_t m = 0; m < neighbourMatches.size(); ++m) {
                const int j = neighbourMatches[m].trainIdx;
                if (!hasFeature(Q, j)) {
                    continue;
                }
                int& nearest = nearestMatchOfFeature[static_cast<std::size_t>(j)];
                // The strict comparison keeps the earliest match of equal distance. For example,
                // matches 3 and 7 both reaching Q's feature 5 at distance 20 leave match 3 as its
                // nearest.
                if (nearest < 0 ||
                    neighbourMatches[m].distance < neighbourMatches[static_cast<std::size_t>(nearest)].distance) {
                    nearest = static_cast<int>(m);
                }
            }
            for (std::size_t m = 0; m < neighbourMatches.size(); ++m) {
                const Match& match = neighbourMatches[m];
                if (!hasFeature(K, match.queryIdx) || !hasFeature(Q, match.trainIdx)) {
                    continue;
                }
                const auto j = static_cast<std::size_t>(match.trainIdx);
                // Skips K features that already carry a point, Q features that already carry one,
                // and every match but the nearest on its Q feature.
                if (measuredInK(match.queryIdx) || measuredInNeighbour[j] ||
                    nearestMatchOfFeature[j] != static_cast<int>(m)) {
                    continue;
                }
                const InterestPoint& featureK = K->interestPoints[static_cast<std::size_t>(match.queryIdx)];
                const InterestPoint& featureQ = Q->interestPoints[static_cast<std::size_t>(match.trainIdx)];
                Vector2 uK;
                Vector2 uQ;
                cameraK.unprojectPt(featureK.coordsPixel, uK);
                cameraQ.unprojectPt(featureQ.coordsPixel, uQ);
                if (!cameraK.isInsideRadiusLimit(uK[0], uK[1]) || !cameraQ.isInsideRadiusLimit(uQ[0], uQ[1])) {
                    continue;
                }
                Vector3 X;
                // X is in K's camera coordinates; the world point and the projections below are
                // derived from it.
                if (!triangulatePoint(relative, uK, uQ, X)) {
                    continue;
                }
                const TooN::Vector<3, float> world = worldFromK * X;
                // Parallel rays give 0 here, not the small value used for earlier rays.
                const float parallax = parallaxDegrees(unitVector(centreK - world), unitVector(centreQ - world), 0.0f);

                Vector2 pixelK;
                Vector2 pixelQ;
                cameraK.projectPt(TooN::makeVector(X[0] / X[2], X[1] / X[2]), pixelK);
                const TooN::Vector<3, float> inQ = Q.getCamFromWorld() * world;
                cameraQ.projectPt(TooN::makeVector(inQ[0] / inQ[2], inQ[1] / inQ[2]), pixelQ);
                // The larger squared error of the two images, in full-resolution pixels, with no
                // level scaling unlike reprojectsOnto.
                const float error = std::max(TooN::norm_sq(pixelK - featureK.coordsPixel),
                                             TooN::norm_sq(pixelQ - featureQ.coordsPixel));
                if (static_cast<double>(error) > configuration.MAPPING_TRIANG_REPROJ_THRESHOLD) {
                    continue;
                }

                const bool rotationPoint =
                    isRotationPoint(baseline, parallax, configuration.MAPPING_ROTPT_DECISION_PARALLAX);
                float value = 0.0f;
                // A lower criterion value counts as better, as the comparisons against
                // bestCriterion below show.
                const bool accepted = jacobianCriterion(K, Q, X, featureK.coordsPixel, rotationPoint, value);

                // The first match of a K feature creates the candidate from that feature's level,
                // response, descriptor and angle.
                auto [entry, made] = candidates.try_emplace(match.queryIdx);
                MapPointCandidate& candidate = entry->second;
                if (made) {
                    candidate.point.initialize(featureK.level, static_cast<float>(featureK.response));
                    candidate.measurement = featureMeasurement(K, match.queryIdx);
                    candidate.point->descriptor = candidate.measurement.desc;
                    candidate.point->orientation = candidate.measurement.orientation;
                    candidate.response = static_cast<float>(featureK.response);
                }
                MapPointData& point = *candidate.point;
                // A zero parallax marks a fresh candidate: it takes this pair's position whether
                // or not it was accepted, and -1 marks it as seeded.
                if (candidate.parallax == 0.0f) {
                    point.worldPos = world;
                    candidate.parallax = -1.0f;
                    point.isInitialized = accepted;
                    point.maxParallax = parallax;
                }
                // An accepted pair with a better value replaces the position and marks the point
                // initialised.
                if (candidate.bestCriterion > value && accepted) {
                    point.worldPos = world;
                    candidate.parallax = parallax;
                    candidate.bestCriterion = value;
                    point.maxParallax = parallax;
                    point.isInitialized = true;
                }
                // While no pair has been accepted, a better value still moves the position.
                if (!point.isInitialized && candidate.bestCriterion > value) {
                    point.worldPos = world;
                    candidate.parallax = parallax;
                    point.maxParallax = parallax;
                }
                // Every match that reaches this point adds Q's sighting, whichever pair set the
                // position.
                candidate.otherObservations.emplace_back(Q, featureMeasurement(Q, match.trainIdx));
            }
        }
    }

    // Of two candidates crowding each other in K's image one goes: the uninitialised one, else
    // the one with less support, else the weaker response.
    crowdedCandidates.clear();
    // Each pair of candidates is compared once. Losers are only collected here, so a candidate
    // already marked to go still takes part in later pairs, and a key may be listed twice; erasing
    // an absent key does nothing.
    if (candidates.size() >= 2) {
        for (auto first = candidates.begin(); first != candidates.end(); ++first) {
            for (auto second = std::next(first); second != candidates.end(); ++second) {
                const MapPointCandidate& a = first->second;
                const MapPointCandidate& b = second->second;
                // Across levels the radius holds in pixels of the finer one: one corner found on
                // two levels.
                const float radius =
                    a.measurement.level == b.measurement.level
                        ? avoidPointsRadius
                        : avoidPointsRadius *
                              KeyFrameFeatures::levelScale(K, std::min(a.measurement.level, b.measurement.level));
                // The distance is measured in full-resolution pixels of K.
                if (!(TooN::norm_sq(a.measurement.rootPos - b.measurement.rootPos) < radius * radius)) {
                    continue;
                }
                int dropped;
                if (a.point->isInitialized != b.point->isInitialized) {
                    dropped = a.point->isInitialized ? second->first : first->first;
                } else if (a.otherObservations.size() != b.otherObservations.size()) {
                    dropped = a.otherObservations.size() < b.otherObservations.size() ? first->first : second->first;
                } else {
                    // On equal responses the first of the pair is dropped.
                    dropped = a.response > b.response ? second->first : first->first;
                }
                crowdedCandidates.push_back(dropped);
            }
        }
    }
    for (const int dropped : crowdedCandidates) {
        candidates.erase(dropped);
    }

    for (const auto& [index, candidate] : candidates) {
        // A point on the start plane takes the plane's depth, which its short rays tell far less
        // precisely.
        Vector3 onPlane;
        // A plane point that every other sighting agrees with keeps its plane position and goes on
        // to joining and creation, whether or not it was initialised.
        if (meetsStartPlane(K, candidate.measurement, onPlane) &&
            std::all_of(candidate.otherObservations.begin(), candidate.otherObservations.end(),
                        [this, &onPlane](const auto& observer) {
                            return reprojectsOnto(std::get<0>(observer), onPlane, std::get<1>(observer),
                                                  kPlaneAgreement);
                        })) {
            candidate.point->worldPos = onPlane;
            newPlanePoints.push_back(candidate.point);
        } else if (!candidate.point->isInitialized &&
                   !raysFixDepth(K, candidate.measurement.level, candidate.point->maxParallax)) {
            // No accepted triangulation and rays too close to tell its depth: a later keyframe
            // farther off makes it again from a wider pair.
            continue;
        }
        // A candidate that joins a missed point adds its sightings to that point and creates no
        // new one.
        if (joinMissedPoint(K, candidate, newObservations)) {
            continue;
        }
        recentPoints.insert(candidate.point);
        newPoints.push_back(candidate.point);
        // K's own sighting comes first, followed by one per neighbour match.
        newObservations.emplace_back(K, candidate.point, candidate.measurement);
        for (const auto& [keyFrame, measurement] : candidate.otherObservations) {
            newObservations.emplace_back(keyFrame, candidate.point, measurement);
        }
    }
    candidates.clear();
    neighbours.clear();
}

// Looks among the points findMeasurements projected into K but did not find for one the candidate
// is a copy of. It must be on the start plane, good and in the map, projected within the
// level-scaled radius of the candidate's pixel, and reproject within kPlaneAgreement onto the
// candidate's K sighting and every other one. The first match takes all the sightings and returns
// true.
bool Trevalo::joinMissedPoint(const KeyFrame& K, const MapPointCandidate& candidate,
                              std::vector<Observation>& newObservations) {
    // The search finds a point by its descriptors, and a corner seen from far enough from the
    // keyframes that measured it looks different: a keyframe a map unit from the start found
    // few of the start's corners and made most of them again, a second point beside the first.
    // Where such a point projects onto the candidate's feature and its place explains every
    // sighting of the candidate, the candidate is that corner.
    const Measurement& inK = candidate.measurement;
    // The radius is scaled to full-resolution pixels by the level scale of K's sighting.
    const float radius = avoidPointsRadius * KeyFrameFeatures::levelScale(K, inK.level);
    MapReader reader(map);
    const Map& content = reader.get();
    for (auto missed = missedPoints.begin(); missed != missedPoints.end(); ++missed) {
        const MapPoint& point = missed->first;
        const Vector2& pixel = missed->second;
        // Only a point the start plane holds has a place sure enough to take another ray's
        // sightings: a triangulated one may sit centimetres along its ray, and still reproject
        // onto a neighbouring corner.
        if (!point.hasData() || planePoints.count(point) == 0 || point->bad || !content.hasMapPoint(point) ||
            !(TooN::norm_sq(pixel - inK.rootPos) < radius * radius) ||
            !reprojectsOnto(K, point->worldPos, inK, kPlaneAgreement)) {
            continue;
        }
        const bool explained = std::all_of(candidate.otherObservations.begin(), candidate.otherObservations.end(),
                                           [this, &point](const auto& observer) {
                                               return reprojectsOnto(std::get<0>(observer), point->worldPos,
                                                                     std::get<1>(observer), kPlaneAgreement);
                                           });
        if (!explained) {
            continue;
        }
        newObservations.emplace_back(K, point, inK);
        for (const auto& [keyFrame, measurement] : candidate.otherObservations) {
            // Sightings from keyframes that already measure the point are not added a second time.
            if (!content.hasMeasurement(point, keyFrame)) {
                newObservations.emplace_back(keyFrame, point, measurement);
            }
        }
        // K measures a point once.
        missedPoints.erase(missed);
        return true;
    }
    return false;
}

// Compares the angle one pixel at this level spans, in radians, with the ray parallax scaled by
// kMaxDepthSpread. For example, a focal length of 500 at level scale 2 spans 0.004 rad; a parallax
// of 2 degrees is about 0.0349 rad. A parallax of 0 never fixes the depth.
bool Trevalo::raysFixDepth(const KeyFrame& keyFrame, int level, float parallax) {
    const float pixelAngle = KeyFrameFeatures::levelScale(keyFrame, level) / keyFrame->cameraModel.focalLength[0];
    return pixelAngle < kMaxDepthSpread * parallax / RayAngles::kDegreesPerRadian;
}

// True for a good, non-plane point that is in the map and has one or two observers, neither of
// them K or `before`, when the widest pair of its rays does not fix its depth at its finest
// sighting. A single observer leaves the parallax at 0, so its depth counts as open.
bool Trevalo::depthLeftOpen(const Map& content, const KeyFrame& K, const KeyFrame& before,
                            const MapPoint& point) const {
    if (point->bad || planePoints.count(point) != 0 || !content.hasMapPoint(point)) {
        return false;
    }
    const auto& observers = content.getMeasurements(point);
    if (observers.size() >= 3) {
        return false;
    }
    const KeyFrame* finest = nullptr;
    int finestLevel = 0;
    float parallax = 0.0f;
    for (auto a = observers.begin(); a != observers.end(); ++a) {
        // An observer that is K or `before` ends the test at once with false.
        if (isSameKeyFrame(a->first, K) || isSameKeyFrame(a->first, before)) {
            return false;
        }
        // The lowest level wins, and the first of equal levels is kept.
        if (finest == nullptr || a->second.level < finestLevel) {
            finest = &a->first;
            finestLevel = a->second.level;
        }
        const TooN::Vector<3, float> towardsA = unitVector(RayAngles::cameraCentre(a->first) - point->worldPos);
        for (auto b = std::next(a); b != observers.end(); ++b) {
            const TooN::Vector<3, float> towardsB = unitVector(RayAngles::cameraCentre(b->first) - point->worldPos);
            parallax = std::max(parallax, parallaxDegrees(towardsA, towardsB, 0.0f));
        }
    }
    // With no observers at all, the result is false.
    return finest != nullptr && !raysFixDepth(*finest, finestLevel, parallax);
}

// Flags the features of Q that carry a point, together with their twins on other levels within
// avoidPointsRadius, so createNewPoints does not build a second point on them.
void Trevalo::markMeasuredFeatures(const Map& content, const KeyFrame& Q) {
    // Sized for Q before the membership test, so createNewPoints can index it by any of Q's
    // features even when Q is not in the map.
    measuredInNeighbour.assign(Q->interestPoints.size(), false);
    if (!content.hasKeyFrame(Q)) {
        return;
    }
    // The lookups below need the index to describe Q, which replaces the keyframe it held before.
    features.index(Q);
    for (const auto& [point, measurement] : content.getMeasurements(Q)) {
        const int feature = features.featureAt(measurement.rootPos, measurement.level);
        if (feature >= 0) {
            measuredInNeighbour[static_cast<std::size_t>(feature)] = true;
        }
        features.otherLevelsNear(measurement.rootPos, measurement.level, avoidPointsRadius, nearFeatures);
        for (const int twin : nearFeatures) {
            measuredInNeighbour[static_cast<std::size_t>(twin)] = true;
        }
    }
}

}  // namespace keldra
