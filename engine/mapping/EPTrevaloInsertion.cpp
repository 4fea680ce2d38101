// The external-pose mapper's insertion task, the pending keyframes, the commit of new
// measurements and the close keyframes of a new keyframe.
#include "engine/mapping/EPTrevalo.h"

#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// The pending list's bound.
constexpr std::size_t kMaxPendingKeyFrames = 50;
// A converged point leaves the map as a record with this parallax and at most this many
// measurements.
constexpr float kConvergedParallax = 15.0f;
// A record carries this bound capped by the map's keyframe count: with 4 keyframes listed a record
// gets 4, with 40 it gets 10.
constexpr std::size_t kConvergedMeasurements = 10;

}  // namespace

// Runs only with an external pose and a non-empty set. Existing points are measured and committed
// first, then new points are made and adjusted, and the converged ones are exported before the
// pruning.
void EPTrevalo::executeAddKeyframe(std::vector<KeyFrame> keyFrames) {
    // The measurement search reads the descriptor width of the set's first keyframe.
    if (!useExternalPose || keyFrames.empty()) {
        return;
    }
    for (std::size_t i = 0; i < keyFrames.size(); ++i) {
        stampKeyFrame(keyFrames[i], static_cast<int>(i));
    }
    // Besides filling foundMeasurements, this appends the measured points to runPoints and flags
    // as bad every map point measured in no keyframe of the set.
    findMeasurements(keyFrames, foundMeasurements);
    if (!foundMeasurements.empty()) {
        static const std::vector<MapPoint> noPoints;
        commit(noPoints, foundMeasurements);
        MapReader reader(map);
        for (const KeyFrame& keyFrame : keyFrames) {
            // The commit added every keyframe that a measurement refers to, so the ones still
            // missing got no measurement; they wait in the pending list for later sets.
            if (!reader.get().hasKeyFrame(keyFrame)) {
                updatePendingKeyFrames(keyFrame);
            }
        }
    } else {
        // Without a measurement each keyframe goes to the pending list, where one too like a
        // pending keyframe is still turned away.
        for (const KeyFrame& keyFrame : keyFrames) {
            updatePendingKeyFrames(keyFrame);
        }
    }
    createNewPoints(keyFrames, foundMeasurements);
    localBundleAdjustment();

    removals.clear();
    {
        // Under the writer: the tracker reads the point flags meanwhile.
        MapWriter writer(map);
        const Map& content = writer.get();
        if (content.hasBadPoints()) {
            handleBadPoints();
        }
        const int measurementCount = static_cast<int>(std::min(kConvergedMeasurements, writer.getKeyFrames().size()));
        // Only points of this run that the adjustment left initialized and not bad are exported;
        // each leaves the map at once, with its observations queued in removals and the point
        // flagged bad.
        for (const MapPoint& point : runPoints) {
            if (point->bad || !point->isInitialized) {
                continue;
            }
            MapPointInitialized record;
            record.position = PointXYZ{point->worldPos[0], point->worldPos[1], point->worldPos[2]};
            record.maxParallax = kConvergedParallax;
            record.measurementCount = measurementCount;
            initializedPoints.push_back(record);
            dropPoint(content, point);
        }
    }
    removeDroppedObservations();
    // The set size serves as the camera count here, so 30 keyframes per keyframe of the set are
    // kept whatever they hold.
    removeUntrackedPointsAndKeyframes(static_cast<int>(keyFrames.size()));
    runPoints.clear();
    foundMeasurements.clear();
    refreshMapInfo();
}

// A keyframe that goodFrameForMatching accepts against any pending one, with the stricter
// thresholds, is not added; otherwise it goes to the back, and past 50 entries the oldest leaves
// the front.
void EPTrevalo::updatePendingKeyFrames(const KeyFrame& keyFrame) {
    for (const KeyFrame& pending : pendingKeyFrames) {
        if (goodFrameForMatching(keyFrame, pending, 10.0f, 7.0f, 1.5f, true)) {
            return;
        }
    }
    pendingKeyFrames.push_back(keyFrame);
    if (pendingKeyFrames.size() > kMaxPendingKeyFrames) {
        pendingKeyFrames.erase(pendingKeyFrames.begin());
    }
}

