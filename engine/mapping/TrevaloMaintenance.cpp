// Keeping the map consistent: local and global bundle adjustment (with the test that declares
// the map initialised), the fixed keyframes of a window, bad points and redundant keyframes.
#include "engine/mapping/Trevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/BadPointRemoval.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

namespace keldra {

namespace {

// The map is accepted as initialised once it holds more than this many good, initialised points
// measured twice or more in all, and more than the two level counts below and above level 2.
constexpr int kInitialisedPoints = 50;
constexpr int kInitialisedPointsPerLevelBand = 10;
constexpr int kFirstCoarseLevel = 2;
// A point is redundant in a keyframe when more than this many other keyframes see it at the
// same level.
constexpr int kRedundantObservers = 2;
constexpr float kRedundantKeyFrame = 0.75f;
// A local adjustment's window: the new keyframe and this many keyframes that share the most
// points with it.
constexpr std::size_t kWindowNeighbours = 5;

// Adds the points that `keyFrame` measures, are not bad and whose `isInitialized` is `initialised`.
void addWindowPoints(const Map& content, const KeyFrame& keyFrame, bool initialised, s_set<MapPoint>& points) {
    if (!content.hasKeyFrame(keyFrame)) {
        return;
    }
    for (const auto& link : content.getMeasurements(keyFrame)) {
        const MapPoint& point = link.first;
        if (!point->bad && point->isInitialized == initialised) {
            points.insert(point);
        }
    }
}

// The mean distance in pixels between where the keyframe measured its good points and where
// its pose and camera put them; NaN without such points.
float meanReprojectionError(const Map& content, const KeyFrame& keyFrame) {
    if (!content.hasKeyFrame(keyFrame)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    float sum = 0.0f;
    int count = 0;
    for (const auto& [point, measurement] : content.getMeasurements(keyFrame)) {
        if (point->bad) {
            continue;
        }
        const TooN::Vector<3, float> inCamera = pose * point->worldPos;
        TooN::Vector<2, float> pixel;
        camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), pixel);
        sum += std::sqrt(TooN::norm_sq(pixel - measurement.rootPos));
        ++count;
    }
    return count == 0 ? std::numeric_limits<float>::quiet_NaN() : sum / static_cast<float>(count);
}

// The share of the keyframe's measurements whose point more than two other keyframes see at the
// same pyramid level; 0 for a keyframe without measurements.
float redundancyOf(const Map& content, const KeyFrame& keyFrame) {
    if (!content.hasKeyFrame(keyFrame)) {
        return 0.0f;
    }
    const auto& links = content.getMeasurements(keyFrame);
    if (links.empty()) {
        return 0.0f;
    }
    int redundant = 0;
    for (const auto& [point, measurement] : links) {
        int sameLevel = 0;
        for (const auto& [observer, seen] : content.getMeasurements(point)) {
            if (seen.level == measurement.level && !Trevalo::isSameKeyFrame(observer, keyFrame)) {
                ++sameLevel;
            }
        }
        if (sameLevel > kRedundantObservers) {
            ++redundant;
        }
    }
    return static_cast<float>(redundant) / static_cast<float>(links.size());
}

// What the window's kept set nodes hold between runs: a handle without payload, made once.
const MapPoint& noPoint() {
    static const MapPoint none(nullptr);
    return none;
}

}  // namespace

