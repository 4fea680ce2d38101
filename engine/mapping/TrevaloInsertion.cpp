// Keyframe insertion and the close-keyframe check.
#include "engine/mapping/Trevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/mapping/SDTrackingPointManagerInterface.h"

#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A keyframe is inserted only this many median depths or more away from the last one.
constexpr double kMinDistanceFromLast = 0.01;
// Fewer measured points than this and the keyframe adds too little to be inserted.
constexpr int kMinMeasuredPoints = 10;
// Keyframe insertion takes a point seen with less parallax than this (degrees) as a rotation
// point once the map is initialised.
constexpr double kInsertionRotationParallax = 5.0;
// New points are added when there are more than this many of them (or the map is young, or it
// measured enough initialised points in the new keyframe).
constexpr std::size_t kManyNewPoints = 15;
constexpr std::size_t kYoungMapKeyFrames = 3;
// An uninitialised recent point of an initialised map survives the review with this many
// measurements, or one fewer when its tracking point is an inlier.
constexpr std::size_t kSupportedMeasurements = 3;

}  // namespace

bool Trevalo::checkForCloseKeyFrame(const KeyFrame& K) {
    MapReader reader(map);
    const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
    if (keyFrames.empty()) {
        return false;
    }
    const TooN::SE3<float> worldFromK = K.getCamFromWorld().inverse();
    const double angleLimit = K->cameraModel.angle / (initialized ? 6.0 : 3.0);
    const double cosineLimit = std::cos(angleLimit * kPi / 180.0);
    bool close = false;
    for (const KeyFrame& Q : keyFrames) {
        if (configuration.MAPPING_CHECK_KF_MIN_BASELINE_RATIO > static_cast<double>(baselineRatio(K, Q))) {
            // Where K's optical axis points, seen from Q.
            const TooN::Vector<3, float> ahead = Q.getCamFromWorld() * worldFromK * TooN::makeVector(0.0f, 0.0f, 1.0f);
            const float cosine = ahead[2] / std::sqrt(TooN::norm_sq(ahead));
            if (static_cast<double>(cosine) > cosineLimit) {
                close = true;
                break;
            }
        }
    }
    const double fromLast = baselineRatio(K, keyFrames.back());
    return !close && fromLast >= kMinDistanceFromLast;
}

void Trevalo::executeAddKeyframe(KeyFrame K) {
    if (!checkForCloseKeyFrame(K)) {
        return;
    }
    if (findMeasurements(K, observations, measuredFeatures, bestParallax) < kMinMeasuredPoints) {
        releaseInsertionLists();
        return;
    }

    // Uninitialised points that K sees from far enough are triangulated against their widest
    // earlier ray and kept when the criterion accepts them; points on the start plane are
    // checked against it.
    // The triangulations run under a reader; the writer is held only to apply them and add K.
    int initializedCount = 0;
    upgradedPoints.clear();
    releasedPoints.clear();
    offPlanePoints.clear();
    {
        MapReader reader(map);
        for (std::size_t i = 0; i < observations.size(); ++i) {
            const MapPoint& point = std::get<1>(observations[i]);
            const Measurement& measurement = std::get<2>(observations[i]);
            // A point on the start plane keeps its place while K agrees with it; K alone
            // decides, the earlier keyframes having agreed when they were inserted.
            const bool onPlane = planePoints.count(point) != 0;
            const bool agrees = onPlane && reprojectsOnto(K, point->worldPos, measurement, kPlaneAgreement);
            if (point->isInitialized) {
                if (onPlane && !agrees) {
                    planePoints.erase(point);
                }
                ++initializedCount;
                continue;
            }
            // Initialised once the rays part as far as the criterion asks; a point on the plane
            // stays where the plane put it, and is confirmed there as soon as K agrees with it
            // from a ray far enough from its widest earlier one (the criterion turns down wide
            // baselines, which are what confirm a depth).
            Vector3 triangulated;
            if (agrees && point->maxParallax >= kMinConfirmingParallax &&
                reader.get().getMeasurements(point).size() + 1 >= kSupportedMeasurements) {
                upgradedPoints.emplace_back(point, point->worldPos);
                continue;
            }
            if (triangulateFromWidestRay(K, i, triangulated)) {
                upgradedPoints.emplace_back(point, agrees ? point->worldPos : triangulated);
                if (onPlane && !agrees) {
                    planePoints.erase(point);
                }
                continue;
            }
            if (!onPlane || agrees || reprojectsOnto(K, point->worldPos, measurement, kPlaneContradiction)) {
                continue;
            }
            // K contradicts the plane's place and no triangulation of it is accepted yet: the
            // point goes where its rays meet, uninitialised, since a later keyframe finds it only
            // near where it is; one that then gives an accepted triangulation initialises it, and
            // the review of unsupported points removes it when none finds it again. One whose
            // rays meet nowhere goes. A K a few pixels off (less than kPlaneContradiction) with no
            // accepted triangulation decides nothing: over rays that close a point on the plane
            // seen with K's pose error and one some centimetres off look alike.
            planePoints.erase(point);
            if (triangulateFromWidestRay(K, i, triangulated, false)) {
                releasedPoints.emplace_back(point, triangulated);
            } else {
                offPlanePoints.push_back(point);
            }
        }
    }
    {
        MapWriter writer(map);
        for (const auto& [point, position] : upgradedPoints) {
            point->worldPos = position;
            point->isInitialized = true;
        }
        for (const auto& [point, position] : releasedPoints) {
            point->worldPos = position;
        }
        for (const MapPoint& point : offPlanePoints) {
            point->bad = true;
        }
        if (!offPlanePoints.empty()) {
            writer.get().raiseBadPointFlag();
        }
        writer.addKeyFrame(K);
        writer.addMeasurements(observations);
        lastKeyFrame = K;
    }
    offPlanePoints.clear();
    releasedPoints.clear();
    upgradedPoints.clear();

    refreshDescriptors(observations);
    std::size_t keyFrameCount = 0;
    {
        // Recent points the map no longer holds are forgotten; uninitialised ones of an
        // initialised map with too little support turn bad. The tracking points are looked up
        // under the reader, the flags set under the writer.
        forgottenPoints.clear();
        badPoints.clear();
        MapReader reader(map);
        const Map& content = reader.get();
        keyFrameCount = reader.getKeyFrames().size();
        for (const MapPoint& point : recentPoints) {
            if (!content.hasMapPoint(point)) {
                forgottenPoints.push_back(point);
                continue;
            }
            const std::size_t measured = content.getMeasurements(point).size();
            if (measured >= kSupportedMeasurements || point->isInitialized || !initialized) {
                continue;
            }
            if (measured >= kSupportedMeasurements - 1 && trackingPointManager != nullptr) {
                const std::shared_ptr<SDTrackingPoint> tracked =
                    trackingPointManager->getTrackingPointForMapPoint(point);
                if (tracked && tracked->isInlier) {
                    continue;
                }
            }
            badPoints.push_back(point);
        }
        // So do points, recent or not, whose few rays leave their depth open and that neither K
        // nor the keyframe before found: the two-view start's trails that no later keyframe
        // measured, and points made from a pair of keyframes that none measured again.
        // A point listed twice is flagged twice, which changes nothing.
        const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
        if (initialized && keyFrames.size() >= 2) {
            const KeyFrame& before = keyFrames[keyFrames.size() - 2];
            for (const MapPoint& point : reader.getPoints()) {
                if (depthLeftOpen(content, K, before, point)) {
                    badPoints.push_back(point);
                }
            }
        }
        if (!badPoints.empty()) {
            MapWriter writer(map);
            for (const MapPoint& point : badPoints) {
                point->bad = true;
            }
            reader.raiseBadPointFlag();
        }
    }
    for (const MapPoint& point : forgottenPoints) {
        recentPoints.erase(point);
    }
    for (const MapPoint& point : badPoints) {
        recentPoints.erase(point);
    }
    forgottenPoints.clear();
    badPoints.clear();

    createNewPoints(K, measuredFeatures, newPoints, newObservations);
    const bool adding = newPoints.size() > kManyNewPoints || keyFrameCount < kYoungMapKeyFrames ||
                        initializedCount > keyFramePointThreshold;
    if (adding) {
        {
            MapWriter writer(map);
            writer.addPoints(newPoints);
            writer.addMeasurements(newObservations);
        }
        planePoints.insert(newPlanePoints.begin(), newPlanePoints.end());
        refreshDescriptors(newObservations);
    }
    releaseInsertionLists();
    rebuildForestAside();

    requestLocalBundleAdjust(K);
    bool badPointsWaiting = false;
    {
        MapReader reader(map);
        badPointsWaiting = reader.hasBadPoints();
    }
    if (badPointsWaiting) {
        requestHandleBadPoints();
    }
    requestRemoveRedundantKeyframe();
}

