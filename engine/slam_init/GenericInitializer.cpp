/*
 * Builds an initial SLAM map from two views. The first frame with more than 500 interest points is
 * posed from the device orientation or an external pose, and its corners are placed on an assumed
 * plane or dome. Later frames are matched against those points, posed, and triangulated against
 * the first keyframe. process drives the states (0 first frame, 1 successor frames, 2 done) on the
 * active map of the shared collection, which is read and edited through MapReader and MapWriter
 * scopes. Each successor frame runs estimateFramePose, checkMeasurements and createNewPoints, then
 * either probe or evaluate; the second frame that passes evaluate completes the map.
 */
#include "engine/slam_init/GenericInitializer.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/foundation/EngineConstants.h"
#include "engine/geometry/TwoViewTriangulation.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/TrevaloConfiguration.h"
#include "engine/rotation/OrthonormalRows.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "engine/optimization/PoseQuaternion.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <set>
#include <sstream>
#include <utility>

namespace keldra {

namespace {

// First frame.
constexpr std::size_t kMinFirstInterestPoints = 500;  // more than this many
// trackFirstFrame keeps state 0 when fewer corners than this land on the plane or dome.
constexpr std::size_t kMinPlacedPoints = 350;
// The default rows (1,0,0), (0,c,c) and (0,-c,c) built from this value form a rotation of 45
// degrees about the x axis.
constexpr float kTiltCosine = 0.7071068f;
constexpr float kDefaultDistance = 1.414214f;
// These bound only the depth component of the device translation; a value outside the range
// replaces the whole translation with (0, 0, bound).
constexpr float kMinOrientationDistance = 2.0f;
constexpr float kMaxOrientationDistance = 4.0f;
// The optical axis, seen in the world's y-z plane, within pi/4 + 0.2 of the z axis either way.
constexpr double kFloorTiltBelow = 0.985398163397;
constexpr double kFloorTiltAbove = 2.15619449019;
constexpr double kPi = 3.14159265358979323846;
// Rays almost parallel to the plane (|normal·ray| at most this) are skipped, because the
// intersection is far away or undefined.
constexpr float kMinDenominator = 0.0001f;
constexpr float kMinLambda = 0.0001f;
// Plane intersections nearer than this or farther than 15 along the ray are dropped.
constexpr float kMinPlaneDepth = 0.0001f;
constexpr float kMaxPlaneDepth = 15.0f;
constexpr float kDomeHeight = 0.7f;

// Successor step.
constexpr double kMinKeyFrameDistance = 0.1;
// A successor step that finds fewer map points than this resets the initializer and clears the
// map.
constexpr std::size_t kMinMapPoints = 250;
// Brute-force measurements required before and after pose estimation; 41 are required after
// checkMeasurements.
constexpr std::size_t kMinMeasurements = 30;
constexpr std::size_t kMinCheckedMeasurements = 41;
// When createNewPoints triangulates this many matches or fewer, the frame goes to probe instead of
// evaluate.
constexpr std::size_t kMaxProbePoints = 20;
constexpr std::int32_t kMinPoseInliers = 30;  // more than this many
// Above; the estimator's ratio is a float quotient, compared as one.
constexpr float kMinPoseInlierRatio = 0.4f;
// After this many consecutive failed pose estimates, the starting pose falls back to the first
// pose.
constexpr std::int32_t kMaxFailedPoses = 20;
// Squared-error thresholds given to the estimator: one for pose estimation on the plane, one for
// dome mode, one for point adjustment.
constexpr double kPoseThreshold = 144.0;
constexpr double kDomePoseThreshold = 9801.0;
constexpr double kAdjustmentThreshold = 35.892081;
// Baseline ratios, each measured against the first keyframe's median scene depth: 0.1 to continue
// a step, above 0.2 to pass evaluate, 0.15 to keep the completed map.
constexpr double kMinBaselineRatio = 0.1;
constexpr double kGoodBaselineRatio = 0.2;
constexpr double kFinalBaselineRatio = 0.15;
// probe grades points against 5 degrees of parallax without initialising them; evaluate and
// complete use 3 degrees.
constexpr float kProbeParallax = 5.0f;
constexpr float kInitialisedParallax = 3.0f;
// evaluate needs this many initialised points, and progress is measured against it.
constexpr std::size_t kGoodPoints = 151;
constexpr std::size_t kMinFinalPoints = 100;
// complete adjusts points only when at least this many are seen by exactly two keyframes.
constexpr std::size_t kMinAdjustedPoints = 21;
// complete culls points with a camera-space depth below this in either keyframe, and, with an
// external pose, points closer than 0.4 to the second camera centre.
constexpr float kMinPointDepth = 0.001f;
constexpr float kMinCameraDistance = 0.4f;

// Matching.
constexpr float kBruteForceDistance = 60.0f;
// Shared by both matchers: the descriptor distance limit and the ratio test passed to
// candidateMatch.
constexpr float kBruteForceRatio = 0.8f;
// Applies only with an external pose: the squared pixel reprojection error allowed in each view.
constexpr float kMaxExternalReprojection = 5.0f;

using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

// For x_c = R x_w + t, the centre is the world point that maps to the camera origin, which is -R^T
// t.
Vec3 centreOf(const TooN::SE3<float>& camFromWorld) {
    return -(camFromWorld.get_rotation().get_matrix().T() * camFromWorld.get_translation());
}

// The angle (degrees) at X between the directions to the two centres; 0 when they agree, and not
// a number when X lies at a centre.
float parallaxDegrees(const Vec3& X, const Vec3& c0, const Vec3& c1) {
    const Vec3 a = TooN::unit(c1 - X);
    const Vec3 b = TooN::unit(c0 - X);
    const float dot = a * b;
    // Rounding can push the dot product of two unit vectors just past 1; returning 0 here avoids
    // acos giving not-a-number, and the clamp below does the same for -1.
    if (dot >= 1.0f) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(std::acos(std::max(dot, -1.0f))) * 180.0 / kPi);
}

// Points that the map no longer holds count as having no observations.
std::size_t observationCount(const Map& map, const MapPoint& point) {
    return map.hasMapPoint(point) ? map.getMeasurements(point).size() : 0;
}

// Copies descriptor row `row` (width bytes) with the point's level, pixel position and angle; a
// negative width gives an empty descriptor.
Measurement measurementOf(const InterestPoint& point, const Layer<unsigned char>& descriptors, int row) {
    Measurement measurement;
    measurement.level = point.level;
    measurement.rootPos = point.coordsPixel;
    const unsigned char* bytes = descriptors.ptr(0, row);
    measurement.desc.assign(bytes, bytes + std::max(descriptors.width, 0));
    measurement.orientation = static_cast<float>(point.angle);
    return measurement;
}

// Divides by depth before projecting, so a camera-space point (0.2, 0.1, 2) is projected from
// normalized (0.1, 0.05) and compared with the observed pixel.
float squaredProjectionError(const CameraModel_<float>& camera, const Vec3& cameraPoint, const Vec2& observed) {
    Vec2 projected;
    camera.projectPt(TooN::makeVector(cameraPoint[0] / cameraPoint[2], cameraPoint[1] / cameraPoint[2]), projected);
    const Vec2 d = projected - observed;
    return d * d;
}

// Normalized coordinates outside the camera model's radius limit are not used for triangulation.
bool usable(const CameraModel_<float>& camera, const Vec2& normalized) {
    return camera.isInsideRadiusLimit(normalized[0], normalized[1]);
}

std::set<KeyFrame> keyFrameSet(const Map& map) {
    return std::set<KeyFrame>(map.getKeyFrames().begin(), map.getKeyFrames().end());
}

}  // namespace

