#include "engine/image_tracking/PatchTracker.h"

#include "common/timing/Timer.h"
#include "engine/config/CVConfig.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPoint3d.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats2d.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/MEstimator.h"
#include "engine/geometry/CameraBoundingBox.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/PoseFormats.h"
#include "engine/imaging/FrameProcessor.h"
#include "engine/imaging/PatchWarp.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "engine/optimization/PoseQuaternion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace keldra {

namespace {

constexpr std::int32_t kCylinderTarget = 1;
// sin of pi in single precision: the reporting frame's turn about x is not exactly pi.
constexpr float kReportingTurnSine = -8.742278e-8f;
// What a tracker draws into the shared mask, in bits 5 to 7 of a byte (bits 0 to 4 hold the
// tracker's id).
constexpr unsigned char kMaskDrawnBits = 224;
constexpr unsigned char kMaskCoarsePoint = 32;
constexpr unsigned char kMaskFinePoint = 64;
constexpr unsigned char kMaskIdBits = 31;
// The extended-tracking callback starts with this many frames after set-up.
constexpr int kCallbackFrames = 6;
// The load adaptation starts with this many frames after set-up.
constexpr int kLoadAdaptationFrames = 5;
constexpr int kJustSetUpFrames = 7;
// Single-precision 2 pi and pi / 2 of the cylinder's angles.
constexpr float kCylinderTurn = 6.2831855f;
constexpr float kQuarterTurn = 1.5707964f;
// The warp pyramid's levels: a blank level 0, the rendered level 1 and three halvings.
constexpr std::size_t kWarpLevels = 5;
// A cylinder patch needs this many rendered pixels and this span of grey values.
constexpr int kMinCoveredPixels = 48;
constexpr int kMinPatchContrast = 50;
// The target offset: at most this many samples in the first pass, at least this many to
// correlate, the correlation's search size and least score, and the least shift that moves
// the predictions (level-3 pixels).
constexpr std::size_t kOffsetFirstPassSamples = 60;
constexpr std::size_t kOffsetSecondPassBelow = 25;
constexpr std::size_t kOffsetMinSamples = 25;
constexpr int kOffsetSearchSize = 20;
constexpr double kOffsetMinScore = 0.85;
constexpr float kOffsetMinShift = 2.0f;
constexpr int kOffsetLevel = 3;
// Template refinement: agreement in the scale of the pose vectors' angle, the history lengths
// and the rotation jump (radians) that ends a smoothing run.
constexpr double kAgreementScale = 80.0;
constexpr double kMaxAgreementDistance = 6.0;
constexpr double kMinAgreementDistance = 0.1;
constexpr double kRejectedDistance = 2.0;
constexpr double kLockDistance = 1.2;
constexpr double kHistoryBreakDistance = 1.5;
constexpr float kRotationJump = 2.0f;
constexpr std::size_t kDistanceHistory = 5;
constexpr std::size_t kPoseHistory = 6;
constexpr int kSmoothedPoses = 5;
// Point passes: the coarse correlation threshold eases from this to NCC_THRESHOLD_COARSE over the
// first frames after a set-up; right after a set-up a search succeeds when more than this share
// of its points is found; a coarse pose needs more than this inlier ratio.
constexpr double kFirstCoarseThreshold = 0.88;
constexpr int kCoarseThresholdFrames = 9;
constexpr double kInitialFoundShare = 0.2;
constexpr double kCoarseInlierRatio = 0.5;
constexpr int kOffsetFrames = 6;
// The optical flow's Lucas-Kanade settings besides the window, and the cylinder region's margin.
constexpr std::int32_t kFlowIterations = 20;
constexpr float kFlowConvergence = 0.05f;
constexpr float kFlowMinEigenvalueExponent = -4.0f;
constexpr float kFlowMinDeterminantExponent = -10.0f;
constexpr int kFlowRegionMargin = 12;
// The world anchor: positions kept for its median, and the drift (world units) that moves it.
constexpr std::size_t kWorldPositions = 11;
constexpr float kAnchorDrift = 0.05f;

bool trackingCylinder(const Model2d& model) { return model->targetType == kCylinderTarget; }

using Vector6 = TooN::Vector<6, float>;

// (translation, rotation vector) of a pose.
Vector6 poseVector(const TooN::SE3<float>& pose) {
    const TooN::Vector<3, float>& t = pose.get_translation();
    const TooN::Vector<3, float> w = pose.get_rotation().ln();
    return TooN::makeVector(t[0], t[1], t[2], w[0], w[1], w[2]);
}

TooN::SE3<float> poseOfVector(const Vector6& v) {
    return TooN::SE3<float>(TooN::SO3<float>::exp(v.slice<3, 3>()), v.slice<0, 3>());
}

float rotationDistance(const Vector6& a, const Vector6& b) {
    const TooN::Vector<3, float> d = a.slice<3, 3>() - b.slice<3, 3>();
    return std::sqrt(d * d);
}

// Whether a rotation-vector component is that of a view tilted enough for the mirrored pose to
// matter: its size within (0.05, 0.8) or (pi - 0.8, pi - 0.05); false for not a number.
bool tiltAdmissible(float component) {
    const double v = std::fabs(static_cast<double>(component));
    const double pi = 3.14159265358979323846;
    return (v < 0.8 || v > pi - 0.8) && v > 0.05 && v < pi - 0.05;
}

// The image's pixels set to 0 at width x height, its block kept when the size is.
void blankImage(Image<unsigned char>& image, int width, int height) {
    image.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
}

void markNotFound(TrackingPoint& point) {
    point.found = false;
    point.pixFound = TooN::makeVector(-1.0f, -1.0f);
}

// The scale factors of a frame level, when they are positive and finite.
bool usableScale(const TooN::Vector<2, float>& scale) {
    return scale[0] > 0.0f && scale[1] > 0.0f && std::isfinite(scale[0]) && std::isfinite(scale[1]);
}

// The found points of `points`, in order, into `found`.
void collectFound(const std::vector<TrackingPoint*>& points, std::vector<TrackingPoint*>& found) {
    found.clear();
    for (TrackingPoint* point : points) {
        if (point->found) {
            found.push_back(point);
        }
    }
}

// A result as an estimate that finds nothing leaves it: an estimator refusing an empty list
// would otherwise leave the last frame's.
void clearEstimate(PoseResult& result) {
    result.inlierCount = 0;
    result.inlierRatio = 0.0;
    result.inlierError = PoseResult::kNoError;
    result.meanError = PoseResult::kNoError;
    result.outlierError = PoseResult::kNoError;
}

// The estimator of every tracker's initial pass: one for the process, configured before each use
// and used under its own lock, as trackers of several engines may start at once.
struct InitialEstimator {
    std::mutex mutex;
    BundleOstrum estimator;
};

InitialEstimator& initialEstimator() {
    static InitialEstimator shared;
    return shared;
}

// trunc(value) where it is a 32-bit integer; the nearest bound otherwise (and for not a number,
// the lower one), so that no float-to-int conversion leaves the int range.
int truncatedInt(float value) {
    if (!(value > -2147483648.0f)) {
        return std::numeric_limits<int>::min();
    }
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

bool finitePoint(const TooN::Vector<2, float>& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// The right shift from frame pixels to mask pixels; a shift of 32 or more would be undefined,
// and at 31 every coordinate is 0 already.
int maskShift() { return static_cast<int>(std::min(CVConfig().MASKING_SCALE_EXP, 31u)); }

bool layerHasPixels(const Layer<unsigned char>& layer) {
    return layer.data != nullptr &&
           static_cast<long long>(layer.width) * layer.height * layer.channels != 0;
}

// A camera whose cameraMatrix is the identity: deNormalizeHomography through it gives H N alone.
const CameraModel_<float>& unitCamera() {
    static const CameraModel_<float> camera = [] {
        CameraModel_<float> unit;
        unit.cameraMatrix = TooN::Identity;
        return unit;
    }();
    return camera;
}

// One point's tracking history after a frame in which its stage succeeded.
void updateTrackingCount(TrackingPoint& point, int maxTrackingCount) {
    if (point.isInlier) {
        point.trackingRegressionCount = 0;
        point.trackingCount = point.trackingCount < 0 ? 1 : point.trackingCount + 1;
    } else {
        point.trackingCount = -(point.trackingRegressionCount + 1);
        point.trackingRegressionCount += 1;
    }
    point.scoreTrackingCount =
        std::clamp(static_cast<double>(point.trackingCount) / static_cast<double>(maxTrackingCount), -1.0, 1.0);
}

// Squares of side `side` (frame pixels) at the found points of `points` in the mask.
void drawFoundPoints(Layer<unsigned char>& mask, const std::vector<TrackingPoint*>& points, int shift, int side,
                     unsigned char value) {
    for (const TrackingPoint* point : points) {
        if (!point->found || !finitePoint(point->pixFound)) {
            continue;
        }
        FrameProcessor::drawPoint(mask, truncatedInt(point->pixFound[0]) >> shift,
                                  truncatedInt(point->pixFound[1]) >> shift, value, side >> shift);
    }
}

// The side of a found point's square: 2.5 times the target area's square root per point; none
// for a count of 0 or an area that is not finite.
int pointSquareSide(float targetArea, int count) {
    if (count <= 0 || !std::isfinite(targetArea)) {
        return -1;
    }
    return truncatedInt(std::sqrt(targetArea / static_cast<float>(count)) * 2.5f);
}

}  // namespace

const CameraModel_<float>& PatchTracker::ScaledCamera::of(const CameraModel_<float>& source, int width, int height) {
    const bool same = width == _width && height == _height && source.cameraWidth == _sourceWidth &&
                      source.cameraHeight == _sourceHeight && source.distortionMode == _sourceMode &&
                      source.cameraParams == _sourceParams;
    if (!same) {
        camera.setupCameraFromModel(width, height, source);
        _sourceParams = source.cameraParams;
        _sourceWidth = source.cameraWidth;
        _sourceHeight = source.cameraHeight;
        _sourceMode = source.distortionMode;
        _width = width;
        _height = height;
    }
    return camera;
}

PatchTracker::PatchTracker(TrackerType type, std::int64_t datasetId, const std::string& name, int trackerNumber,
                           std::int64_t callbackDatasetId, ImageTrackerConfiguration trackerConfiguration,
                           ExtendedTrackingCallback callback)
    : TrackerBase(type, datasetId),
      trackingPointManager(trackerConfiguration),
      motionModel(false),
      callbackDatasetId(callbackDatasetId),
      extendedTrackingCallback(std::move(callback)),
      configuration(trackerConfiguration),
      scaleEstimator(200) {
    frameRegion.reserve(4);
    _maskPolygon.reserve(4);
    poseHistory.reserve(kPoseHistory);
    alignmentDistanceHistory.reserve(kDistanceHistory);
    worldPositionHistory.reserve(kWorldPositions);
    offsetSamples.reserve(kOffsetFirstPassSamples + kOffsetSecondPassBelow - 1);
    _blendedPoses.reserve(2);
    _positionSelection.reserve(kWorldPositions);
    warpPyramid.resize(kWarpLevels);
    warpMaskPyramid.resize(kWarpLevels);
    _warpProbe = std::make_unique<TrackingPoint>();
    _flowRegion = std::make_shared<ovrix::sdk::Rectangle<int>>();

    const std::size_t bufferCount = static_cast<std::size_t>(std::max(configuration.MAX_NUM_PATCHES, 0));
    const int side = std::max(configuration.PATCH_SIZE_COARSE, 0);
    const std::size_t bufferSize = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    patchBuffers.assign(2, PatchBufferArray(bufferCount, std::vector<unsigned char>(bufferSize, 0)));
    _foundFlags.reserve(bufferCount);
    _foundPoints.reserve(bufferCount);

    coarsePointCount = withinPatchBuffers(configuration.COARSEPOINTS);
    coarseRadius = configuration.COARSERADIUS;
    finePointCount = withinPatchBuffers(configuration.FINEPOINTS);
    fineRadius = configuration.FINERADIUS;
    targetState.trackerNumber = trackerNumber;
    trackerName = name;

    if (configuration.POSE_ESTIMATOR_2D != 0) {
        poseEstimator = std::make_unique<BundleOstrum>();
    } else {
        poseEstimator = std::make_unique<MEstimator>();
    }
    poseEstimator->estimatorType = static_cast<EstimatorType>(configuration.POSE_LOSS_FUNC_2D);
    poseEstimator->lossSigma = configuration.POSE_LOSS_SIGMA_2D;
    poseEstimator->squaredErrorThreshold =
        configuration.POSE_OUTLIER_THRESHOLD_2D * configuration.POSE_OUTLIER_THRESHOLD_2D;
    poseEstimator->iterationCount = configuration.POSE_ITERATIONS_2D;
    poseEstimator->setUseAdaptiveSigma(true);

    extendedTracking = static_cast<bool>(extendedTrackingCallback);
}

PatchTracker::~PatchTracker() = default;

int PatchTracker::withinPatchBuffers(int count) const {
    return std::min(count, std::max(configuration.MAX_NUM_PATCHES, 0));
}

void PatchTracker::initTracking(const CameraModel_<float>& /*camera*/, InitResult& result) {
    setupTracking(result.targetModel, result.pose);
    templateOptimizer.initialize(model, pose, configuration.WHITE_AS_TRANSPARENT);
    coarseTrackingGood = true;
    fineTrackingGood = true;
}

void PatchTracker::setupTracking(Model2d& newModel, const TooN::SE3<float>& startPose) {
    justInitialized = true;
    justSetUp = true;
    framesSinceSetup = 0;
    secondPoseVotes = 0;
    coarsePoints.clear();
    finePoints.clear();
    model = newModel;
    trackingPointManager.setupTracking(model);
    motionModel.reset();
    templatePyramid.buildPyramid(model->targetImage, 0.5f, 4, false);
    secondTemplatePyramid = ImagePyramid();
    const Image<unsigned char>& alpha = model->alphaMask;
    if (static_cast<long long>(alpha.width) * alpha.height * alpha.channels != 0) {
        secondTemplatePyramid.buildPyramid(model->alphaMask, 0.5f, 4, false);
    }
    pose = startPose;
}

void PatchTracker::reset() {
    resetPending = true;
    motionModel.reset();
    targetInWorldValid = false;
    scale = -1.0;
    scaleEstimator.reset();
}

void PatchTracker::stopTracking() {
    coarseTrackingGood = false;
    fineTrackingGood = false;
}

bool PatchTracker::isTrackerActive() const { return coarseTrackingGood || fineTrackingGood; }

void PatchTracker::updateOrientation(float* /*orientation*/) {}

TargetState& PatchTracker::getTargetState() { return targetState; }

void PatchTracker::setTrackingConfig(float load) {
    if (!configuration.USE_DYNAMIC_CONFIG || framesSinceSetup < kLoadAdaptationFrames) {
        return;
    }
    const ImageTrackerConfiguration normal(false, false);
    const ImageTrackerConfiguration lowPower(true, false);
    // The span between the two configurations is taken once per process, from the first
    // adaptation's records; later configuration files move the ends, not the span.
    struct Span {
        int coarsePoints;
        int finePoints;
        int coarseRadius;
        int fineRadius;
    };
    static const Span span{normal.COARSEPOINTS - lowPower.COARSEPOINTS, normal.FINEPOINTS - lowPower.FINEPOINTS,
                           normal.COARSERADIUS - lowPower.COARSERADIUS, normal.FINERADIUS - lowPower.FINERADIUS};

    const double d = std::clamp(static_cast<double>(load - 20.0f) / 30.0, -0.5, 0.5);
    loadWeight = std::clamp(loadWeight - static_cast<float>(d), 0.0f, 1.0f);
    const auto blended = [this](int difference) {
        return static_cast<int>(std::lround(static_cast<float>(difference) * loadWeight));
    };
    const int cp = blended(span.coarsePoints);
    const int fp = blended(span.finePoints);
    const int coarseBlended = lowPower.COARSEPOINTS + cp;
    const int fineBlended = lowPower.FINEPOINTS + fp;
    coarseRadius = lowPower.COARSERADIUS + blended(span.coarseRadius);
    fineRadius = lowPower.FINERADIUS + blended(span.fineRadius);

    const float motion = static_cast<float>(motionModel.averageMotion - static_cast<double>(0.04f));
    motionShift = std::clamp(motion / 0.08f, -0.5f, 0.5f);
    const int k = static_cast<int>(static_cast<float>(std::min(span.coarsePoints, span.finePoints)) * motionShift * 0.5f);
    int shift = normal.COARSEPOINTS - coarseBlended;
    shift = std::min(shift, k);
    shift = std::max(shift, -cp);
    shift = std::min(shift, fp);
    shift = std::max(shift, fineBlended - normal.FINEPOINTS);
    coarsePointCount = withinPatchBuffers(coarseBlended + shift);
    finePointCount = withinPatchBuffers(fineBlended - shift);
}

void PatchTracker::prepareTracking(KeyFrame& frame, TooN::SE3<float>& predicted) {
    if (resetPending) {
        setupTracking(model, predicted);
        resetPending = false;
    }
    previousPose = predicted;
    motionModel.calcRotation(frame);
    if (frame.hasExternalPose() && targetInWorldValid && externalPoseFrames != 0) {
        // While the external pose bridges a loss, it predicts; the motion model runs aside.
        TooN::SE3<float> discarded = predicted;
        motionModel.apply(discarded, frame->timestamp, frame->timestampTimescale);
        predicted = poseFromExternalPose(frame.getExternalPose());
    } else {
        motionModel.apply(predicted, frame->timestamp, frame->timestampTimescale);
    }
    pose = predicted;

    const Image<unsigned char>& level0 = frame.getLevel(0).image;
    const CameraModel_<float>& camera = _frameCamera.of(frame->cameraModel, level0.width, level0.height);
    const Matrix3 homography = targetToFrameHomography(camera, pose, model->width, model->height);
    trackingPointManager.startNewFrame(pose, homography, frame);
    if (trackingCylinder(model)) {
        createWarpPyramidAndMask(warpPyramid, warpMaskPyramid, frame->cameraModel);
    }
}

bool PatchTracker::run(MultiFrame& frames) {
    ovrix::common_code::Timer stopwatch;
    stopwatch.start();
    if (frames.keyFrames.empty() || frames.keyFrames.front().getLevel(0).image.width <= 0) {
        return isTrackerActive();
    }
    const KeyFrame frame = frames.keyFrames.front();
    currentFrame = frame;
    prepareTracking(currentFrame, pose);
    TooN::SE3<float> output = pose;
    trackPoints(currentFrame, output);
    if (frame->depth.width > 0) {
        depthScale = frame.calculateScaleFactorRGBD(finePoints);
    }
    updateTargetState(currentFrame);
    previousFrame = frame;
    lastRunMilliseconds = stopwatch.getElapsedTimeInMilliSec();
    if (framesSinceSetup >= kCallbackFrames && extendedTrackingCallback) {
        extendedTrackingCallback(callbackDatasetId, targetState.trackerNumber, model, pose);
    }
    return isTrackerActive();
}

bool PatchTracker::trackPoints(KeyFrame& frame, TooN::SE3<float>& outputPose) {
    coarseTrackingGood = false;
    bool motionUpdate = true;
    const bool cylinder = trackingCylinder(model);
    if (justInitialized) {
        trackInitialPoints(pose, frame->cameraModel);
        pointPose = pose;
    } else {
        if ((configuration.MATCHING_ALGO_COARSE & 1u) != 0) {
            coarseTrackingGood = trackPointsCoarse();
            if (coarseTrackingGood) {
                coarsePose = pose;
                collectFound(coarsePoints, _foundPoints);
                clearEstimate(coarseResult);
                poseEstimator->estimatePose(frame, _foundPoints, coarsePose, coarseResult);
                coarseTrackingGood = coarseResult.inlierCount >= configuration.COARSE_MIN_INLIERS &&
                                     coarseResult.inlierRatio > kCoarseInlierRatio &&
                                     coarseResult.inlierError < configuration.COARSE_MAX_REPR_ERROR;
                // A planar fine pass starts from the coarse pose; a cylinder's keeps the
                // prediction its warp was rendered at.
                if (!cylinder && coarseTrackingGood) {
                    pose = coarsePose;
                }
            }
        }
        if ((configuration.MATCHING_ALGO_FINE & 1u) != 0) {
            trackPointsFine();
            finePose = pose;
            collectFound(finePoints, _foundPoints);
            clearEstimate(fineResult);
            poseEstimator->estimatePose(frame, _foundPoints, finePose, fineResult);
            fineTrackingGood = fineResult.inlierCount >= configuration.FINE_MIN_INLIERS &&
                               fineResult.inlierRatio > static_cast<double>(configuration.FINE_INLIER_RATIO);
            if (cylinder && coarseTrackingGood) {
                pose = coarsePose;
            }
            if (fineTrackingGood) {
                pose = finePose;
                if (!cylinder && configuration.CALC_SECOND_POSE) {
                    calculateSecondPose(_foundPoints, fineResult, motionUpdate);
                }
            }
        }
        if ((configuration.MATCHING_ALGO_FINE & 2u) != 0) {
            estimatePoseTemplateAndSmoothing(frame);
        }
    }
    if (framesSinceSetup++ >= kJustSetUpFrames) {
        justSetUp = false;
    }
    if (cylinder) {
        pointPose = pose;
    }
    externalPoseFallback(frame);
    outputPose = pointPose;
    justInitialized = false;
    if (motionUpdate) {
        motionModel.update(pose);
    }
    frameRegion.clear();
    return coarseTrackingGood || fineTrackingGood;
}

bool PatchTracker::trackInitialPoints(TooN::SE3<float>& initialPose, const CameraModel_<float>& camera) {
    trackingPointManager.getFineTrackingPoints(currentFrame, withinPatchBuffers(configuration.NUM_INIT_POINTS),
                                               finePoints);
    const int patchSize = configuration.PATCH_SIZE_COARSE;
    PatchBufferArray& buffers = patchBuffers[1];
    if (trackingCylinder(model)) {
        extractCylinderPatchesFromPyramid(finePoints, patchSize, buffers, warpPyramid, warpMaskPyramid, -1, false);
    } else {
        extractPatches(finePoints, camera, true, patchSize, buffers, false);
    }
    const float side = static_cast<float>(patchSize);
    const float radius = static_cast<float>(coarseRadius);
    float meanScore = 0.0f;
    const bool searched = calcFlowWithPatches(finePoints, TooN::makeVector(side, side), TooN::makeVector(radius, radius),
                                              meanScore, buffers, false, true, -1);
    collectFound(finePoints, _foundPoints);
    clearEstimate(initialResult);
    {
        InitialEstimator& shared = initialEstimator();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.estimator.setUseAdaptiveSigma(true);
        shared.estimator.iterationCount = configuration.INIT_POSE_ITERATIONS;
        shared.estimator.estimatorType = EstimatorType::Tukey;
        shared.estimator.lossSigma = configuration.INIT_POSE_SIGMA;
        shared.estimator.estimatePose(currentFrame, _foundPoints, initialPose, initialResult);
    }
    bool accepted = false;
    if (searched && initialResult.inlierCount >= configuration.COARSE_MIN_INLIERS) {
        accepted = configuration.INIT_POSE_REPR_ERROR * configuration.INIT_POSE_REPR_ERROR_FACTOR >
                   initialResult.meanError;
    }
    coarseTrackingGood = accepted;
    fineTrackingGood = accepted;
    return accepted;
}

bool PatchTracker::trackPointsCoarse() {
    trackingPointManager.getCoarseTrackingPoints(currentFrame, coarsePointCount, false, coarsePoints);
    const int patchSize = configuration.PATCH_SIZE_COARSE;
    PatchBufferArray& buffers = patchBuffers[1];
    const bool cylinder = trackingCylinder(model);
    if (cylinder) {
        extractCylinderPatchesFromPyramid(coarsePoints, patchSize, buffers, warpPyramid, warpMaskPyramid, -1, false);
    } else {
        extractPatches(coarsePoints, currentFrame->cameraModel, true, patchSize, buffers, false);
        if (!justInitialized && configuration.TARGET_POS_OFFSET_CALC && framesSinceSetup >= kOffsetFrames) {
            calculateTargetOffset();
        }
    }
    const float side = static_cast<float>(patchSize);
    const float radius = static_cast<float>(justSetUp ? 2 * coarseRadius : coarseRadius);
    float meanScore = 0.0f;
    return calcFlowWithPatches(coarsePoints, TooN::makeVector(side, side), TooN::makeVector(radius, radius), meanScore,
                               buffers, false, true, -1);
}

bool PatchTracker::trackPointsFine() {
    trackingPointManager.getFineTrackingPoints(currentFrame, finePointCount, finePoints);
    const int patchSize = configuration.PATCH_SIZE_COARSE;
    PatchBufferArray& buffers = patchBuffers[0];
    const bool cylinder = trackingCylinder(model);
    if (cylinder) {
        extractCylinderPatchesFromPyramid(finePoints, patchSize, buffers, warpPyramid, warpMaskPyramid, -1, false);
    } else {
        extractPatches(finePoints, currentFrame->cameraModel, true, patchSize, buffers, false);
    }
    const bool opticalFlow = !justSetUp && (cylinder || configuration.USE_DYNAMIC_CONFIG);
    const float side = static_cast<float>(patchSize);
    const float radius = static_cast<float>(fineRadius);
    float meanScore = 0.0f;
    return calcFlowWithPatches(finePoints, TooN::makeVector(side, side), TooN::makeVector(radius, radius), meanScore,
                               buffers, opticalFlow, false, -1);
}

void PatchTracker::extractPatches(std::vector<TrackingPoint*>& points, const CameraModel_<float>& camera,
                                  bool bilinear, int patchSize, PatchBufferArray& buffers, bool skipFound) {
    const int side = std::max(patchSize, 0);
    const std::size_t area = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::array<bool, 4> usable{};
    for (std::size_t i = 0; i < _levelHomographies.size(); ++i) {
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(static_cast<int>(i)).getScaleFactors();
        usable[i] = usableScale(scale);
        if (usable[i]) {
            // Target pixels of level i to full-resolution frame pixels.
            _levelHomographies[i] = targetToFrameHomography(
                camera, pose, static_cast<int>(static_cast<float>(model->width) / scale[0]),
                static_cast<int>(static_cast<float>(model->height) / scale[1]));
        }
    }
    for (std::size_t j = 0; j < points.size(); ++j) {
        TrackingPoint& point = *points[j];
        if (skipFound && point.found) {
            continue;
        }
        if (j >= buffers.size() || buffers[j].size() < area) {
            markNotFound(point);
            continue;
        }
        const int m = std::clamp(point.sceneLevel, 0, 3);
        const std::size_t level = static_cast<std::size_t>(m);
        if (!usable[level] || !usable[0] || templatePyramid.levels.size() <= level) {
            continue;
        }
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(m).getScaleFactors();
        const Image<unsigned char>& source = templatePyramid.levels[level];
        const Image<unsigned char>& destination = trackedLevel(currentFrame, m);
        Matrix3 toLevel = TooN::Identity;
        toLevel(0, 0) = 1.0f / scale[0];
        toLevel(1, 1) = 1.0f / scale[1];
        const Matrix3 targetToLevel = toLevel * _levelHomographies[level];
        const TooN::Vector<2, float>& keypoint = point.interestPoint.coordsPixel;
        transformPoint(_levelHomographies[0], keypoint, point.pixProjected);
        PlanarPoint centre;
        transformPoint(targetToLevel, TooN::makeVector(keypoint[0] / scale[0], keypoint[1] / scale[1]), centre);
        if (!point.patchMask) {
            point.patchMask.reset(new unsigned char[area]);
        }
        const unsigned char* transparency = nullptr;
        if (secondTemplatePyramid.levels.size() > level) {
            const Image<unsigned char>& alpha = secondTemplatePyramid.levels[level];
            if (alpha.data != nullptr && alpha.width == source.width && alpha.height == source.height) {
                transparency = alpha.data;
            }
        }
        ir_warpPatch3D(buffers[j].data(), side, source.data, source.width, source.height, destination.width,
                       destination.height, targetToLevel, bilinear, centre[0], centre[1], point.patchMask.get(),
                       point.nearImageBorder, transparency);
    }
}

bool PatchTracker::calcFlowWithPatches(std::vector<TrackingPoint*>& points, const TooN::Vector<2, float>& patchSize,
                                       const TooN::Vector<2, float>& radius, float& meanScore,
                                       PatchBufferArray& buffers, bool opticalFlow, bool coarse, int level) {
    const float pw = patchSize[0];
    const float ph = patchSize[1];
    const int side = static_cast<int>(pw);
    const std::size_t area = static_cast<std::size_t>(std::max(side, 0)) * static_cast<std::size_t>(std::max(side, 0));
    double threshold = configuration.NCC_THRESHOLD_FINE;
    if (coarse) {
        threshold = framesSinceSetup <= kCoarseThresholdFrames
                        ? kFirstCoarseThreshold - (static_cast<double>(framesSinceSetup) / 10.0) *
                                                      (kFirstCoarseThreshold - configuration.NCC_THRESHOLD_COARSE)
                        : configuration.NCC_THRESHOLD_COARSE;
    }
    int attempted = 0;
    int tracked = 0;
    double scoreSum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        TrackingPoint& point = *points[i];
        if (i >= buffers.size() || buffers[i].size() < area) {
            markNotFound(point);
            continue;
        }
        point.isInlier = false;
        const int l = std::clamp(point.sceneLevel, 0, 3);
        const Image<unsigned char>& image = trackedLevel(currentFrame, l);
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(l).getScaleFactors();
        const float width = static_cast<float>(image.width);
        const float height = static_cast<float>(image.height);
        const float px = point.pixProjected[0] / scale[0];
        const float py = point.pixProjected[1] / scale[1];
        const float fx = std::floor(px);
        const float fy = std::floor(py);
        const float ax = std::floor(px - pw / 2.0f);
        const float ay = std::floor(py - ph / 2.0f);
        // Written so that a prediction that is not a number is rejected too.
        if (!(px >= 0.0f && py >= 0.0f && fx <= width && fy <= height && ax >= 0.0f && ay >= 0.0f &&
              ax + pw <= width && ay + ph <= height) ||
            image.data == nullptr) {
            markNotFound(point);
            point.trackingConfidence = 0.0;
            continue;
        }
        // The search window, clipped to the image: the effective radius shrinks by what the left
        // and top borders cut.
        float ox = std::floor(fx - (2.0f * radius[0] + pw) / 2.0f);
        float oy = std::floor(fy - (2.0f * radius[1] + ph) / 2.0f);
        float windowWidth = 2.0f * radius[0] + pw;
        float windowHeight = 2.0f * radius[1] + ph;
        float rx = radius[0];
        float ry = radius[1];
        if (ox < 0.0f) {
            rx += ox;
            windowWidth += ox;
            ox = 0.0f;
        }
        if (oy < 0.0f) {
            ry += oy;
            windowHeight += oy;
            oy = 0.0f;
        }
        windowWidth = std::min(windowWidth, width - ox);
        windowHeight = std::min(windowHeight, height - oy);
        if (windowWidth < pw || windowHeight < ph) {
            markNotFound(point);
            continue;
        }
        ++attempted;
        if (opticalFlow && point.found) {
            if (trackPatchWithOptFlow(point, level)) {
                ++tracked;
            } else {
                point.pixFound = TooN::makeVector(-1.0f, -1.0f);
                point.trackingConfidence = 0.0;
            }
            continue;
        }
        double score = 0.0;
        const TooN::Vector<2, float> best =
            xcorr_cn(buffers[i].data(), image.ptr(static_cast<int>(ox), static_cast<int>(oy)), image.stride,
                     static_cast<int>(windowWidth), static_cast<int>(windowHeight), &score, threshold, side,
                     point.nearImageBorder, point.patchMask.get(), false);
        if (!finitePoint(best)) {
            markNotFound(point);
            point.trackingConfidence = 0.0;
            continue;
        }
        point.found = true;
        point.trackingConfidence = score;
        // The match is where the patch's centre lies, in the coordinates the patch was warped in
        // (frame pixels divided by the level's scale), so scaling back needs no offset: half a
        // level pixel more would move every measurement by as much (a pixel on level 1, four on
        // level 3).
        point.pixFound = TooN::makeVector((fx + best[0] - rx) * scale[0], (fy + best[1] - ry) * scale[1]);
        scoreSum += score;
        ++tracked;
    }
    meanScore = static_cast<float>(scoreSum / static_cast<double>(tracked));
    if (justInitialized) {
        return static_cast<double>(tracked) / static_cast<double>(attempted) > kInitialFoundShare;
    }
    return tracked >= configuration.MIN_INLIERS;
}

bool PatchTracker::trackPatchWithOptFlow(TrackingPoint& point, int level) {
    const int e = level < 0 ? 0 : std::min(level, 3);
    TrackingPoint::KLTConfig settings;
    settings.windowSize = configuration.PATCH_SIZE_FINE;
    settings.maxIterations = kFlowIterations;
    settings.convergenceThreshold = kFlowConvergence;
    settings.minEigenvalueExponent = kFlowMinEigenvalueExponent;
    settings.minDeterminantExponent = kFlowMinDeterminantExponent;
    settings.stepFactor = 1.0f;
    const bool cylinder = trackingCylinder(model);
    if (cylinder && level < 0) {
        point.sceneLevel = 0;
    }
    const TooN::Vector<2, float>& scale = currentFrame.getLevel(e).getScaleFactors();
    point.subPixPos = TooN::makeVector(point.pixProjected[0] / scale[0], point.pixProjected[1] / scale[1]);
    const TooN::Vector<2, float> q = TooN::makeVector(point.prevPos[0] / scale[0], point.prevPos[1] / scale[1]);
    const float h = static_cast<float>(settings.windowSize - 1) / 2.0f;
    point.found = false;

    const Image<unsigned char>& previous = trackedLevel(previousFrame, e);
    const Image<unsigned char>& current = trackedLevel(currentFrame, e);
    const float left = std::floor(q[0] - h);
    const float top = std::floor(q[1] - h);
    const float reach = static_cast<float>(settings.windowSize - 3);
    // Written so that a position that is not a number fails too.
    if (!(left > 0.0f && top > 0.0f && left + reach < static_cast<float>(previous.width) &&
          top + reach < static_cast<float>(previous.height)) ||
        previousFrame->gradientLevels.size() <= static_cast<std::size_t>(e) || !finitePoint(point.subPixPos)) {
        return false;
    }
    const std::pair<Layer<short>, Layer<short>>& gradients = previousFrame.getGradientLevel(e);

    static const std::shared_ptr<ovrix::sdk::Rectangle<int>> kWholeImage;
    const std::shared_ptr<ovrix::sdk::Rectangle<int>>* region = &kWholeImage;
    if (cylinder) {
        // Between the prediction and the previous position, with a margin.
        const TooN::Vector<2, float>& g = point.subPixPos;
        const float limit = 1073741824.0f;
        if (!(std::fabs(g[0]) < limit && std::fabs(g[1]) < limit)) {
            return false;
        }
        const int x0 = static_cast<int>(std::min(g[0], q[0]));
        const int y0 = static_cast<int>(std::min(g[1], q[1]));
        const int dx = static_cast<int>(std::max(g[0], q[0])) - x0;
        const int dy = static_cast<int>(std::max(g[1], q[1])) - y0;
        const int w = previous.width;
        const int hgt = previous.height;
        ovrix::sdk::Rectangle<int>& rectangle = *_flowRegion;
        rectangle.x = std::max(x0, kFlowRegionMargin) - kFlowRegionMargin;
        rectangle.y = std::max(y0, kFlowRegionMargin) - kFlowRegionMargin;
        rectangle.width = dx + std::max(x0, kFlowRegionMargin) + kFlowRegionMargin <= w ? dx + 2 * kFlowRegionMargin
                                                                                       : w - rectangle.x;
        rectangle.height = dy + std::max(y0, kFlowRegionMargin) + kFlowRegionMargin <= hgt
                               ? dy + 2 * kFlowRegionMargin
                               : hgt - rectangle.y;
        region = &_flowRegion;
    }
    const bool found = point.calcPositionKLT(previous, current, q, gradients.first, gradients.second, settings, *region);
    if (found) {
        point.pixFound = TooN::makeVector(point.subPixPos[0] * scale[0], point.subPixPos[1] * scale[1]);
        point.found = true;
    }
    return found;
}

TooN::SE3<float> PatchTracker::reportedPose(const TooN::SE3<float>& trackingPose) const {
    if (trackingCylinder(model)) {
        return trackingPose;
    }
    const TooN::Matrix<3, 3, float>& R = trackingPose.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float> turn =
        TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, -kReportingTurnSine, 0.0f, kReportingTurnSine, -1.0f);
    const TooN::Vector<3, float> t = trackingPose.get_translation() + TooN::makeVector(R(0, 2), R(1, 2), R(2, 2));
    return TooN::SE3<float>(TooN::SO3<float>(R * turn), t);
}