bool Trevalo::triangulateFromWidestRay(const KeyFrame& K, std::size_t observation, Vector3& world,
                                       bool judged) const {
    const MapPoint& point = std::get<1>(observations[observation]);
    const Measurement& measurementK = std::get<2>(observations[observation]);
    const auto& [Q, measurementQ] = bestParallax[observation];
    if (isSameKeyFrame(Q, K)) {
        return false;
    }
    const float baseline = baselineRatio(K, Q);
    if (configuration.MAPPING_MIN_BASELINE_RATIO > static_cast<double>(baseline)) {
        return false;
    }
    const CameraModel_<float>& cameraK = K->cameraModel;
    Vector2 uK;
    Vector2 uQ;
    cameraK.unprojectPt(measurementK.rootPos, uK);
    Q->cameraModel.unprojectPt(measurementQ.rootPos, uQ);
    if (!cameraK.isInsideRadiusLimit(uK[0], uK[1]) || !Q->cameraModel.isInsideRadiusLimit(uQ[0], uQ[1])) {
        return false;
    }
    const TooN::SE3<float> worldFromK = K.getCamFromWorld().inverse();
    Vector3 X;
    if (!triangulatePoint(Q.getCamFromWorld() * worldFromK, uK, uQ, X)) {
        return false;
    }
    const bool rotationPoint = isRotationPoint(baseline, point->maxParallax, kInsertionRotationParallax);
    float value = 0.0f;
    if (judged && !jacobianCriterion(K, Q, X, measurementK.rootPos, rotationPoint, value)) {
        return false;
    }
    world = worldFromK * X;
    return true;
}

void Trevalo::releaseInsertionLists() {
    // The measurement search takes these again, so the stock never outgrows its largest lists.
    const auto keep = [this](Measurement& measurement) {
        if (measurement.desc.capacity() > 0) {
            measurement.desc.clear();
            spareDescriptors.push_back(std::move(measurement.desc));
        }
    };
    for (Observation& observation : observations) {
        keep(std::get<2>(observation));
    }
    for (KeyFrameMeasurement& entry : bestParallax) {
        keep(entry.second);
    }
    observations.clear();
    bestParallax.clear();
    newPoints.clear();
    newObservations.clear();
    newPlanePoints.clear();
    missedPoints.clear();
}

std::vector<unsigned char> Trevalo::takeSpareDescriptor() {
    if (spareDescriptors.empty()) {
        return {};
    }
    std::vector<unsigned char> spare = std::move(spareDescriptors.back());
    spareDescriptors.pop_back();
    return spare;
}

}  // namespace keldra