// cornerRadius_ is the radius within which corners on different pyramid levels count as one
// corner.
GenericInitializer::GenericInitializer(std::int64_t datasetId, std::string name,
                                       std::shared_ptr<MapCollection> mapCollection)
    : Initializer(datasetId),
      mapCollection(std::move(mapCollection)),
      uniqueTargetName(targetNameOrInstant(std::move(name))),
      estimator_(std::make_unique<BundleOstrum>()),
      cornerRadius_(static_cast<float>(TrevaloConfiguration(false).MAPPING_AVOID_POINTS_RADIUS)) {}

// True when a corner within cornerRadius_ on another pyramid level has a lower level number than
// this one; features_ must already be indexed for this keyframe.
bool GenericInitializer::hasFinerCopy(const KeyFrame& keyFrame, std::size_t index) {
    const InterestPoint& point = keyFrame->interestPoints[index];
    features_.otherLevelsNear(point.coordsPixel, point.level, cornerRadius_, near_);
    // near_ is a shared scratch list that every otherLevelsNear call overwrites.
    return std::any_of(near_.begin(), near_.end(), [&keyFrame, &point](int other) {
        return keyFrame->interestPoints[static_cast<std::size_t>(other)].level < point.level;
    });
}

// Marks the corner found at the measurement's position and level, together with its copies on
// other levels nearby, so no new point is made on any of them.
void GenericInitializer::cover(const KeyFrame& keyFrame, const Measurement& measurement, std::vector<bool>& covered) {
    const int feature = features_.featureAt(measurement.rootPos, measurement.level);
    // A measurement that matches no indexed corner, or an index beyond the flag vector, marks
    // nothing.
    if (feature < 0 || static_cast<std::size_t>(feature) >= covered.size()) {
        return;
    }
    covered[static_cast<std::size_t>(feature)] = true;
    const InterestPoint& point = keyFrame->interestPoints[static_cast<std::size_t>(feature)];
    features_.otherLevelsNear(point.coordsPixel, point.level, cornerRadius_, near_);
    for (const int other : near_) {
        covered[static_cast<std::size_t>(other)] = true;
    }
}

GenericInitializer::~GenericInitializer() = default;

// Init kind 5 marks the result as this generic initializer's; state 0 waits for a first frame.
void GenericInitializer::initialize() {
    state = 0;
    result.initKind = 5;
}

// The external pose arguments are always empty and false here; ExtPoseInitializerGeneric passes
// real ones by overriding the two track methods.
int GenericInitializer::process(KeyFrame& frame) {
    if (state == 0) {
        trackFirstFrame(frame, TooN::SE3<float>(), false);
    } else if (state == 1) {
        // Completion in an earlier call is reported here, so state 2 appears one call after
        // complete succeeds, and that frame is not tracked.
        if (initializationDone) {
            state = 2;
        } else {
            trackSuccessorFrame(frame, TooN::SE3<float>(), false);
        }
    }
    // Refreshed on every call, including states 0 and 2, from the second keyframe's pose, which
    // equals the first pose until a successor frame is stored.
    fillTargetState(targetState, uniqueTargetName, result.secondKeyFrame.getCamFromWorld(), 1);
    return state;
}

InitResult& GenericInitializer::getResult() { return result; }

// Clears progress and counters only; the map is cleared separately by resetMap.
void GenericInitializer::reset() {
    result.progress = 0;
    result.goodPointCount = 0;
    result.trails.clear();
    state = 0;
    initializationDone = false;
    successSeen = false;
    failedPoseCount = 0;
}

// Orientations are kept until the map is done; each copy overwrites all 16 stored floats.
void GenericInitializer::updateOrientation(float* matrix) {
    if (matrix == nullptr || state == 2) {
        return;
    }
    std::copy(matrix, matrix + deviceOrientation.size(), deviceOrientation.begin());
    orientationStored = true;
}

int GenericInitializer::getState() { return state; }

TargetState& GenericInitializer::getTargetState() { return targetState; }

std::string& GenericInitializer::getUniqueTargetName() { return uniqueTargetName; }

// Null when there is no collection or the active index is negative or out of range; callers then
// give up on the frame.
Map* GenericInitializer::activeMap() const {
    if (!mapCollection) {
        return nullptr;
    }
    const std::int32_t active = mapCollection->getActive();
    if (active < 0 || static_cast<std::uint64_t>(active) >= mapCollection->size()) {
        return nullptr;
    }
    return &mapCollection->getActiveMap();
}