void PatchTracker::updateTargetState(KeyFrame& frame) {
    if (!isTrackerActive()) {
        return;
    }
    targetState.isTracked = true;
    targetState.isValid = true;
    if (depthScale > 1.0f) {
        targetState.depthScale = depthScale;
    }
    targetState.targetProperties = static_cast<const TargetProperties&>(*model);
    targetState.extendedTrackingQuality = extendedTracking ? -1 : 1;

    ovrix::sdk::Rectangle<int> box = getBoundingBox();
    const float frameScale = frame->frameScale;
    // The box is reported in camera-image pixels.
    if (frameScale > 0.0f && std::isfinite(frameScale) && frameScale != 1.0f) {
        const float f = 1.0f / frameScale;
        box.x = truncatedInt(static_cast<float>(box.x) * f);
        box.y = truncatedInt(static_cast<float>(box.y) * f);
        box.width = truncatedInt(static_cast<float>(box.width) * f);
        box.height = truncatedInt(static_cast<float>(box.height) * f);
    }
    const float x = static_cast<float>(box.x);
    const float y = static_cast<float>(box.y);
    targetState.targetProperties.extents = {x, y, 0.0f, x + static_cast<float>(box.width),
                                            y + static_cast<float>(box.height), 0.0f};

    const TooN::SE3<float> P = reportedPose(pose);
    if (frame.hasExternalPose()) {
        updateScaleAndTargetPose(frame, P);
        const TooN::SE3<float>& E = frame.getExternalPose();
        const TooN::Matrix<3, 3, float> RT = E.get_rotation().get_matrix().T();
        storeColumnMajor(RT * P.get_rotation().get_matrix(), RT * (P.get_translation() - E.get_translation()),
                         targetState.poseMatrix);
        storeColumnMajor(E.get_rotation().get_matrix(), E.get_translation(), targetState.externalPoseMatrix);
    } else {
        storeColumnMajor(P.get_rotation().get_matrix(), P.get_translation(), targetState.poseMatrix);
        const TooN::Matrix<3, 3, float> identity = TooN::Identity;
        storeColumnMajor(identity, TooN::makeVector(0.0f, 0.0f, 0.0f), targetState.externalPoseMatrix);
    }
}