void Trevalo::executeLocalBundleAdjust(KeyFrame keyFrame) {
    // The window and its points are read under a reader; the adjuster solves on its own copies
    // and takes the writer only to write its results back, so the tracker's readers never wait
    // for a solve.
    windowPoints.clearKeepingNodes(noPoint());
    {
        MapReader reader(map);
        const Map& content = reader.get();
        if (!content.hasKeyFrame(keyFrame)) {
            return;
        }
        content.getCoVisibleKeyFrames(keyFrame, kWindowNeighbours, false, window);
        window.push_back(keyFrame);

        if (!initialized) {
            MapWriter writer(map);
            for (const KeyFrame& listed : writer.getKeyFrames()) {
                listed.setFixed(false);
            }
            firstKeyFrame.setFixed(true);
            fixTwoKeyframes(window);
            holdSecondKeyframe(window);
        }
        for (const KeyFrame& member : window) {
            addWindowPoints(content, member, true, windowPoints);
        }
        windowKeyFrames.clear();
        windowKeyFrames.insert(window.begin(), window.end());
        if (initialized) {
            if (const KeyFrame* holder = scaleHolderOf(content, keyFrame)) {
                windowKeyFrames.erase(*holder);
            }
        }
    }

    useInitializedAdjusterSettings();
    bundleAdjuster.heldPoints = &planePoints;
    bool outliers = bundleAdjuster.bundleAdjustRecent(windowKeyFrames, windowPoints, map, false, false, false);
    {
        // A reset during the solve emptied the map: its counters start again from 0.
        MapWriter writer(map);
        if (writer.get().hasKeyFrame(keyFrame)) {
            writer.incrementUpdateCounter();
        }
    }

    // The second pass moves only the uninitialised points of the window.
    {
        MapReader reader(map);
        for (const KeyFrame& member : window) {
            addWindowPoints(reader.get(), member, false, windowPoints);
        }
    }
    useAdjusterSettings(configuration.UNINITIALIZED_BA_LOSS_FUNC, configuration.UNINITIALIZED_BA_LOSS_SIGMA,
                        configuration.UNINITIALIZED_BA_OUTLIER_THRESHOLD, true, true);
    outliers = bundleAdjuster.bundleAdjustRecent(windowKeyFrames, windowPoints, map, false, false, false) || outliers;
    bundleAdjuster.heldPoints = nullptr;
    useInitializedAdjusterSettings();
    // The lists hold no point or keyframe beyond the run, so a later removal frees them.
    windowPoints.clearKeepingNodes(noPoint());
    windowKeyFrames.clear();
    window.clear();

    MapReader reader(map);
    if (!initialized) {
        const Map& content = reader.get();
        int fine = 0;
        int coarse = 0;
        for (const MapPoint& point : reader.getPoints()) {
            if (point->bad || !point->isInitialized || !content.hasMapPoint(point) ||
                content.getMeasurements(point).size() < 2) {
                continue;
            }
            ++(point->sourceLevel < kFirstCoarseLevel ? fine : coarse);
        }
        if (fine > kInitialisedPointsPerLevelBand && coarse > kInitialisedPointsPerLevelBand &&
            fine + coarse > kInitialisedPoints) {
            initialized = true;
        }
    }

    if (outliers) {
        reader.raiseBadPointFlag();
        requestHandleBadPoints();
    } else {
        refreshMapInfo();
    }
    keyFramePointThreshold = 50;
}

const KeyFrame* Trevalo::scaleHolderOf(const Map& content, const KeyFrame& adjusted) const {
    // The adjuster holds the keyframes outside the window that see its points, and the window's
    // fixed ones: two such poses hold the map's position, rotation and scale. A two-view or
    // generic start fixes only its first keyframe: once a full window takes in every keyframe
    // that sees its points, nothing holds the scale, and the solve stretches the map along the
    // directions its measurements barely tell (by 2 % on the first keyframes after a
    // relocalisation, for under half a percent of the squared error), away from the scale the
    // camera was tracked at. Left out of the window, the oldest keyframe is held as an outside
    // one would be. A window that is not full is a young map's, whose keyframes still settle the
    // depths of its start (a two-view start's pair sees its points under two degrees of
    // parallax): all of them move.
    if (window.size() < kWindowNeighbours + 1) {
        return nullptr;
    }
    std::size_t held = 0;
    for (const KeyFrame& member : window) {
        held += member.isFixed() ? 1 : 0;
    }
    if (held >= 2) {
        return nullptr;
    }
    for (const MapPoint& point : windowPoints) {
        for (const auto& link : content.getMeasurements(point)) {
            if (windowKeyFrames.count(link.first) == 0) {
                return nullptr;
            }
        }
    }
    // The oldest: the map's keyframes are listed in the order they came.
    for (const KeyFrame& listed : content.getKeyFrames()) {
        if (listed.isFixed() || isSameKeyFrame(listed, adjusted)) {
            continue;
        }
        for (const KeyFrame& member : window) {
            if (isSameKeyFrame(member, listed)) {
                return &member;
            }
        }
    }
    return nullptr;
}

