// The external-pose mapper's point adjustment and its removal of bad and untracked points and of
// old empty keyframes.
#include "engine/mapping/EPTrevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/BadPointRemoval.h"
#include "engine/mapping/RayAngles.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace keldra {

namespace {

// The adjuster's loss: Cauchy at this sigma, every pose held.
constexpr double kAdjustmentLossSigma = 5.0;
// An observation is kept when its point reprojects inside the image and at most this far
// (squared pixels) from where it was seen.
constexpr float kMaxSquaredResidual = 5.0f;
// A point converges with this many observations and this many pairs of rays of enough parallax.
constexpr std::size_t kConvergedObservations = 4;
constexpr int kConvergedPairs = 2;
// A pair of rays counts above the wide angle, or above the narrow one when the anchor sees the
// point within its zone (nearer than the zone depth, with a world-z gap strictly between the
// bounds) and the camera centres are more than the baseline apart.
constexpr float kWideParallax = 5.0f;
constexpr float kNarrowParallax = 2.0f;
constexpr float kZoneDepth = 6.0f;
constexpr float kZoneLowestGap = 1.4f;
constexpr float kZoneHighestGap = 3.5f;
constexpr float kNarrowPairBaseline = 0.1f;
// Points searched more often than this without converging are dropped.
constexpr int kMaxSearches = 100;
// Keyframes kept per camera however empty.
constexpr int kKeptKeyFramesPerCamera = 30;

// Whether the keyframe sees X within its zone.
bool inZone(const KeyFrame& keyFrame, const TooN::Vector<3, float>& X, const TooN::Vector<3, float>& centre) {
    const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
    const float depth = pose.get_rotation().get_matrix()[2] * X + pose.get_translation()[2];
    const float gap = std::fabs(X[2] - centre[2]);
    return depth < kZoneDepth && gap > kZoneLowestGap && gap < kZoneHighestGap;
}

// Whether the observation m of X in K passes: in front of K, reprojected inside K's image and
// within the residual. What is not finite fails.
bool observationFits(const KeyFrame& keyFrame, const Measurement& m, const TooN::Vector<3, float>& X) {
    const TooN::Vector<3, float> inCamera = keyFrame.getCamFromWorld() * X;
    if (!(inCamera[2] > 0.0f)) {
        return false;
    }
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    TooN::Vector<2, float> pixel;
    camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), pixel);
    if (pixel[0] < 0.0f || pixel[1] < 0.0f || pixel[0] >= static_cast<float>(camera.cameraWidth) ||
        pixel[1] >= static_cast<float>(camera.cameraHeight)) {
        return false;
    }
    const float residual = TooN::norm_sq(pixel - m.rootPos);
    return std::isfinite(residual) && residual <= kMaxSquaredResidual;
}

}  // namespace

void EPTrevalo::fillAdjustedPoints() {
    while (!adjustedPoints.empty()) {
        spareNodes.push_back(adjustedPoints.extract(adjustedPoints.begin()));
    }
    for (const MapPoint& point : runPoints) {
        if (spareNodes.empty()) {
            adjustedPoints.insert(point);
            continue;
        }
        s_set<MapPoint>::node_type node = std::move(spareNodes.back());
        spareNodes.pop_back();
        node.value() = point;
        auto inserted = adjustedPoints.insert(std::move(node));
        if (!inserted.inserted) {
            spareNodes.push_back(std::move(inserted.node));
        }
    }
}