ovrix::sdk::Rectangle<int> PatchTracker::getBoundingBox() {
    return calculateBoundingBox(currentFrame->cameraModel, pose, model->width, model->height);
}

PatchTracker::Matrix3 PatchTracker::targetToFrameHomography(const CameraModel_<float>& camera,
                                                            const TooN::SE3<float>& framePose, int width, int height) {
    Matrix3 plane;
    StereoInitializer::calculateHomographyFromSE3(framePose, plane);
    Matrix3 fromTarget;
    StereoInitializer::deNormalizeHomography(unitCamera(), width, height, plane, fromTarget);
    return camera.spaceConversionMatrix * fromTarget;
}

void PatchTracker::updateActiveFrameRegion(const CameraModel_<float>& camera) {
    if (!frameRegion.empty()) {
        return;
    }
    const Matrix3 homography = targetToFrameHomography(camera, pose, model->width, model->height);
    const float w = static_cast<float>(model->width);
    const float h = static_cast<float>(model->height);
    for (const TooN::Vector<2, float>& corner :
         {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(w, 0.0f), TooN::makeVector(w, h), TooN::makeVector(0.0f, h)}) {
        PlanarPoint inFrame;
        transformPoint(homography, corner, inFrame);
        frameRegion.push_back(inFrame);
    }
    float twiceArea = 0.0f;
    for (std::size_t i = 0; i < frameRegion.size(); ++i) {
        const TooN::Vector<2, float>& a = frameRegion[i];
        const TooN::Vector<2, float>& b = frameRegion[(i + 1) % frameRegion.size()];
        twiceArea += a[0] * b[1] - b[0] * a[1];
    }
    targetSizeInFrame = std::fabs(twiceArea) * 0.5f;
}