void Trevalo::fixTwoKeyframes(const std::vector<KeyFrame>& window) {
    MapReader reader(map);
    const KeyFrame* best = nullptr;
    const KeyFrame* second = nullptr;
    float bestError = std::numeric_limits<float>::max();
    float secondError = std::numeric_limits<float>::max();
    bool anchorSeen = false;
    for (const KeyFrame& member : window) {
        if (isSameKeyFrame(member, firstKeyFrame)) {
            anchorSeen = true;
            continue;
        }
        member.setFixed(false);
        if (isSameKeyFrame(member, lastKeyFrame)) {
            continue;
        }
        // Without usable points the error is NaN, which no comparison takes.
        const float error = meanReprojectionError(reader.get(), member);
        if (error < bestError) {
            second = best;
            secondError = bestError;
            best = &member;
            bestError = error;
        } else if (error < secondError) {
            second = &member;
            secondError = error;
        }
    }
    if (best != nullptr) {
        best->setFixed(true);
    }
    if (second != nullptr) {
        second->setFixed(!anchorSeen);
    }
}

void Trevalo::holdSecondKeyframe(const std::vector<KeyFrame>& window) {
    // Two fixed keyframes hold the map's position, rotation and scale. A window of the anchor and
    // the new keyframe alone (the first keyframe after a start on a plane) offers no candidate
    // for the second: with one held, the adjustment is free in scale and, over the short baseline
    // of a second keyframe, trades its rotation for its position, tilting the map the tracker
    // then follows. The new keyframe's pose, tracked on the start plane's points, is kept instead.
    std::size_t held = 0;
    for (const KeyFrame& member : window) {
        held += member.isFixed() ? 1 : 0;
    }
    if (held < 2 && !window.empty()) {
        window.back().setFixed(true);
    }
}

void Trevalo::executeGlobalBundleAdjust() {
    MapReader reader(map);
    if (bundleAdjuster.bundleAdjustAll(map)) {
        reader.raiseBadPointFlag();
        requestHandleBadPoints();
    } else {
        refreshMapInfo();
    }
}

void Trevalo::executeHandleBadPoints() {
    const std::optional<std::size_t> removed = BadPointRemoval::removeFlagged(map, ownerId, badPoints);
    if (!removed) {
        return;
    }
    if (*removed > 0) {
        for (s_set<MapPoint>* watched : {&recentPoints, &planePoints}) {
            for (auto point = watched->begin(); point != watched->end();) {
                point = (*point)->bad ? watched->erase(point) : std::next(point);
            }
        }
    }
    refreshMapInfo();
}

void Trevalo::executeRemoveRedundantKeyframe() {
    MapReader reader(map);
    const Map& content = reader.get();
    std::size_t count = reader.getKeyFrames().size();
    bool over = count > static_cast<std::size_t>(maxKeyFrames);
    for (;;) {
        const KeyFrame* chosen = nullptr;
        float largest = 0.0f;
        for (const KeyFrame& candidate : reader.getKeyFrames()) {
            if (candidate.isFixed() || isSameKeyFrame(candidate, firstKeyFrame) ||
                isSameKeyFrame(candidate, lastKeyFrame)) {
                continue;
            }
            // The first candidate is taken whatever its redundancy; a later one only when more
            // redundant.
            const float redundancy = redundancyOf(content, candidate);
            if (chosen == nullptr || redundancy > largest) {
                chosen = &candidate;
                largest = redundancy;
            }
        }
        if (chosen == nullptr || !(largest > kRedundantKeyFrame || over)) {
            return;
        }
        // A copy: the keyframe list changes under the handle.
        const KeyFrame removed = *chosen;
        // The points that stay are known before the removal (it takes along those it leaves
        // with too few observers): their forest is built here under the reader, and the writer
        // is held only for the removal and the hand-over.
        constexpr int kMinObservers = 1;
        forestPoints.clear();
        for (const MapPoint& point : reader.getPoints()) {
            if (!(content.hasMeasurement(point, removed) &&
                  content.getMeasurements(point).size() <= static_cast<std::size_t>(kMinObservers))) {
                forestPoints.push_back(point);
            }
        }
        Map::buildRandomForest(forestPoints, Map::kMapperTrees, ownerId, spareForest, forestImages);
        {
            MapWriter writer(map);
            writer.removeKeyFrame(removed, kMinObservers);
            handOverForest(writer);
        }
        --count;
        over = count > static_cast<std::size_t>(maxKeyFrames);
    }
}

}  // namespace keldra