// Adds an instant-target record to the latest frame entry; it does nothing when no frame entry
// exists yet.
void GenericInitializer::updateInternalStats(InternalStats& stats) {
    if (stats.frameData.empty()) {
        return;
    }
    InternalStats::FrameDataEntry& entry = stats.frameData.back();
    InternalStats::TargetStats_3d& record = entry.targets3d.emplace_back(INSTANT_TARGET_NAME, -1);
    int keyFrames = 0;
    int points = 0;
    if (Map* map = activeMap()) {
        const MapReader reader(*map);
        keyFrames = static_cast<int>(reader.getKeyFrames().size());
        points = static_cast<int>(reader.getPoints().size());
    }
    record.numKeyFrames.current = keyFrames;
    record.numPoints.current = points;
    // Quality and validity are fixed values, whatever the initializer's state.
    record.trackingQuality.current = 2;
    record.valid.current = 1;
    writeTranslationAndQuaternion(result.secondKeyFrame.getCamFromWorld(), record.pose.current);
    std::ostringstream text;
    // The classic locale keeps numbers free of grouping separators, for example "pts: 1204 kfs:
    // 2".
    text.imbue(std::locale::classic());
    text << "pts: " << points << " kfs: " << keyFrames;
    // These messages are static members, so they are shared by every frame entry and replaced on
    // each call.
    InternalStats::FrameDataEntry::_localizerMessage = text.str();
    text.str("");
    text << "initialization progress: " << result.progress << "%; good pts found: " << result.goodPointCount;
    InternalStats::FrameDataEntry::_userMessage = text.str();
}

// Does nothing when no active map exists.
void GenericInitializer::resetMap() {
    if (Map* map = activeMap()) {
        const MapWriter writer(*map);
        writer.reset();
        writer.resetForest();
    }
}

// R and d are the rotation and translation of A·B⁻¹, so this returns true when the relative
// translation is at least 0.1. For example, with equal rotations and translations that differ by
// (0.05, 0, 0), it returns false. It also returns false without a map.
bool GenericInitializer::checkForCloseKeyFrame(const KeyFrame& frame) {
    Map* map = activeMap();
    if (map == nullptr) {
        return false;
    }
    const MapReader reader(*map);
    const TooN::SE3<float>& A = result.firstKeyFrame.getCamFromWorld();
    const TooN::SE3<float>& B = frame.getCamFromWorld();
    const TooN::Matrix<3, 3, float> R = A.get_rotation().get_matrix() * B.get_rotation().get_matrix().T();
    const Vec3 d = A.get_translation() - R * B.get_translation();
    return std::sqrt(static_cast<double>(d * d)) >= kMinKeyFrameDistance;
}

// Camera-centre distance divided by the first keyframe's median scene depth: a median of 2.0 and a
// baseline of 0.3 give 0.15.
double GenericInitializer::baselineRatio(const KeyFrame& frame) const {
    const Vec3 baseline = centreOf(frame.getCamFromWorld()) - centreOf(result.firstKeyFrame.getCamFromWorld());
    return std::sqrt(static_cast<double>(baseline * baseline)) /
           static_cast<double>(result.firstKeyFrame->sceneDepthMedian);
}

// ---------------------------------------------------------------------------------------------
// First frame

TooN::SE3<float> GenericInitializer::orientationPose() const {
    // The stored orientation is read as a row-major 4x4: rotation rows from elements 0-2, 4-6 and
    // 8-10, translation from 3, 7 and 11.
    if (orientationStored) {
        const std::array<float, 16>& m = deviceOrientation;
        TooN::Matrix<3, 3, float> rows = TooN::Data(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
        Vec3 t = TooN::makeVector(m[3], m[7], m[11]);
        // When the rows cannot be orthonormalised or the translation is not finite, the fixed
        // default pose below is used.
        if (orthonormaliseRows(rows) && std::isfinite(t * t)) {
            // A translation (0.3, 0.1, 5) becomes (0, 0, 4), and (0.3, 0.1, 1) becomes (0, 0, 2);
            // (0.3, 0.1, 3) is kept unchanged.
            if (t[2] > kMaxOrientationDistance) {
                t = TooN::makeVector(0.0f, 0.0f, kMaxOrientationDistance);
            } else if (t[2] < kMinOrientationDistance) {
                t = TooN::makeVector(0.0f, 0.0f, kMinOrientationDistance);
            }
            return TooN::SE3<float>(TooN::SO3<float>(rows), t);
        }
    }
    const TooN::Matrix<3, 3, float> rows =
        TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, kTiltCosine, kTiltCosine, 0.0f, -kTiltCosine, kTiltCosine);
    return TooN::SE3<float>(TooN::SO3<float>(rows), TooN::makeVector(0.0f, 0.0f, kDefaultDistance));
}