float PatchTracker::getTargetSizeInFrame() {
    updateActiveFrameRegion(currentFrame->cameraModel);
    return targetSizeInFrame;
}

void PatchTracker::drawTrackingMask(const CameraModel_<float>& camera, Layer<unsigned char>& mask,
                                    unsigned char value) {
    if (!layerHasPixels(mask)) {
        return;
    }
    updateActiveFrameRegion(camera);
    maskId = value & kMaskIdBits;
    const int shift = maskShift();
    // A region that is not finite draws nothing.
    if (std::all_of(frameRegion.begin(), frameRegion.end(), finitePoint)) {
        _maskPolygon.clear();
        for (const TooN::Vector<2, float>& corner : frameRegion) {
            const int x = std::clamp(truncatedInt(corner[0]) >> shift, 0, mask.width - 1);
            const int y = std::clamp(truncatedInt(corner[1]) >> shift, 0, mask.height - 1);
            _maskPolygon.push_back(TooN::makeVector(static_cast<float>(x), static_cast<float>(y)));
        }
        FrameProcessor::drawFilledConvexPolygon<unsigned char>(mask, _maskPolygon,
                                                               static_cast<unsigned char>(value | kMaskDrawnBits));
    }
    const int coarseSide = pointSquareSide(targetSizeInFrame, coarsePointCount);
    if (coarseSide >= 0) {
        drawFoundPoints(mask, coarsePoints, shift, coarseSide, static_cast<unsigned char>(maskId + kMaskCoarsePoint));
    }
    const int fineSide = pointSquareSide(targetSizeInFrame, finePointCount);
    if (fineSide >= 0) {
        drawFoundPoints(mask, finePoints, shift, fineSide, static_cast<unsigned char>(maskId | kMaskFinePoint));
    }
}