// Gathers the missing keyframes under a reader, then adds them under one writer before the points
// and measurements; each keyframe committed this way leaves the pending list.
void EPTrevalo::commit(const std::vector<MapPoint>& points, const std::vector<Observation>& measurements) {
    keyFramesToAdd.clear();
    {
        MapReader reader(map);
        for (const Observation& measurement : measurements) {
            if (!reader.get().hasKeyFrame(std::get<0>(measurement))) {
                keyFramesToAdd.push_back(std::get<0>(measurement));
            }
        }
    }
    // std::unique only removes adjacent duplicates, so the sort brings equal keyframes together;
    // three measurements in one new keyframe leave a single entry.
    std::sort(keyFramesToAdd.begin(), keyFramesToAdd.end());
    keyFramesToAdd.erase(std::unique(keyFramesToAdd.begin(), keyFramesToAdd.end(), sameKeyFrame), keyFramesToAdd.end());
    MapWriter writer(map);
    for (const KeyFrame& keyFrame : keyFramesToAdd) {
        // The map lists some keyframes without observations (the newest of each camera stay
        // after their observations went): those are measured again, not listed twice.
        const std::vector<KeyFrame>& listed = writer.getKeyFrames();
        if (std::none_of(listed.begin(), listed.end(),
                         [&keyFrame](const KeyFrame& entry) { return sameKeyFrame(entry, keyFrame); })) {
            writer.addKeyFrame(keyFrame);
        }
        pendingKeyFrames.erase(
            std::remove_if(pendingKeyFrames.begin(), pendingKeyFrames.end(),
                           [&keyFrame](const KeyFrame& pending) { return sameKeyFrame(pending, keyFrame); }),
            pendingKeyFrames.end());
    }
    writer.addPoints(points);
    writer.addMeasurements(measurements);
    keyFramesToAdd.clear();
}

// Copies the feature's level, pixel and angle, and its descriptor row as wide as the layer; index
// must name both a feature and a descriptor row, since neither is checked here.
void EPTrevalo::measureFeature(const KeyFrame& keyFrame, int index, Measurement& measurement) {
    const InterestPoint& feature = keyFrame->interestPoints[static_cast<std::size_t>(index)];
    const Layer<unsigned char>& descriptors = keyFrame->descriptors;
    measurement.level = feature.level;
    measurement.rootPos = feature.coordsPixel;
    const unsigned char* row = descriptors.ptr(0, index);
    measurement.desc.assign(row, row + descriptors.width);
    measurement.orientation = static_cast<float>(feature.angle);
}

// Keeps set ordered by key, ascending or descending; a key that is not finite is ignored, and a
// key equal to one already present is dropped.
void EPTrevalo::insertByKey(KeyedKeyFrames& set, const KeyFrame& keyFrame, float key, bool descending) {
    if (!std::isfinite(key)) {
        return;
    }
    const auto before = [descending](const std::pair<KeyFrame, float>& entry, float value) {
        return descending ? entry.second > value : entry.second < value;
    };
    const auto at = std::lower_bound(set.begin(), set.end(), key, before);
    if (at != set.end() && at->second == key) {
        return;
    }
    set.emplace(at, keyFrame, key);
}

std::vector<KeyFrame> EPTrevalo::findCloseKeyframes(const KeyFrame& k, int n, int cameraIndex,
                                                    const std::vector<KeyFrame>& exclude) {
    std::vector<KeyFrame> close;
    findCloseKeyframes(k, n, cameraIndex, exclude, close);
    return close;
}

// Candidates are the map keyframes of camera cameraIndex, or of all cameras for -1, that are not
// in exclude and are accepted by goodFrameForMatching. The sharpest by laplacianVariance come
// first, and at most n are returned, with n below 1 counting as 1.
void EPTrevalo::findCloseKeyframes(const KeyFrame& k, int n, int cameraIndex, const std::vector<KeyFrame>& exclude,
                                   std::vector<KeyFrame>& close) {
    close.clear();
    sharpnessOrder.clear();
    {
        MapReader reader(map);
        for (const KeyFrame& candidate : reader.getKeyFrames()) {
            if (cameraIndex != -1 && candidate->frameId != cameraIndex) {
                continue;
            }
            const bool excluded = std::any_of(exclude.begin(), exclude.end(), [&candidate](const KeyFrame& left) {
                return sameKeyFrame(left, candidate);
            });
            if (!excluded && goodFrameForMatching(k, candidate, 10.0f, 3.0f, 0.5f, false)) {
                insertByKey(sharpnessOrder, candidate, candidate->laplacianVariance, true);
            }
        }
    }
    const std::size_t count = std::min(sharpnessOrder.size(), static_cast<std::size_t>(std::max(n, 1)));
    for (std::size_t i = 0; i < count; ++i) {
        close.push_back(sharpnessOrder[i].first);
    }
    sharpnessOrder.clear();
}

}  // namespace keldra