// On success the first keyframe and its placed points are written to the map and the state becomes
// 1; every early return leaves the state 0, so the next frame tries again.
void GenericInitializer::trackFirstFrame(KeyFrame& frame, TooN::SE3<float> framePose, bool hasExternalPose) {
    Map* map = activeMap();
    if (map == nullptr) {
        state = 0;
        return;
    }
    {
        const MapReader reader(*map);
        // A map left from an earlier attempt is cleared before anything is placed.
        if (!reader.getKeyFrames().empty()) {
            resetMap();
        }
    }
    // Exactly 500 interest points still fails.
    if (frame->interestPoints.size() <= kMinFirstInterestPoints) {
        state = 0;
        return;
    }
    const MapReader reader(*map);
    frame.setFixed(true);

    TooN::SE3<float> P = hasExternalPose ? framePose : orientationPose();
    const TooN::Matrix<3, 3, float>& R = P.get_rotation().get_matrix();
    // The third rotation row is the optical axis in world coordinates, and tilt is its angle in
    // the y-z plane. For the default pose the row is (0, -0.707, 0.707), so tilt = |atan2(-0.707,
    // 0.707)| = pi/4, which is at most 0.985, so the floor plane z = 0 is used.
    const double tilt = std::fabs(static_cast<double>(std::atan2(R(2, 1), R(2, 2))));
    domeMode = false;
    Vec3 normal = TooN::makeVector(0.0f, 0.0f, 1.0f);
    // Any other tilt uses the plane y = 0. Without an external pose the points go on the dome
    // instead, and the camera's depth is limited to 4.
    if (!((tilt >= kFloorTiltAbove && tilt <= kPi) || tilt <= kFloorTiltBelow)) {
        normal = TooN::makeVector(0.0f, 1.0f, 0.0f);
        if (!hasExternalPose) {
            domeMode = true;
            P.get_translation()[2] = std::min(P.get_translation()[2], kMaxOrientationDistance);
        }
    }
    // Both keyframes of the result start as this frame; currentPose is the starting pose for
    // successor estimates.
    firstPose = P;
    frame.setCamFromWorld(P);
    result.pose = P;
    result.firstKeyFrame = frame;
    result.secondKeyFrame = frame;
    currentPose = P;
    measurements.clear();

    const CameraModel_<float>& camera = frame->cameraModel;
    const Vec3& t = P.get_translation();
    // The plane normal expressed in camera coordinates.
    const Vec3 cameraNormal = R * normal;
    // A corner found on several pyramid levels is placed once, from its finest level.
    features_.index(frame);
    // A corner is skipped when it is the indexed corner at its own position and has a finer copy,
    // so only the finest level of a multi-level corner is placed.
    coveredInFrame_.assign(frame->interestPoints.size(), false);
    for (std::size_t i = 0; i < frame->interestPoints.size(); ++i) {
        coveredInFrame_[i] = features_.featureAt(frame->interestPoints[i].coordsPixel, frame->interestPoints[i].level) ==
                                 static_cast<int>(i) &&
                             hasFinerCopy(frame, i);
    }
    std::vector<MapPoint> placed;
    for (const std::shared_ptr<FeaturePoint>& feature : frame->featurePoints) {
        if (!feature) {
            continue;
        }
        const int index = features_.featureAt(feature->coordsPixel, feature->level);
        if (index >= 0 && coveredInFrame_[static_cast<std::size_t>(index)]) {
            continue;
        }
        Vec2 u;
        camera.unprojectPt(feature->coordsPixel, u);
        const Vec3 ray = TooN::makeVector(u[0], u[1], 1.0f);
        Vec3 Xc;
        // Dome placement ignores the plane. For the central ray (u = 0), theta = pi/2, so Xc = (0,
        // 0, 2d - 2); with d = 4 this is (0, 0, 6).
        if (domeMode) {
            const float d = t[2];
            const float phi = std::atan2(u[1], u[0]);
            const float theta = std::atan2(kDomeHeight, std::sqrt(u * u));
            Xc = TooN::makeVector(d * std::cos(theta) * std::cos(phi), d * std::cos(theta) * std::sin(phi),
                                  2.0f * d * std::sin(theta) - 2.0f);
        } else {
            // depth = lambda + 1 equals (normal·t)/(normal·ray), the scale at which the ray meets
            // the plane through the world origin.
            const float denominator = cameraNormal * ray;
            if (!(std::fabs(denominator) > kMinDenominator)) {
                continue;
            }
            // Default pose, central ray: normal·ray = 0.707 and normal·t = 1.414·0.707 = 1.0, so
            // lambda = 1.0/0.707 - 1 = 0.414 and depth = 1.414.
            float lambda = (cameraNormal * (t - ray)) / denominator;
            // With an external pose, planes behind the camera are mirrored in front by taking the
            // magnitude; without one, such points are skipped.
            if (hasExternalPose) {
                lambda = std::fabs(lambda);
            } else if (!(lambda > kMinLambda)) {
                continue;
            }
            const float depth = lambda + 1.0f;
            if (!(depth >= kMinPlaneDepth && depth <= kMaxPlaneDepth)) {
                continue;
            }
            Xc = depth * ray;
        }
        MapPoint point;
        point.initialize(feature->level, static_cast<float>(feature->response));
        // Maps the camera-space point back to world space with the inverse of the first pose.
        point.setWorldPos(R.T() * (Xc - t));
        point->descriptor = feature->descriptor;
        point->orientation = static_cast<float>(feature->angle);
        // Placed points stay uninitialised until a successor frame gives them enough parallax.
        point->isInitialized = false;
        Measurement measurement;
        measurement.level = feature->level;
        measurement.rootPos = feature->coordsPixel;
        measurement.desc = feature->descriptor;
        measurement.orientation = static_cast<float>(feature->angle);
        placed.push_back(point);
        measurements.emplace_back(frame, point, std::move(measurement));
    }
    // Nothing has been written to the map at this point, so failing here leaves it empty.
    if (placed.size() < kMinPlacedPoints) {
        state = 0;
        return;
    }
    const MapWriter writer(*map);
    writer.addPoints(placed);
    writer.addKeyFrame(frame);
    writer.addMeasurements(measurements);
    writer.updateMapScale();
    writer.setGood(true);
    state = 1;
    currentPose = firstPose;
}

// ---------------------------------------------------------------------------------------------
// Measurements and new points