void PatchTracker::prepareForNextFrame(const Layer<unsigned char>& mask) {
    const CameraModel_<float>& camera = currentFrame->cameraModel;
    updateActiveFrameRegion(camera);
    regionObstructed = false;
    const float width = static_cast<float>(camera.cameraWidth);
    const float height = static_cast<float>(camera.cameraHeight);
    for (const TooN::Vector<2, float>& corner : frameRegion) {
        // Written so that a corner that is not a number obstructs.
        if (!(corner[0] >= 0.0f && corner[1] >= 0.0f && corner[0] <= width && corner[1] <= height)) {
            regionObstructed = true;
        }
    }
    if (!regionObstructed && layerHasPixels(mask)) {
        const int shift = maskShift();
        for (const std::vector<TrackingPoint*>* list : {&coarsePoints, &finePoints}) {
            for (const TrackingPoint* point : *list) {
                if (!finitePoint(point->pixFound)) {
                    continue;
                }
                const int x = truncatedInt(point->pixFound[0]) >> shift;
                const int y = truncatedInt(point->pixFound[1]) >> shift;
                if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) {
                    continue;
                }
                const unsigned char b = *mask.ptr(x, y);
                if ((b & kMaskDrawnBits) != 0 && (b & kMaskIdBits) != maskId) {
                    regionObstructed = true;
                    break;
                }
            }
            if (regionObstructed) {
                break;
            }
        }
    }
    if (regionObstructed) {
        return;
    }
    if (coarseTrackingGood) {
        for (TrackingPoint* point : coarsePoints) {
            updateTrackingCount(*point, configuration.MAX_TRACKING_COUNT);
        }
        if (fineTrackingGood && !justSetUp) {
            for (TrackingPoint* point : finePoints) {
                updateTrackingCount(*point, configuration.MAX_TRACKING_COUNT);
            }
        }
    }
}