void EPTrevalo::localBundleAdjustment() {
    if (runPoints.empty()) {
        return;
    }
    fillAdjustedPoints();
    for (const MapPoint& point : adjustedPoints) {
        point->isFixed = false;
    }
    bundleAdjuster.estimatorType = EstimatorType::Cauchy;
    bundleAdjuster.lossSigma = kAdjustmentLossSigma;
    bundleAdjuster.fixAllPoses = true;
    bundleAdjuster.fixAllPoints = false;
    {
        static const std::set<KeyFrame> noKeyFrames;
        MapWriter writer(map);
        (void)bundleAdjuster.bundleAdjustRecent(noKeyFrames, adjustedPoints, map, false, false, true);
    }

    // The passes write point flags under the writer: the tracker reads the points meanwhile.
    removals.clear();
    {
        MapWriter writer(map);
        const Map& content = writer.get();
        for (const MapPoint& point : adjustedPoints) {
            point->isInitialized = true;
            if (!content.hasMapPoint(point)) {
                continue;
            }
            for (const auto& [keyFrame, measurement] : content.getMeasurements(point)) {
                if (!observationFits(keyFrame, measurement, point->worldPos)) {
                    removals.emplace_back(keyFrame, point);
                    point->isInitialized = false;
                }
            }
        }
        content.raiseBadPointFlag();
    }
    {
        MapWriter writer(map);
        writer.removeMeasurements(removals);
        writer.incrementUpdateCounter();
    }
    removals.clear();

    MapWriter writer(map);
    const Map& content = writer.get();
    for (const MapPoint& point : adjustedPoints) {
        if (!point->isInitialized) {
            continue;
        }
        const std::size_t observations = content.hasMapPoint(point) ? content.getMeasurements(point).size() : 0;
        if (observations == 0) {
            point->maxParallax = 0.0f;
            point->isInitialized = false;
            point->bad = true;
            continue;
        }
        const auto& observers = content.getMeasurements(point);
        const TooN::Vector<3, float> X = point->worldPos;
        int pairs = 0;
        float widest = 0.0f;
        for (auto anchor = observers.begin(); anchor != observers.end() && pairs < kConvergedPairs; ++anchor) {
            const TooN::Vector<3, float> anchorCentre = RayAngles::cameraCentre(anchor->first);
            const bool zone = inZone(anchor->first, X, anchorCentre);
            for (auto other = std::next(anchor); other != observers.end(); ++other) {
                const TooN::Vector<3, float> otherCentre = RayAngles::cameraCentre(other->first);
                const float angle =
                    RayAngles::degrees(RayAngles::cosine(anchorCentre - X, otherCentre - X), kParallelRays);
                const bool counts = angle > kWideParallax ||
                                    (angle > kNarrowParallax && zone &&
                                     std::sqrt(TooN::norm_sq(otherCentre - anchorCentre)) > kNarrowPairBaseline);
                if (counts) {
                    ++pairs;
                    widest = std::max(widest, angle);
                }
            }
        }
        point->maxParallax = widest;
        if (observations >= kConvergedObservations && pairs >= kConvergedPairs) {
            point->isInitialized = true;
        } else {
            point->isInitialized = false;
            if (observations <= 1) {
                point->bad = true;
            }
        }
    }
}

void EPTrevalo::handleBadPoints() {
    (void)BadPointRemoval::removeFlagged(map, ownerId, badPoints);
}

void EPTrevalo::dropPoint(const Map& content, const MapPoint& point) {
    if (content.hasMapPoint(point)) {
        for (const auto& observer : content.getMeasurements(point)) {
            removals.emplace_back(observer.first, point);
        }
    }
    point->bad = true;
}

void EPTrevalo::removeDroppedObservations() {
    {
        MapWriter writer(map);
        writer.removeMeasurements(removals);
        writer.incrementUpdateCounter();
    }
    removals.clear();
}

void EPTrevalo::removeUntrackedPointsAndKeyframes(int cameraCount) {
    removals.clear();
    {
        MapWriter writer(map);
        const Map& content = writer.get();
        for (const MapPoint& point : writer.getPoints()) {
            if (point->bad) {
                continue;
            }
            const bool observed = content.hasMapPoint(point);
            const std::size_t observations = observed ? content.getMeasurements(point).size() : 0;
            if (observations >= 2 && !(point->sourceLevel > kMaxSearches && !point->isInitialized)) {
                continue;
            }
            dropPoint(content, point);
        }
    }
    removeDroppedObservations();
    {
        MapReader reader(map);
        reader.raiseBadPointFlag();
        handleBadPoints();
    }

    oldKeyFrames.clear();
    {
        MapReader reader(map);
        const Map& content = reader.get();
        const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
        const auto keep = static_cast<std::size_t>(std::max(kKeptKeyFramesPerCamera * cameraCount, 0));
        if (keep < keyFrames.size()) {
            // From the newest: the first `keep` stay whatever they hold.
            for (std::size_t i = keep; i < keyFrames.size(); ++i) {
                const KeyFrame& keyFrame = keyFrames[keyFrames.size() - 1 - i];
                if (!content.hasKeyFrame(keyFrame) || content.getMeasurements(keyFrame).empty()) {
                    oldKeyFrames.push_back(keyFrame);
                }
            }
        }
    }
    if (!oldKeyFrames.empty()) {
        std::sort(oldKeyFrames.begin(), oldKeyFrames.end());
        MapWriter writer(map);
        for (const KeyFrame& keyFrame : oldKeyFrames) {
            writer.removeKeyFrame(keyFrame, 1);
        }
    }
    oldKeyFrames.clear();
}

}  // namespace keldra