int GenericInitializer::findMeasurementsBruteForce(const KeyFrame& frame, Observations& out) {
    // Matches the current frame against the descriptors that the first keyframe measured, and
    // fills `out` with at most one map point per frame corner. Returns the number found, and 0
    // when there is no map, no points, no first keyframe in the map or an empty descriptor.
    out.clear();
    Map* map = activeMap();
    if (map == nullptr) {
        return 0;
    }
    std::vector<MapPoint> points;
    std::vector<unsigned char> rows;
    std::size_t rowLength = 0;
    {
        const MapReader reader(*map);
        const Map& m = reader.get();
        if (reader.getPoints().empty() || !m.hasKeyFrame(result.firstKeyFrame)) {
            return 0;
        }
        // The first map point's descriptor length sets the row width of the query layer.
        rowLength = reader.getPoints().front()->descriptor.size();
        if (rowLength == 0) {
            return 0;
        }
        for (const auto& [point, measurement] : m.getMeasurements(result.firstKeyFrame)) {
            // Rows stay aligned with points: a descriptor of another length has no row.
            if (measurement.desc.size() != rowLength) {
                continue;
            }
            points.push_back(point);
            rows.insert(rows.end(), measurement.desc.begin(), measurement.desc.end());
        }
    }
    if (points.empty()) {
        return 0;
    }
    // The query layer wraps `rows`, so `rows` must outlive `matches`' use below; row k belongs to
    // points[k].
    const Layer<unsigned char> query(static_cast<int>(rowLength), static_cast<int>(points.size()), rows.data(),
                                     FrameColorSpace::Grey);
    std::vector<Match> matches;
    matcher.candidateMatch(query, frame->descriptors, matches, kBruteForceDistance, kBruteForceRatio, {});

    // One point per frame row: the nearest, of equal ones the later.
    std::vector<int> kept(static_cast<std::size_t>(std::max(frame->descriptors.height, 0)), -1);
    for (std::size_t k = 0; k < matches.size(); ++k) {
        int& best = kept[static_cast<std::size_t>(matches[k].trainIdx)];
        // Ties go to the later match: distances 20, 18 and 18 on one frame row keep the third.
        if (best < 0 || matches[k].distance <= matches[static_cast<std::size_t>(best)].distance) {
            best = static_cast<int>(k);
        }
    }
    const std::vector<InterestPoint>& interestPoints = frame->interestPoints;
    for (std::size_t k = 0; k < matches.size(); ++k) {
        const auto j = static_cast<std::size_t>(matches[k].trainIdx);
        // Matches on frame rows beyond the interest point list are dropped.
        if (kept[j] != static_cast<int>(k) || j >= interestPoints.size()) {
            continue;
        }
        const MapReader reader(*map);
        out.emplace_back(frame, points[static_cast<std::size_t>(matches[k].queryIdx)],
                         measurementOf(interestPoints[j], frame->descriptors, static_cast<int>(j)));
    }
    return static_cast<int>(out.size());
}

bool GenericInitializer::triangulatePoint(const TooN::SE3<float>& T, const Vec2& a, const Vec2& b, Vec3& X) const {
    return TwoViewTriangulation::solve(T, a, b, X);
}