void PatchTracker::updateInternalStats(InternalStats& stats) {
    if (stats.frameData.empty()) {
        stats.frameData.emplace_back();
    }
    std::vector<InternalStats::TargetStats_2d>& targets = stats.frameData.back().targets2d;
    targets.emplace_back(model->name, targetState.trackerNumber);
    InternalStats::TargetStats_2d& record = targets.back();
    record.valid.current = isTrackerActive() ? 1 : 0;

    std::vector<InternalStats::TrackPoint_2d>& tracked =
        InternalStats::TargetStats::_trackPoints[model->name + std::to_string(targetState.trackerNumber)];
    tracked.clear();
    const auto countPoints = [&tracked](const std::vector<TrackingPoint*>& points, int marker, int& found,
                                        int& inliers) {
        found = 0;
        inliers = 0;
        for (const TrackingPoint* point : points) {
            InternalStats::TrackPoint_2d entry;
            entry.id = point->modelPointIndex;
            entry.x = point->pixFound[0];
            entry.y = point->pixFound[1];
            entry.level = point->sceneLevel;
            entry.listMarker = marker;
            entry.found = point->found;
            entry.isInlier = point->isInlier;
            entry.worldPos = {point->worldPos[0], point->worldPos[1], point->worldPos[2]};
            tracked.push_back(entry);
            found += point->found ? 1 : 0;
            inliers += point->isInlier ? 1 : 0;
        }
    };
    countPoints(coarsePoints, 1, record.foundCoarse.current, record.inlierCoarse.current);
    countPoints(finePoints, 0, record.foundFine.current, record.inlierFine.current);
    record.attemptedCoarse.current = static_cast<int>(coarsePoints.size());
    record.attemptedFine.current = static_cast<int>(finePoints.size());

    const CameraModel_<float>& camera = currentFrame->cameraModel;
    std::vector<double>& intrinsics = record.defaultCameraModel.current;
    if (intrinsics.empty() || intrinsics[0] == 0.0) {
        intrinsics.assign(9, 0.0);
        for (std::size_t i = 0; i < intrinsics.size() && i < camera.cameraParams.size(); ++i) {
            intrinsics[i] = camera.cameraParams[i];
        }
    }
    record.imageScale = currentFrame->frameScale;

    record.iterationsFineESM.current = fineIterations;
    record.rmseFineESM.current = fineRmse;
    record.coarseTrackingGood.current = coarseTrackingGood;
    record.fineTrackingGood.current = fineTrackingGood;
    record.iterationsCoarseESM.current = 0;
    record.rmseCoarseESM.current = 0.0;
    record.trackerRuntime.current = 0.0;
    writeTranslationAndQuaternion(finePose, record.finePose);
    writeTranslationAndQuaternion(coarsePose, record.coarsePose);
    writeTranslationAndQuaternion(pose, record.pose.current);

    int index = 0;
    bool known = false;
    {
        const std::lock_guard<std::mutex> lock(stats.refInfoMutex);
        known = stats.findRefInfoEntry(model->name, index);
    }
    if (!known) {
        InternalStats::RefInfoEntry& entry = stats[model->name];
        entry.refInfo_2d.targetWidth = model->width;
        entry.refInfo_2d.targetHeight = model->height;
        entry.refInfo_2d.entryType = model->targetType;
        entry.refInfo_2d.points.clear();
        for (const TooN::Vector<3, float>& point : model->modelPoints) {
            entry.refInfo_2d.points.emplace_back(point[0], point[1], point[2]);
        }
    }
}

const Image<unsigned char>& PatchTracker::trackedLevel(const KeyFrame& frame, int level) const {
    if (model->colorInvariant) {
        const Image<unsigned char>& invariant = frame.getColorInvariantLevel(level).image;
        if (invariant.width > 0) {
            return invariant;
        }
    }
    return frame.getLevel(level).image;
}

void PatchTracker::createWarpPyramidAndMask(std::vector<Image<unsigned char>>& warp,
                                            std::vector<Image<unsigned char>>& mask,
                                            const CameraModel_<float>& camera) {
    const Image<unsigned char>& destination = trackedLevel(currentFrame, 1);
    const int frameWidth = std::max(destination.width, 0);
    const int frameHeight = std::max(destination.height, 0);
    warp.resize(kWarpLevels);
    mask.resize(kWarpLevels);
    Image<unsigned char>& rendered = warp[1];
    Image<unsigned char>& covered = mask[1];
    blankImage(rendered, frameWidth, frameHeight);
    blankImage(covered, frameWidth, frameHeight);

    const float circumference = static_cast<float>(model->baseCircumference);
    const bool hasSource = templatePyramid.levels.size() > 1 && templatePyramid.levels[1].width > 0 &&
                           templatePyramid.levels[1].height > 0;
    if (hasSource && frameWidth > 2 && frameHeight > 2 && circumference > 0.0f && std::isfinite(circumference)) {
        const Image<unsigned char>& source = templatePyramid.levels[1];
        const int width = source.width;
        const int height = source.height;
        const float n = static_cast<float>(std::max(width, height));
        const float hx = static_cast<float>(width) / (2.0f * n);
        const float hy = static_cast<float>(height) / (2.0f * n);
        const float radius = circumference / kCylinderTurn;
        const float turnPerUnit = kCylinderTurn / circumference;
        const auto labelPoint = [&](int column, float z) {
            const float s = static_cast<float>(static_cast<double>(column) / static_cast<double>(n)) - hx;
            const float angle = turnPerUnit * s + kQuarterTurn;
            return TooN::makeVector(radius * std::cos(angle), radius * std::sin(angle), z);
        };
        _facingColumns.assign(static_cast<std::size_t>(width), 0);
        for (int column = 0; column < width; ++column) {
            _facingColumns[static_cast<std::size_t>(column)] =
                trackingPointManager.checkVisibility(labelPoint(column, 2.0f * hy)) ? 1 : 0;
        }

        const CameraModel_<float>& levelCamera = _warpCamera.of(camera, frameWidth, frameHeight);
        _warpSum.resize(frameWidth, frameHeight, nullptr, 0, FrameColorSpace::Grey);
        _warpCount.resize(frameWidth, frameHeight, nullptr, 0, FrameColorSpace::Grey);
        TrackingPoint& probe = *_warpProbe;
        const auto add = [&](int x, int y, float value) {
            *_warpSum.ptr(x, y) += value;
            *_warpCount.ptr(x, y) += 1.0f;
            *covered.ptr(x, y) = 1;
        };
        for (int row = 0; row < height; ++row) {
            const float z = hy - (static_cast<float>(row) / n - hy);
            for (int column = 0; column < width; ++column) {
                if (_facingColumns[static_cast<std::size_t>(column)] == 0) {
                    continue;
                }
                probe.worldPos = labelPoint(column, z);
                // Fails behind the camera and outside the image, so what passes is not negative.
                if (!probe.projectPoint(pose, levelCamera)) {
                    continue;
                }
                const int px = static_cast<int>(probe.pixProjected[0]);
                const int py = static_cast<int>(probe.pixProjected[1]);
                if (px >= frameWidth - 1 || py >= frameHeight - 1) {
                    continue;
                }
                const float value = static_cast<float>(*source.ptr(column, row));
                add(px, py, value);
                // Neighbouring columns land a pixel or more apart: the 2 x 2 splat closes the gaps.
                if (column < width - 1 && _facingColumns[static_cast<std::size_t>(column) + 1] != 0) {
                    add(px, py + 1, value);
                    add(px + 1, py, value);
                    add(px + 1, py + 1, value);
                }
            }
        }
        for (int y = 1; y < frameHeight - 1; ++y) {
            for (int x = 1; x < frameWidth - 1; ++x) {
                const float count = *_warpCount.ptr(x, y);
                if (count > 0.0f) {
                    const float mean = *_warpSum.ptr(x, y) / count + 0.5f;
                    *rendered.ptr(x, y) = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, mean)));
                }
            }
        }
    }

    blankImage(warp[0], 2 * frameWidth, 2 * frameHeight);
    blankImage(mask[0], 2 * frameWidth, 2 * frameHeight);
    for (std::size_t k = 1; k + 1 < kWarpLevels; ++k) {
        Image<unsigned char>::scaleImage(warp[k], warp[k + 1], warp[k].width / 2, warp[k].height / 2);
        Image<unsigned char>::scaleImage(mask[k], mask[k + 1], mask[k].width / 2, mask[k].height / 2);
    }
}

void PatchTracker::extractCylinderPatchesFromPyramid(std::vector<TrackingPoint*>& points, int patchSize,
                                                     PatchBufferArray& buffers,
                                                     const std::vector<Image<unsigned char>>& warp,
                                                     const std::vector<Image<unsigned char>>& mask, int level,
                                                     bool skipFound) {
    const int side = std::max(patchSize, 0);
    const std::size_t area = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    const std::size_t levels = std::min({warp.size(), mask.size(), currentFrame->levels.size()});
    const float half = static_cast<float>(side) / 2.0f;
    std::size_t kept = 0;
    for (TrackingPoint* point : points) {
        if (kept >= buffers.size() || buffers[kept].size() < area) {
            // No buffer for its patch: the point stays, not found.
            point->found = false;
            point->pixFound = TooN::makeVector(-1.0f, -1.0f);
            points[kept++] = point;
            continue;
        }
        if (skipFound && point->found) {
            points[kept++] = point;
            continue;
        }
        const int l = level < 0 ? point->sceneLevel : level;
        if (l < 0 || static_cast<std::size_t>(l) >= levels || !finitePoint(point->pixProjected)) {
            continue;
        }
        const Image<unsigned char>& warpLevel = warp[static_cast<std::size_t>(l)];
        const Image<unsigned char>& maskLevel = mask[static_cast<std::size_t>(l)];
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(l).getScaleFactors();
        // Nearest, halves to even.
        const float x = std::nearbyint(point->pixProjected[0] / scale[0] - half);
        const float y = std::nearbyint(point->pixProjected[1] / scale[1] - half);
        if (!(x >= 0.0f && y >= 0.0f && x + static_cast<float>(side) < static_cast<float>(warpLevel.width) &&
              y + static_cast<float>(side) < static_cast<float>(warpLevel.height)) ||
            maskLevel.width != warpLevel.width || maskLevel.height != warpLevel.height) {
            continue;
        }
        const int m = static_cast<int>(x);
        const int u = static_cast<int>(y);
        unsigned char* patch = buffers[kept].data();
        if (!point->patchMask) {
            point->patchMask.reset(new unsigned char[area]);
        }
        int coveredPixels = 0;
        int lowest = 255;
        int highest = 0;
        for (int row = 0; row < side; ++row) {
            const unsigned char* warpRow = warpLevel.ptr(m, u + row);
            const unsigned char* maskRow = maskLevel.ptr(m, u + row);
            for (int column = 0; column < side; ++column) {
                const std::size_t element = static_cast<std::size_t>(row * side + column);
                patch[element] = warpRow[column];
                point->patchMask[element] = maskRow[column];
                coveredPixels += maskRow[column] != 0 ? 1 : 0;
                lowest = std::min<int>(lowest, warpRow[column]);
                highest = std::max<int>(highest, warpRow[column]);
            }
        }
        point->nearImageBorder = static_cast<std::size_t>(coveredPixels) < area;
        if (coveredPixels < kMinCoveredPixels || highest - lowest < kMinPatchContrast) {
            continue;
        }
        points[kept++] = point;
    }
    points.resize(kept);
}

