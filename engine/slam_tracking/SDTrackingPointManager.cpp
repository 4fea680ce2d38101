/*
 * Keeps one tracking point per map point and rebuilds the list of points seen from a small set of
 * local keyframes. A refresh picks that set from two sources read under one map reader guard: the
 * keyframes closest to the reference pose, and the covisible neighbourhood of the keyframe that
 * the current inliers are most observed by. It merges them sorted and without duplicates, and
 * rebuilds only when the set differs from the stored one. The rebuild walks each local keyframe's
 * measurements, creates tracking points on first sight, rewrites their positions and descriptors,
 * and swaps the new list in under the list lock.
 */
#include "engine/slam_tracking/SDTrackingPointManager.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/DescriptorWithWorldPos.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/slam_tracking/CameraCentre.h"

#include <algorithm>
#include <limits>

namespace keldra {

namespace {

constexpr int kObjectTrackMode = 11;

// Equality derived from the keyframe ordering: two keyframes are equal when neither orders before
// the other. Every sort, unique and comparison here uses it, so identity is whatever operator<
// compares.
bool sameKeyFrame(const KeyFrame& a, const KeyFrame& b) {
    return !(a < b) && !(b < a);
}

}  // namespace

SDTrackingPointManager::SDTrackingPointManager(Map& map, int verificationPatchSide)
    : map(map), verificationPatchSide(verificationPatchSide) {}

SDTrackingPointManager::~SDTrackingPointManager() = default;

std::size_t SDTrackingPointManager::neighbourhoodSize() const {
    // Read atomically on each call, so a change of track mode takes effect in the next refresh's
    // two keyframe queries.
    return trackMode.load() == kObjectTrackMode ? 10 : 5;
}

void SDTrackingPointManager::updateLocalTrackingPoints() {
    std::lock_guard<std::recursive_mutex> lock(updateMutex);
    {
        // The reader guard ends with this block, before the rebuild, which opens its own guard on
        // the map.
        MapReader reader(map);
        findClosestKeyframes(reader.get(), _closest);
        findBestTrackedKeyFrames(reader.get(), _neighbourhood);
    }
    _candidates.clear();
    _candidates.insert(_candidates.end(), _closest.begin(), _closest.end());
    _candidates.insert(_candidates.end(), _neighbourhood.begin(), _neighbourhood.end());
    // Sorting and then removing equal neighbours merges the two lists into the sorted,
    // duplicate-free form that replaceLocalKeyFrames compares: closest {A, C} and neighbourhood
    // {C, B} give {A, B, C}.
    std::sort(_candidates.begin(), _candidates.end());
    _candidates.erase(std::unique(_candidates.begin(), _candidates.end(), sameKeyFrame), _candidates.end());
    replaceLocalKeyFrames(_candidates);
}

void SDTrackingPointManager::updateLocalTrackingPoints(const TooN::SE3<float>& pose) {
    std::lock_guard<std::recursive_mutex> lock(updateMutex);
    // Stored before the refresh because findClosestKeyframes reads referencePose rather than
    // taking the pose as an argument.
    referencePose = pose;
    updateLocalTrackingPoints();
}

void SDTrackingPointManager::updateToTrackingPointsOfFullMap() {
    std::lock_guard<std::recursive_mutex> lock(updateMutex);
    {
        MapReader reader(map);
        const std::vector<KeyFrame>& all = reader.getKeyFrames();
        // Copied while the guard holds the map's keyframe list; sorting and deduplication then run
        // outside it.
        _candidates.assign(all.begin(), all.end());
    }
    std::sort(_candidates.begin(), _candidates.end());
    _candidates.erase(std::unique(_candidates.begin(), _candidates.end(), sameKeyFrame), _candidates.end());
    replaceLocalKeyFrames(_candidates);
}

void SDTrackingPointManager::resetAllTrackingPoints() {
    // Holds a reader guard over the whole walk but takes pointMapMutex only for each lookup. The
    // shared pointer keeps the tracking point alive while its fields are written after that lock
    // is released. Map points with no tracking point, or with an empty one, are skipped.
    MapReader reader(map);
    for (const MapPoint& mapPoint : reader.getPoints()) {
        std::shared_ptr<SDTrackingPoint> point;
        {
            std::lock_guard<std::mutex> lock(pointMapMutex);
            const auto entry = trackingPointsByMapPoint.find(mapPoint);
            if (entry == trackingPointsByMapPoint.end() || !entry->second.point) {
                continue;
            }
            point = entry->second.point;
        }
        point->inlierCount = 0;
        point->outlierCount = 0;
        point->covError = TooN::Zeros;
        point->isInlier = false;
        point->found = false;
        point->usePatchViewpoint = false;
        point->isKLTTracked = false;
        point->scoreCloseToBoundary = 0.0;
        point->scoreTrackingCount = 0.0;
        point->scoreTracking = 0.0;
        point->scoreDistribution = 0.0;
        point->scoreReprojError = 0.0;
        point->trackingCount = 0;
        point->trackingRegressionCount = 0;
        point->trackingConfidence = 0.0;
        // A handle without data leaves the previous level and response in place.
        if (mapPoint.hasData()) {
            point->sceneLevel = mapPoint.getSourceLevel();
            point->interestPoint.response = static_cast<double>(mapPoint.getResponse());
        }
    }
}

std::shared_ptr<SDTrackingPoint> SDTrackingPointManager::getTrackingPointForMapPoint(const MapPoint& point) {
    std::lock_guard<std::mutex> lock(pointMapMutex);
    // find rather than operator[], so looking up an unknown point adds no entry.
    const auto entry = trackingPointsByMapPoint.find(point);
    return entry == trackingPointsByMapPoint.end() ? nullptr : entry->second.point;
}

void SDTrackingPointManager::findClosestKeyframes(const Map& map, std::vector<KeyFrame>& closest) const {
    // Asks the map for neighbourhoodSize() keyframes nearest the stored reference pose and writes
    // them into `closest`.
    map.getClosestKeyFrames(referencePose, neighbourhoodSize(), closest);
}

void SDTrackingPointManager::findBestTrackedKeyFrames(const Map& map, std::vector<KeyFrame>& neighbourhood) {
    // Votes for keyframes: each local inlier adds one to every keyframe that observes its map
    // point, and the covisible neighbourhood of the keyframe with most votes becomes the result.
    // With no votes the result stays empty and only the closest keyframes count.
    neighbourhood.clear();
    _votes.clear();
    for (std::size_t i = 0; i < localTrackingPoints.size(); ++i) {
        if (!localTrackingPoints[i]->isInlier) {
            continue;
        }
        // Same index as the tracking point: both lists are swapped in together at the end of each
        // rebuild.
        const MapPoint& mapPoint = _localMapPoints[i];
        if (!mapPoint.hasData()) {
            continue;
        }
        if (mapPoint->bad) {
            // Only flagged here; the purge waits for a rebuild, and only a changed local set leads
            // to one.
            localPointsStale = true;
            continue;
        }
        // A point the map no longer holds has no observations to vote with.
        if (!map.hasMapPoint(mapPoint)) {
            continue;
        }
        for (const auto& observer : map.getMeasurements(mapPoint)) {
            // _votes stays sorted by keyframe, so lower_bound finds either the observer or the
            // place to insert it: with [(A,2),(C,1)], observer C gives (C,2) and observer B is
            // inserted between them.
            const auto place = std::lower_bound(_votes.begin(), _votes.end(), observer.first,
                                                [](const std::pair<KeyFrame, int>& vote, const KeyFrame& keyFrame) {
                                                    return vote.first < keyFrame;
                                                });
            if (place != _votes.end() && sameKeyFrame(place->first, observer.first)) {
                ++place->second;
            } else {
                _votes.insert(place, {observer.first, 1});
            }
        }
    }
    if (_votes.empty()) {
        return;
    }
    // The first of equal counts in keyframe order wins.
    auto best = _votes.begin();
    for (auto vote = _votes.begin(); vote != _votes.end(); ++vote) {
        if (vote->second > best->second) {
            best = vote;
        }
    }
    const KeyFrame centre = best->first;
    map.getCoVisibleKeyFrames(centre, neighbourhoodSize(), true, neighbourhood);
}

void SDTrackingPointManager::replaceLocalKeyFrames(const std::vector<KeyFrame>& keyFrames) {
    // The size test comes first so that std::equal never reads past the end of localKeyFrames.
    if (keyFrames.size() == localKeyFrames.size() &&
        std::equal(keyFrames.begin(), keyFrames.end(), localKeyFrames.begin(), sameKeyFrame)) {
        return;
    }
    localKeyFrames.assign(keyFrames.begin(), keyFrames.end());
    updateLocalTrackingPointsInternal();
}

void SDTrackingPointManager::updateLocalTrackingPointsInternal() {
    // One reader guard covers the purge and the whole walk, so pointMapMutex and localPointsMutex
    // are always taken after the map's lock.
    MapReader reader(map);
    const Map& source = reader.get();
    if (localPointsStale) {
        std::lock_guard<std::mutex> lock(pointMapMutex);
        for (auto entry = trackingPointsByMapPoint.begin(); entry != trackingPointsByMapPoint.end();) {
            // erase returns the next entry, so the loop advances in both branches.
            entry = entry->first.hasData() && entry->first->bad ? trackingPointsByMapPoint.erase(entry) : std::next(entry);
        }
        localPointsStale = false;
    }

    // The lists and each known point's descriptors are written again in place: a rebuild over
    // points seen before allocates nothing.
    const std::uint64_t rebuild = ++_rebuilds;
    // The smallest positive float, so the reciprocal below stays finite when no point is listed or
    // none has a positive response.
    float maxResponse = std::numeric_limits<float>::min();
    _rebuiltPoints.clear();
    _rebuiltHandles.clear();
    _descriptorCounts.clear();
    for (const KeyFrame& keyFrame : localKeyFrames) {
        // A keyframe the map dropped since it was chosen observes nothing.
        if (!source.hasKeyFrame(keyFrame)) {
            continue;
        }
        const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
        _record.cameraCentre = cameraCentreOf(pose);
        // Rotation vector of the inverse of the keyframe's rotation; the record carries this and
        // the camera centre into every descriptor taken from this keyframe.
        _record.cameraRotation = pose.get_rotation().inverse().ln();
        for (const auto& [mapPoint, measurement] : source.getMeasurements(keyFrame)) {
            if (!mapPoint.hasData() || mapPoint->bad) {
                continue;
            }
            // Taken per measurement, inside the reader guard, as the lock order requires.
            std::lock_guard<std::mutex> lock(pointMapMutex);
            // By payload: two handles of one point are one entry.
            PointEntry& entry = trackingPointsByMapPoint[mapPoint];
            std::shared_ptr<SDTrackingPoint>& point = entry.point;
            // First sight in this rebuild: the point is appended once and its slot is recorded;
            // later keyframes that see it only add descriptors at that slot.
            if (entry.listedIn != rebuild) {
                if (!point) {
                    point = std::make_shared<SDTrackingPoint>(mapPoint);
                    point->sceneLevel = mapPoint.getSourceLevel();
                    point->interestPoint.response = static_cast<double>(mapPoint.getResponse());
                    point->camDerivs = keyFrame->cameraModel.getCameraDerivs();
                    point->normal = mapPoint.getNormalVector();
                    point->reserveTrackingStorage(measurement.desc.size(), verificationPatchSide);
                }
                entry.listedIn = rebuild;
                entry.position = _rebuiltPoints.size();
                point->setMapPointInitialized(mapPoint->isInitialized);
                point->worldPos = mapPoint.getWorldPos();
                maxResponse = std::max(maxResponse, mapPoint.getResponse());
                _rebuiltPoints.push_back(point);
                _rebuiltHandles.push_back(mapPoint);
                _descriptorCounts.push_back(0);
            }
            _record.descriptor.assign(measurement.desc.begin(), measurement.desc.end());
            _record.level = measurement.level;
            _record.orientation = measurement.orientation;
            // Slot numbers run per point within one rebuild: a point seen by three local keyframes
            // writes slots 0, 1 and 2 and ends with a count of 3.
            point->setMeasDescriptor(_descriptorCounts[entry.position]++, _record);
        }
    }
    // scoreStrength is each response divided by the largest: responses 40 and 80 give 0.5 and 1.
    const double reciprocal = static_cast<double>(1.0f / maxResponse);
    for (std::size_t i = 0; i < _rebuiltPoints.size(); ++i) {
        SDTrackingPoint& point = *_rebuiltPoints[i];
        // Passes the number of descriptor slots this rebuild wrote for the point.
        point.keepMeasDescriptors(_descriptorCounts[i]);
        point.scoreStrength = point.interestPoint.response * reciprocal;
    }
    {
        std::lock_guard<std::mutex> lock(localPointsMutex);
        // Readers that take localPointsMutex see either the whole old list or the whole new one.
        localTrackingPoints.swap(_rebuiltPoints);
    }
    // Swapped after the list lock is released; only updateMutex guards the handles.
    _localMapPoints.swap(_rebuiltHandles);
    // The old list is released here, outside the lock; its storage stays for the next rebuild.
    _rebuiltPoints.clear();
    _rebuiltHandles.clear();
}

}  // namespace keldra