// Triangulates fresh matches between the frame and the first keyframe into new uninitialised
// points, skipping corners that already carry a point. Each new point comes with measurements in
// both views; triangulatedMatches_ counts every match that passes the geometric tests.
void GenericInitializer::createNewPoints(const KeyFrame& frame, std::vector<MapPoint>& newPoints,
                                         Observations& newMeasurements, bool hasExternalPose) {
    newPoints.clear();
    newMeasurements.clear();
    triangulatedMatches_ = 0;
    Map* map = activeMap();
    if (map == nullptr) {
        return;
    }
    const MapReader reader(*map);
    const KeyFrame& A = result.firstKeyFrame;
    const TooN::SE3<float>& PA = A.getCamFromWorld();
    const TooN::SE3<float>& PB = frame.getCamFromWorld();
    // T maps the frame's camera coordinates into the first keyframe's camera coordinates, and
    // triangulation returns X in the frame's camera coordinates.
    const TooN::SE3<float> T = PA * PB.inverse();
    const Vec3 centreA = centreOf(PA);
    const Vec3 centreB = centreOf(PB);
    const CameraModel_<float>& cameraA = A->cameraModel;
    const CameraModel_<float>& cameraB = frame->cameraModel;
    const std::vector<InterestPoint>& pointsA = A->interestPoints;
    const std::vector<InterestPoint>& pointsB = frame->interestPoints;

    // The corners that carry a point measured in this frame, in both keyframes, and in the
    // first keyframe those whose point an earlier frame initialised (it stays in the map).
    const Map& content = reader.get();
    // First keyframe corners are covered when their point is already initialised or is measured in
    // the current frame.
    coveredInFirst_.assign(pointsA.size(), false);
    features_.index(A);
    if (content.hasKeyFrame(A)) {
        for (const auto& [point, measurement] : content.getMeasurements(A)) {
            if (point->isInitialized) {
                cover(A, measurement, coveredInFirst_);
            }
        }
    }
    for (const auto& [keyFrame, point, measurement] : measurements) {
        if (!content.hasMapPoint(point)) {
            continue;
        }
        const auto seen = content.getMeasurements(point).find(A);
        if (seen != content.getMeasurements(point).end()) {
            cover(A, seen->second, coveredInFirst_);
        }
    }
    coveredInFrame_.assign(pointsB.size(), false);
    features_.index(frame);
    for (const auto& [keyFrame, point, measurement] : measurements) {
        cover(frame, measurement, coveredInFrame_);
    }

    std::vector<Match> matches;
    // The frame is the query side and the first keyframe the train side, so queryIdx indexes
    // pointsB and trainIdx indexes pointsA.
    matcher.candidateMatch(frame->descriptors, A->descriptors, matches, kBruteForceDistance, kBruteForceRatio, {});
    std::vector<MapPointCandidate> candidates;
    std::vector<std::size_t> candidateFeatures;
    for (const Match& match : matches) {
        const auto i = static_cast<std::size_t>(match.queryIdx);
        const auto j = static_cast<std::size_t>(match.trainIdx);
        if (i >= pointsB.size() || j >= pointsA.size()) {
            continue;
        }
        Vec2 u;
        Vec2 v;
        cameraB.unprojectPt(pointsB[i].coordsPixel, u);
        cameraA.unprojectPt(pointsA[j].coordsPixel, v);
        if (!usable(cameraB, u) || !usable(cameraA, v)) {
            continue;
        }
        Vec3 X;
        if (!triangulatePoint(T, u, v, X)) {
            continue;
        }
        const Vec3 world = PB.inverse() * X;
        const float parallax = parallaxDegrees(world, centreA, centreB);
        // Written so that a not-a-number parallax also fails.
        if (!(parallax >= kInitialisedParallax)) {
            continue;
        }
        if (hasExternalPose) {
            const float errorB = squaredProjectionError(cameraB, X, pointsB[i].coordsPixel);
            const float errorA = squaredProjectionError(cameraA, PA * world, pointsA[j].coordsPixel);
            // Written so that errors that are not numbers fail.
            if (!(errorB <= kMaxExternalReprojection && errorA <= kMaxExternalReprojection)) {
                continue;
            }
        }
        // A match on a corner that already carries a point counts as triangulated (the step
        // judges the frame by how many matches triangulate) but makes no second point there.
        ++triangulatedMatches_;
        // Covered corners still count towards triangulatedMatches_, so a frame that only
        // re-observes points can still reach evaluate.
        if (coveredInFrame_[i] || coveredInFirst_[j]) {
            continue;
        }
        MapPointCandidate candidate;
        candidate.point.initialize(pointsB[i].level, static_cast<float>(pointsB[i].response));
        candidate.measurement = measurementOf(pointsB[i], frame->descriptors, static_cast<int>(i));
        candidate.point->descriptor = candidate.measurement.desc;
        candidate.point->orientation = static_cast<float>(pointsB[i].angle);
        candidate.point.setWorldPos(world);
        candidate.point->maxParallax = parallax;
        candidate.point->isInitialized = false;
        // The first keyframe's observation is kept with the candidate and becomes its second
        // measurement below.
        candidate.observations.emplace_back(A, measurementOf(pointsA[j], A->descriptors, static_cast<int>(j)));
        candidates.push_back(std::move(candidate));
        candidateFeatures.push_back(i);
    }
    // Of a corner's candidates on several levels, the finest is made.
    candidateOnFeature_.assign(pointsB.size(), false);
    for (const std::size_t i : candidateFeatures) {
        candidateOnFeature_[i] = true;
    }
    // Matches come in the order of the frame's points.
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        MapPointCandidate& candidate = candidates[c];
        const InterestPoint& feature = pointsB[candidateFeatures[c]];
        features_.otherLevelsNear(feature.coordsPixel, feature.level, cornerRadius_, near_);
        // Skips a candidate when another candidate exists on a finer level of the same corner
        // within cornerRadius_.
        if (std::any_of(near_.begin(), near_.end(), [&](int other) {
                return candidateOnFeature_[static_cast<std::size_t>(other)] &&
                       pointsB[static_cast<std::size_t>(other)].level < feature.level;
            })) {
            continue;
        }
        newPoints.push_back(candidate.point);
        newMeasurements.emplace_back(frame, candidate.point, std::move(candidate.measurement));
        for (auto& [keyFrame, measurement] : candidate.observations) {
            newMeasurements.emplace_back(keyFrame, candidate.point, std::move(measurement));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Successor step

bool GenericInitializer::estimateFramePose(const KeyFrame& frame) {
    // Tracking points are reused between calls and only grow; trackingPoints_[k] corresponds to
    // measurements[k].
    while (trackingPoints_.size() < measurements.size()) {
        trackingPoints_.push_back(std::make_unique<TrackingPoint>());
    }
    estimatePoints_.clear();
    for (std::size_t k = 0; k < measurements.size(); ++k) {
        const auto& [keyFrame, point, measurement] = measurements[k];
        TrackingPoint& tracked = *trackingPoints_[k];
        tracked.worldPos = point.getWorldPos();
        tracked.pixFound = measurement.rootPos;
        tracked.sceneLevel = measurement.level;
        tracked.found = true;
        tracked.isInlier = false;
        estimatePoints_.push_back(&tracked);
    }
    BundleOstrum& estimator = *estimator_;
    // Dome mode allows a much larger squared error, since dome placement is not expected to fit
    // the scene closely.
    estimator.squaredErrorThreshold = domeMode ? kDomePoseThreshold : kPoseThreshold;
    estimator.estimatorType = EstimatorType::Cauchy;
    estimator.lossSigma = 1.0;
    // The estimate starts from currentPose, the last successful pose or the first pose.
    TooN::SE3<float> estimate = currentPose;
    PoseResult poseResult;
    estimator.estimatePose(frame, estimatePoints_, estimate, poseResult);
    // Success needs more than 30 inliers and a ratio above 0.4: 31 inliers at 0.41 passes, and 30
    // inliers fails.
    if (!(poseResult.inlierCount > kMinPoseInliers &&
          static_cast<float>(poseResult.inlierRatio) > kMinPoseInlierRatio)) {
        // The failure counter reaches 20 after 20 failures in a row, so the 21st failure restarts
        // from the first pose; only a success sets the counter back to 0.
        if (failedPoseCount >= kMaxFailedPoses) {
            currentPose = firstPose;
        }
        ++failedPoseCount;
        return false;
    }
    currentPose = estimate;
    frame.setCamFromWorld(currentPose);
    std::size_t next = 0;
    // Keeps only the measurements whose tracking point is still marked found after estimation, in
    // their original order.
    for (std::size_t k = 0; k < measurements.size(); ++k) {
        if (trackingPoints_[k]->found) {
            if (next != k) {
                measurements[next] = std::move(measurements[k]);
            }
            ++next;
        }
    }
    measurements.resize(next);
    failedPoseCount = 0;
    return true;
}

// Keeps the measurements whose point the first keyframe also measured, whose two rays are both
// within the radius limit, and which either triangulate or belong to an initialised point; order
// is preserved.
void GenericInitializer::checkMeasurements(Map& map, const KeyFrame& frame) {
    const MapWriter writer(map);
    const Map& m = writer.get();
    const KeyFrame& A = result.firstKeyFrame;
    const TooN::SE3<float> T = A.getCamFromWorld() * frame.getCamFromWorld().inverse();
    const CameraModel_<float>& cameraA = A->cameraModel;
    const CameraModel_<float>& cameraB = frame->cameraModel;
    std::size_t next = 0;
    for (std::size_t k = 0; k < measurements.size(); ++k) {
        const MapPoint& point = std::get<1>(measurements[k]);
        if (!m.hasMeasurement(point, A)) {
            continue;
        }
        Vec2 uB;
        Vec2 uA;
        cameraB.unprojectPt(std::get<2>(measurements[k]).rootPos, uB);
        cameraA.unprojectPt(m.getMeasurement(point, A).rootPos, uA);
        if (!usable(cameraB, uB) || !usable(cameraA, uA)) {
            continue;
        }
        Vec3 X;
        if (!triangulatePoint(T, uB, uA, X) && !point->isInitialized) {
            continue;
        }
        if (next != k) {
            measurements[next] = std::move(measurements[k]);
        }
        ++next;
    }
    measurements.resize(next);
}

// Adjusts, over all keyframes, the points seen by exactly two keyframes; with an external pose
// every pose is fixed, so only points move.
void GenericInitializer::adjustPointsSeenTwice(Map& map, bool hasExternalPose) {
    std::set<MapPoint> seenTwice;
    {
        const MapReader reader(map);
        const Map& m = reader.get();
        // Positions are remembered in getPoints order, and gradePoints restores them by index, so
        // the point order must not change in between.
        rememberedPositions_.clear();
        for (const MapPoint& point : m.getPoints()) {
            rememberedPositions_.push_back(point.getWorldPos());
            if (observationCount(m, point) == 2) {
                seenTwice.insert(point);
            }
        }
    }
    BundleOstrum& adjuster = *estimator_;
    adjuster.squaredErrorThreshold = kAdjustmentThreshold;
    adjuster.estimatorType = EstimatorType::Cauchy;
    adjuster.lossSigma = 1.0;
    adjuster.fixAllPoses = hasExternalPose;
    const MapWriter writer(map);
    adjuster.bundleAdjustRecent(keyFrameSet(writer.get()), seenTwice, map, true, false, false);
}

// Returns true only when this frame completes the map. A missing map resets the initializer, and
// too few map points resets it and clears the map; every other failure keeps the state so that
// later frames can try again.
bool GenericInitializer::trackSuccessorFrame(KeyFrame& frame, TooN::SE3<float> framePose, bool hasExternalPose) {
    Map* map = activeMap();
    if (map == nullptr) {
        reset();
        return false;
    }
    std::size_t pointCount = 0;
    {
        const MapReader reader(*map);
        pointCount = reader.getPoints().size();
    }
    if (pointCount < kMinMapPoints) {
        reset();
        resetMap();
        return false;
    }
    // An external pose is used as given, and the frame is rejected while its relative translation
    // from the first keyframe is below 0.1.
    if (hasExternalPose) {
        frame.setCamFromWorld(framePose);
        result.secondKeyFrame = frame;
        if (!checkForCloseKeyFrame(frame)) {
            return false;
        }
    } else {
        frame.setCamFromWorld(currentPose);
    }
    {
        const MapReader reader(*map);
        measurements.clear();
        findMeasurementsBruteForce(frame, measurements);
        if (measurements.size() < kMinMeasurements) {
            return false;
        }
        if (hasExternalPose) {
            // The external pose also becomes currentPose, so estimateFramePose is skipped and the
            // measurements are not filtered by inliers.
            currentPose = framePose;
        } else if (!estimateFramePose(frame)) {
            return false;
        }
    }
    // Estimation may drop measurements, so the count is checked again together with the baseline.
    if (measurements.size() < kMinMeasurements || baselineRatio(frame) < kMinBaselineRatio) {
        return false;
    }

    checkMeasurements(*map, frame);
    std::vector<MapPoint> newPoints;
    Observations newMeasurements;
    createNewPoints(frame, newPoints, newMeasurements, hasExternalPose);
    // The second keyframe is updated before the final checks, so the target state shows this
    // frame's pose even when the step fails.
    result.secondKeyFrame = frame;
    if (measurements.size() < kMinCheckedMeasurements) {
        return false;
    }
    // With an external pose, a frame with too few triangulations is dropped without probing.
    if (triangulatedMatches_ <= kMaxProbePoints) {
        return hasExternalPose ? false : probe(*map, frame, newPoints, newMeasurements);
    }
    return evaluate(*map, frame, newPoints, newMeasurements, hasExternalPose);
}

// Adds the frame with its matched and new measurements and new points, then adjusts the points
// seen twice; needs a map that already holds the first keyframe.
void GenericInitializer::addAndAdjust(Map& map, const KeyFrame& frame, const std::vector<MapPoint>& newPoints,
                                      const Observations& newMeasurements, bool hasExternalPose) {
    {
        const MapWriter writer(map);
        writer.addKeyFrame(frame);
        writer.addMeasurements(measurements);
        writer.addPoints(newPoints);
        writer.addMeasurements(newMeasurements);
    }
    adjustPointsSeenTwice(map, hasExternalPose);
}

// Needs at least two keyframes in the map. Points with enough parallax, not bad and seen exactly
// twice get their parallax recorded and, if `initialise` is set, are initialised. Every other
// point, and every point when `initialise` is not set, returns to its position before the
// adjustment.
void GenericInitializer::gradePoints(Map& map, float minParallax, bool initialise) {
    const MapWriter writer(map);
    const Map& m = writer.get();
    const std::vector<KeyFrame>& keyFrames = m.getKeyFrames();
    const Vec3 c0 = centreOf(keyFrames[0].getCamFromWorld());
    const Vec3 c1 = centreOf(keyFrames[1].getCamFromWorld());
    std::vector<MapPoint>& points = writer.getPoints();
    for (std::size_t k = 0; k < points.size(); ++k) {
        MapPoint& point = points[k];
        const float parallax = parallaxDegrees(point.getWorldPos(), c0, c1);
        const bool qualifies = parallax > minParallax && !point->bad && observationCount(m, point) == 2;
        if (qualifies) {
            point->maxParallax = parallax;
            point->isInitialized = point->isInitialized || initialise;
        }
        if ((!qualifies || !initialise) && k < rememberedPositions_.size()) {
            point.setWorldPos(rememberedPositions_[k]);
        }
    }
}

// Adds and adjusts the frame, grades the points without initialising them, then removes the frame
// again, so probing never completes the map and always returns false.
bool GenericInitializer::probe(Map& map, const KeyFrame& frame, std::vector<MapPoint>& newPoints,
                               const Observations& newMeasurements) {
    addAndAdjust(map, frame, newPoints, newMeasurements, false);
    gradePoints(map, kProbeParallax, false);
    const MapWriter writer(map);
    writer.removeKeyFrame(frame, 1);
    writer.removeBadPoints(newPoints);
    return false;
}

// Grades and initialises points, updates progress, and completes only on a second passing frame.
bool GenericInitializer::evaluate(Map& map, const KeyFrame& frame, std::vector<MapPoint>& newPoints,
                                  const Observations& newMeasurements, bool hasExternalPose) {
    addAndAdjust(map, frame, newPoints, newMeasurements, hasExternalPose);
    gradePoints(map, kInitialisedParallax, true);
    std::size_t good = 0;
    {
        const MapWriter writer(map);
        writer.removeBadPoints(newPoints);
        // Bad flags are cleared on every remaining point before the count, so complete starts from
        // a clean set of flags.
        for (MapPoint& point : writer.getPoints()) {
            point->bad = false;
            good += point->isInitialized ? 1 : 0;
        }
    }
    result.goodPointCount = static_cast<std::int32_t>(good);
    // 75 good points give 7500/151 = 49 percent; 200 give 132, which is capped at 100.
    result.progress = static_cast<std::int32_t>(std::min<std::size_t>(100, good * 100 / kGoodPoints));
    const bool passes = baselineRatio(frame) > kGoodBaselineRatio && good >= kGoodPoints;
    // The first frame that passes only marks the way; the next one that passes completes the map.
    if (!passes || !successSeen) {
        // Once seen, success stays remembered across failing frames, so pass, fail, pass completes
        // on the third frame; the map keeps only the first keyframe meanwhile.
        successSeen = successSeen || passes;
        const MapWriter writer(map);
        writer.removeKeyFrame(frame, 0);
        return false;
    }
    return complete(map, newPoints, newMeasurements, hasExternalPose);
}

// Keeps only initialised points, adjusts them when enough are seen twice, and culls those with
// poor geometry. Without an external pose it then requires a baseline ratio of 0.15 and 100
// remaining points, otherwise it resets everything; on success process reports state 2 on its next
// call.
bool GenericInitializer::complete(Map& map, std::vector<MapPoint>& newPoints, const Observations& newMeasurements,
                                  bool hasExternalPose) {
    {
        const MapWriter writer(map);
        writer.addPoints(newPoints);
        writer.addMeasurements(newMeasurements);
        std::vector<MapPoint> uninitialised;
        for (MapPoint& point : writer.getPoints()) {
            // Every point not initialised by grading is marked bad and removed here.
            point->bad = !point->isInitialized;
            if (point->bad) {
                uninitialised.push_back(point);
            }
        }
        writer.removeBadPoints(uninitialised);
    }
    result.firstKeyFrame.setFixed(true);
    result.secondKeyFrame.setFixed(false);
    std::size_t seenTwice = 0;
    {
        const MapReader reader(map);
        for (const MapPoint& point : reader.getPoints()) {
            seenTwice += observationCount(reader.get(), point) == 2 ? 1 : 0;
        }
    }
    if (seenTwice >= kMinAdjustedPoints) {
        adjustPointsSeenTwice(map, hasExternalPose);
    }
    std::size_t remaining = 0;
    {
        const MapWriter writer(map);
        const Map& m = writer.get();
        const std::vector<KeyFrame>& keyFrames = m.getKeyFrames();
        const TooN::SE3<float>& P0 = keyFrames[0].getCamFromWorld();
        const TooN::SE3<float>& P1 = keyFrames[1].getCamFromWorld();
        const Vec3 c0 = centreOf(P0);
        const Vec3 c1 = centreOf(P1);
        const Vec3 secondCentre = centreOf(result.secondKeyFrame.getCamFromWorld());
        std::vector<MapPoint> bad;
        for (MapPoint& point : writer.getPoints()) {
            const Vec3 X = point.getWorldPos();
            const std::size_t observations = observationCount(m, point);
            const Vec3 toSecond = X - secondCentre;
            // A point is culled when it lies nearly on or behind either keyframe's camera, has
            // less than 3 degrees of parallax (or none computable), is flagged bad, or has other
            // than one or two observations. With an external pose, points with a single
            // observation or closer than 0.4 to the second camera centre are culled as well.
            const bool isBad = (P1 * X)[2] < kMinPointDepth || (P0 * X)[2] < kMinPointDepth ||
                               !(parallaxDegrees(X, c0, c1) >= kInitialisedParallax) || point->bad ||
                               (observations != 1 && observations != 2) ||
                               (hasExternalPose &&
                                (observations < 2 || std::sqrt(toSecond * toSecond) < kMinCameraDistance));
            point->bad = isBad;
            if (isBad) {
                bad.push_back(point);
            }
        }
        writer.removeBadPoints(bad);
        // The first keyframe in map order stays fixed and the second stays free for later
        // refinement.
        keyFrames[0].setFixed(true);
        keyFrames[1].setFixed(false);
        remaining = writer.getPoints().size();
    }
    if (!hasExternalPose &&
        (baselineRatio(result.secondKeyFrame) < kFinalBaselineRatio || remaining < kMinFinalPoints)) {
        reset();
        resetMap();
        return false;
    }
    // Only this flag marks completion; the state changes on the next call to process.
    initializationDone = true;
    return true;
}

}  // namespace keldra