int PatchTracker::offsetSampling(float targetSize, int limit) {
    const double z = static_cast<double>(targetSize) * 0.125;
    if (!(z > 320.0)) {
        return 0;
    }
    int a = 1;
    while (a < limit && z / (static_cast<double>(a) * (a + 1)) > 320.0) {
        ++a;
    }
    return a;
}

void PatchTracker::calculateTargetOffset() {
    offsetSamples.clear();
    if (templatePyramid.levels.size() <= static_cast<std::size_t>(kOffsetLevel)) {
        return;
    }
    const Image<unsigned char>& previous = trackedLevel(previousFrame, kOffsetLevel);
    const Image<unsigned char>& current = trackedLevel(currentFrame, kOffsetLevel);
    const int w = current.width;
    const int h = current.height;
    if (w <= 0 || h <= 0 || previous.width != w || previous.height != h || previous.data == nullptr ||
        current.data == nullptr) {
        return;
    }
    const Image<unsigned char>& templateLevel = templatePyramid.levels[static_cast<std::size_t>(kOffsetLevel)];
    const int templateWidth = templateLevel.width;
    const int templateHeight = templateLevel.height;
    const Image<unsigned char>* transparency = nullptr;
    if (secondTemplatePyramid.levels.size() > static_cast<std::size_t>(kOffsetLevel)) {
        const Image<unsigned char>& alpha = secondTemplatePyramid.levels[static_cast<std::size_t>(kOffsetLevel)];
        if (alpha.data != nullptr && alpha.width == templateWidth && alpha.height == templateHeight) {
            transparency = &alpha;
        }
    }

    const CameraModel_<float>& camera = currentFrame->cameraModel;
    const TooN::Vector<2, float>& scale = currentFrame.getLevel(kOffsetLevel).getScaleFactors();
    Matrix3 toLevel = TooN::Identity;
    toLevel(0, 0) = 1.0f / scale[0];
    toLevel(1, 1) = 1.0f / scale[1];
    const Matrix3 previousToTarget =
        invertMatrix(toLevel * targetToFrameHomography(camera, previousPose, templateWidth, templateHeight));
    const Matrix3 targetToCurrent = toLevel * targetToFrameHomography(camera, pose, templateWidth, templateHeight);

    const int a = offsetSampling(targetSizeInFrame, std::max(w, h));
    const int step = std::max(a, 1);
    // One sample: the previous frame's grey value at (x, y) where the prediction expects it in the
    // current frame.
    const auto sample = [&](int x, int y) {
        PlanarPoint inTarget;
        transformPoint(previousToTarget, TooN::makeVector(static_cast<float>(x), static_cast<float>(y)), inTarget);
        const float tx = inTarget[0];
        const float ty = inTarget[1];
        if (!(tx > 0.0f && tx < static_cast<float>(templateWidth - 1) && ty > 0.0f &&
              ty < static_cast<float>(templateHeight - 1))) {
            return;
        }
        if (transparency != nullptr && *transparency->ptr(static_cast<int>(tx), static_cast<int>(ty)) == 0) {
            return;
        }
        PlanarPoint inCurrent;
        transformPoint(targetToCurrent, inTarget, inCurrent);
        const float cx = inCurrent[0] + 0.5f;
        const float cy = inCurrent[1] + 0.5f;
        // Truncation takes (-1, 0) to 0.
        if (!(cx > -1.0f && cx < static_cast<float>(w) && cy > -1.0f && cy < static_cast<float>(h))) {
            return;
        }
        CorrelationSample record;
        record.intensity = *previous.ptr(x, y);
        record.x = static_cast<std::int32_t>(cx);
        record.y = static_cast<std::int32_t>(cy);
        offsetSamples.push_back(record);
    };
    for (int y = 0; y < h && offsetSamples.size() < kOffsetFirstPassSamples; y += step) {
        for (int x = 0; x < w && offsetSamples.size() < kOffsetFirstPassSamples; x += step) {
            sample(x, y);
        }
    }
    const std::size_t firstPass = offsetSamples.size();
    if (firstPass >= 1 && firstPass < kOffsetSecondPassBelow && a >= 2) {
        // Half a step on from where the first pass's samples landed.
        for (std::size_t i = 0; i < firstPass; ++i) {
            const int x = offsetSamples[i].x + step / 2;
            const int y = offsetSamples[i].y + step / 2;
            if (x < w && y < h) {
                sample(x, y);
            }
        }
    }
    if (offsetSamples.size() < kOffsetMinSamples) {
        return;
    }
    double score = 0.0;
    const TooN::Vector<2, float> offset = xcorr_cnp(offsetSamples, current.data, current.stride, w, h, &score,
                                                    kOffsetMinScore, kOffsetSearchSize);
    if (!finitePoint(offset) || std::sqrt(offset * offset) <= kOffsetMinShift) {
        return;
    }
    const TooN::Vector<2, float> shift = TooN::makeVector(offset[0] * scale[0], offset[1] * scale[1]);
    for (TrackingPoint* point : coarsePoints) {
        point->pixProjected += shift;
    }
}

void PatchTracker::gaussianPoseFilter(int count, double sigma, const std::vector<TooN::Vector<6, float>>& poses,
                                      TooN::Vector<6, float>& out) {
    out = TooN::Zeros;
    const int used = std::min(count, static_cast<int>(poses.size()));
    if (used <= 0) {
        return;
    }
    const auto weight = [sigma](int i) {
        const double x = static_cast<double>(i) / sigma;
        return static_cast<float>(std::exp(-(x * x) / 2.0) / std::sqrt(2.0 * 3.14159265358979323846 * sigma * sigma));
    };
    float sum = 0.0f;
    for (int i = 0; i < used; ++i) {
        sum += weight(i);
    }
    for (int i = 0; i < used; ++i) {
        const float w = weight(i) / sum;
        const TooN::Vector<6, float>& entry = poses[poses.size() - 1 - static_cast<std::size_t>(i)];
        for (int j = 0; j < 6; ++j) {
            out[j] = static_cast<float>(static_cast<double>(out[j]) + static_cast<double>(w) * entry[j]);
        }
    }
}

void PatchTracker::estimatePoseTemplateAndSmoothing(const KeyFrame& frame) {
    const bool wide = !fineTrackingGood || templateLost;
    TooN::SE3<float> aligned = wide ? pose : pointPose;
    TemplateOptimizer::Config settings;
    settings.estimatorType = EstimatorType::Tukey;
    settings.sigmaFactor = 1.0f;
    settings.maxIterations = 10;
    settings.minGlobalNcc = 0.7;
    settings.minCellNcc = 0.7;
    settings.useCameraIntrinsics = false;
    settings.initialRadius = wide ? 10000.0 : 100.0;
    settings.occlusionThreshold = wide ? 1.1f : 0.8f;
    settings.useColorInvariantLevel = model->colorInvariant;
    templateOptimizer.config = settings;
    const bool ok = templateOptimizer.optimize(frame, aligned, targetSizeInFrame, 1);
    applyTemplateAlignment(ok, aligned);
}

void PatchTracker::applyTemplateAlignment(bool ok, TooN::SE3<float> aligned) {
    // Disagreement: the angle between the aligned pose's vector and the point pose's.
    const Vector6 v = poseVector(aligned);
    const Vector6 r = poseVector(templateLost ? pointPose : pose);
    const float c = (v * r) / (std::sqrt(v * v) * std::sqrt(r * r));
    double d = kAgreementScale * static_cast<double>(std::acos(c));
    d = std::isnan(d) ? kMaxAgreementDistance : std::max(std::min(d, kMaxAgreementDistance), kMinAgreementDistance);
    if (d > kRejectedDistance || rotationDistance(v, poseVector(pose)) > kRotationJump) {
        templateLost = true;
        aligned = pose;
    }
    templateOccludedFraction = templateOptimizer.occludedFraction;

    if (!ok) {
        poseHistory.clear();
        alignmentDistanceHistory.clear();
        templateOptimizer.reset();
        pointPose = pose;
        templateLost = true;
        fineIterations = templateOptimizer.acceptedSteps;
        fineRmse = 0.0f;
        return;
    }
    if (d < kLockDistance && templateLost) {
        // The fourth close agreement in a row locks the alignment again.
        if (templateAgreementCount++ >= 3) {
            templateLost = false;
            templateOptimizer.reset();
        }
    } else {
        templateAgreementCount = std::max(templateAgreementCount - 1, 0);
    }
    if (!fineTrackingGood || templateLost) {
        alignmentDistanceHistory.clear();
        fineTrackingGood = true;
        pointPose = pose;
        poseHistory.clear();
        fineIterations = templateOptimizer.acceptedSteps;
        fineRmse = templateOptimizer.finalCost;
        return;
    }

    alignmentDistanceHistory.push_back(d);
    if (d > kHistoryBreakDistance) {
        alignmentDistanceHistory.clear();
    }
    if (alignmentDistanceHistory.size() >= kDistanceHistory) {
        double sum = 0.0;
        for (double value : alignmentDistanceHistory) {
            sum += value;
        }
        d = sum / static_cast<double>(alignmentDistanceHistory.size());
        alignmentDistanceHistory.erase(alignmentDistanceHistory.begin());
    }
    // The aligned pose is the newer entry and weighs more.
    _blendedPoses.clear();
    _blendedPoses.push_back(poseVector(pose));
    _blendedPoses.push_back(poseVector(aligned));
    Vector6 blended;
    gaussianPoseFilter(2, d, _blendedPoses, blended);
    pointPose = poseOfVector(blended);
    pose = pointPose;

    const Vector6 h = poseVector(pointPose);
    if (!poseHistory.empty() && rotationDistance(poseHistory.back(), h) > kRotationJump) {
        poseHistory.clear();
    }
    poseHistory.push_back(h);
    if (poseHistory.size() >= kPoseHistory) {
        const double s = std::max(std::min(1.0 / d, 1.0), 0.1);
        Vector6 smoothed;
        gaussianPoseFilter(kSmoothedPoses, s, poseHistory, smoothed);
        pointPose = poseOfVector(smoothed);
        pose = pointPose;
        poseHistory.erase(poseHistory.begin());
    }
    fineIterations = templateOptimizer.acceptedSteps;
    fineRmse = templateOptimizer.finalCost;
}

void PatchTracker::calculateSecondPose(std::vector<TrackingPoint*>& points, const PoseResult& fineResult,
                                       bool& motionUpdate) {
    _foundFlags.clear();
    for (TrackingPoint* point : points) {
        _foundFlags.push_back(point->found ? 1 : 0);
        point->found = true;
    }

    // The other solution of the planar pose: the rotation mirrored at the plane normal to t.
    const TooN::Matrix<3, 3, float>& R = finePose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = finePose.get_translation();
    const float L = t * t;
    TooN::Matrix<3, 3, float> A = TooN::Identity;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            A(i, j) -= 2.0f * std::trunc(t[i] * t[j]) / L;
        }
    }
    const TooN::Vector<3, float> c0 = A * R.T()[0];
    const TooN::Vector<3, float> c1 = A * R.T()[1];
    const TooN::Vector<3, float> c2 = c0 ^ c1;
    TooN::Matrix<3, 3, float> M;
    M.T()[0] = c0;
    M.T()[1] = c1;
    M.T()[2] = c2;
    M[0] /= std::sqrt(M[0] * M[0]);
    M[1] -= (M[1] * M[0]) * M[0];
    M[1] /= std::sqrt(M[1] * M[1]);
    M[2] -= (M[2] * M[0]) * M[0] + (M[2] * M[1]) * M[1];
    M[2] /= std::sqrt(M[2] * M[2]);
    const TooN::SO3<float> mirroredRotation(M);
    TooN::SE3<float> mirrored(mirroredRotation, t);

    secondPoseResult.inlierCount = 0;
    secondPoseResult.inlierRatio = 0.0;
    secondPoseResult.inlierError = PoseResult::kNoError;
    poseEstimator->estimatePose(currentFrame, points, mirrored, secondPoseResult);
    const bool acceptable = secondPoseResult.inlierCount >= configuration.FINE_MIN_INLIERS &&
                            secondPoseResult.inlierRatio > static_cast<double>(configuration.FINE_INLIER_RATIO);
    const float secondError = acceptable ? secondPoseResult.inlierError : std::numeric_limits<float>::max();

    const TooN::Vector<3, float> a = finePose.get_rotation().ln();
    const TooN::Vector<3, float> b = mirroredRotation.ln();
    const bool tilted = tiltAdmissible(a[0]) && tiltAdmissible(a[1]) && tiltAdmissible(b[0]) && tiltAdmissible(b[1]);
    if (tilted && fineResult.inlierError / secondError >= 2.0f * templateOccludedFraction + 1.1f) {
        if (secondPoseVotes++ > 0) {
            // The second winning frame in a row: the mirrored pose it is, and the points keep
            // what its estimate found.
            secondPoseVotes = 0;
            pose = mirrored;
            motionUpdate = false;
            motionModel.reset();
            templateLost = true;
            return;
        }
    } else {
        secondPoseVotes = 0;
    }
    pose = finePose;
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i]->found = _foundFlags[i] != 0;
    }
}

double PatchTracker::physicalScale() const {
    const int height = model->height;
    const int physicalHeight = model->physicalHeight;
    if (physicalHeight <= 0 || height <= 0) {
        return -1.0;
    }
    // A target unit spans the image's longer side.
    return physicalHeight * 0.001 * static_cast<double>(std::max(model->width, height)) / static_cast<double>(height);
}

void PatchTracker::updateScaleAndTargetPose(KeyFrame& frame, const TooN::SE3<float>& poseState) {
    const TooN::SE3<float>& E = frame.getExternalPose();
    const bool tracked = coarseTrackingGood && fineTrackingGood && externalPoseFrames == 0;
    const double physical = physicalScale();
    if (physical > 0.0) {
        scale = physical;
    } else if (tracked) {
        scaleEstimator.addPosition(E.inverse(), poseState);
        const double estimate = scaleEstimator.calcScale();
        if (scaleEstimator.checkObservability(1e-4, 1e-5, 1e-4)) {
            scale = estimate;
        }
    }
    if (!(scale > 0.0)) {
        return;
    }

    const TooN::Matrix<3, 3, float> ReT = E.get_rotation().get_matrix().T();
    const TooN::Vector<3, float> d =
        ReT * (static_cast<float>(scale) * poseState.get_translation() - E.get_translation());
    bool hasMedian = false;
    TooN::Vector<3, float> median = TooN::Zeros;
    if (tracked) {
        worldPositionHistory.push_back(d);
        if (worldPositionHistory.size() >= kWorldPositions) {
            _positionSelection = worldPositionHistory;
            const auto middle = _positionSelection.begin() + static_cast<std::ptrdiff_t>(_positionSelection.size() / 2);
            std::nth_element(_positionSelection.begin(), middle, _positionSelection.end(),
                             [](const TooN::Vector<3, float>& p, const TooN::Vector<3, float>& q) { return p * p < q * q; });
            median = *middle;
            hasMedian = true;
            worldPositionHistory.erase(worldPositionHistory.begin());
        }
    } else {
        worldPositionHistory.clear();
    }
    if (!(coarseTrackingGood && fineTrackingGood)) {
        return;
    }
    const TooN::Vector<3, float> drift = targetInWorld.get_translation() - median;
    if (!targetInWorldValid || (hasMedian && std::sqrt(drift * drift) >= kAnchorDrift)) {
        const TooN::SO3<float> rotation(ReT * poseState.get_rotation().get_matrix());
        if (targetInWorldValid) {
            targetInWorld = TooN::SE3<float>(rotation, median);
            worldPositionHistory.clear();
        } else {
            targetInWorld = TooN::SE3<float>(rotation, d);
        }
        targetInWorldValid = true;
    }
}

TooN::SE3<float> PatchTracker::poseFromExternalPose(const TooN::SE3<float>& externalPose) const {
    const TooN::Matrix<3, 3, float>& Re = externalPose.get_rotation().get_matrix();
    TooN::Matrix<3, 3, float> R = Re * targetInWorld.get_rotation().get_matrix();
    TooN::Vector<3, float> t =
        (Re * targetInWorld.get_translation() + externalPose.get_translation()) / static_cast<float>(scale);
    if (!trackingCylinder(model)) {
        // Back from the reporting frame: the exact inverse of its turn.
        const TooN::Matrix<3, 3, float> back =
            TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, kReportingTurnSine, 0.0f, -kReportingTurnSine, -1.0f);
        R = R * back;
        t -= TooN::makeVector(R(0, 2), R(1, 2), R(2, 2));
    }
    return TooN::SE3<float>(TooN::SO3<float>(R), t);
}

void PatchTracker::externalPoseFallback(KeyFrame& frame) {
    const int bridged = externalPoseFrames;
    const bool cylinder = trackingCylinder(model);
    if (bridged != 0 && !cylinder && !(coarseTrackingGood && fineTrackingGood)) {
        // A bridged planar target returns to visual tracking only when both passes succeed.
        coarseTrackingGood = false;
        fineTrackingGood = false;
    }
    if (coarseTrackingGood || fineTrackingGood) {
        externalPoseFrames = 0;
        return;
    }
    const bool anchored = frame.hasExternalPose() && targetInWorldValid && scale > 0.0;
    if (anchored && bridged <= 1 && (cylinder || templateLost)) {
        pose = poseFromExternalPose(frame.getExternalPose());
        pointPose = pose;
        coarseTrackingGood = true;
        fineTrackingGood = false;
        externalPoseFrames = bridged + 1;
        return;
    }
    externalPoseFrames = 0;
}

}  // namespace keldra
