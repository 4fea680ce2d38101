// Construction, set-up and reset, the load adaptation, the preparation of a frame and the run.
#include "engine/image_tracking/PatchTracker.h"

#include "common/timing/Timer.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/MEstimator.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace keldra {

namespace {

// The extended-tracking callback starts with this many frames after set-up.
constexpr int kCallbackFrames = 6;
// The load adaptation starts with this many frames after set-up.
constexpr int kLoadAdaptationFrames = 5;
// The model's target type of a cylinder label.
constexpr std::int32_t kCylinderTarget = 1;

// A result as a new one is, its inlier points kept as spares for the next estimate.
void restartPoseResult(PoseResult& result) {
    for (std::shared_ptr<TrackingPoint>& point : result.inliers) {
        result.spareInliers.push_back(std::move(point));
    }
    result.inliers.clear();
    result.inlierCount = 0;
    result.inlierRatio = 0.0;
    result.inlierError = PoseResult::kNoError;
    result.meanError = PoseResult::kNoError;
    result.outlierError = PoseResult::kNoError;
    result.finalCost = PoseResult::kNoError;
    result.pose = TooN::SE3<float>();
    result.threshold = 0.0f;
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
      scaleEstimator(200),
      _blankFrames{currentFrame, previousFrame},
      _blankModel(model) {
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
    // The tracker reads its estimates' counts and errors, never their inlier copies.
    for (PoseResult* result : {&initialResult, &coarseResult, &fineResult, &secondPoseResult}) {
        result->keepInliers = false;
    }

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
    // The estimates' lists are the found points of at most one buffer each: sized now, a frame
    // that finds more points than any before allocates nothing.
    poseEstimator->reservePoints(bufferCount);

    extendedTracking = static_cast<bool>(extendedTrackingCallback);
}

PatchTracker::~PatchTracker() = default;

void PatchTracker::retire() {
    currentFrame = _blankFrames[0];
    previousFrame = _blankFrames[1];
    model = _blankModel;
    trackingPointManager.model = _blankModel;
    coarsePoints.clear();
    finePoints.clear();
}

void PatchTracker::restart(TrackerType type, std::int64_t newDatasetId, const std::string& target, int trackerNumber,
                           std::int64_t newCallbackDatasetId, ExtendedTrackingCallback callback) {
    retire();
    // What TrackerBase and the constructor set.
    trackerType = type;
    datasetId = newDatasetId;
    extendedTracking = false;
    lowPower = false;
    active = false;
    justInitialized = false;
    lastRunMilliseconds = 0.0;
    lastFrameId = -1;
    trackerName.assign(target);
    trackerName += '_';
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, trackerNumber);
    trackerName.append(digits, written.ptr);

    pose = TooN::SE3<float>();
    pointPose = TooN::SE3<float>();
    coarsePose = TooN::SE3<float>();
    finePose = TooN::SE3<float>();
    previousPose = TooN::SE3<float>();
    frameRegion.clear();
    targetSizeInFrame = 0.0f;
    trackingPointManager.pose = TooN::SE3<float>();
    trackingPointManager.homography = TooN::Identity;
    trackingPointManager.inverseHomography = TooN::Identity;
    trackingPointManager.partiallyOutOfView = false;
    trackingPointManager.needsModelUpdate = true;
    for (PatchBufferArray& buffers : patchBuffers) {
        for (std::vector<unsigned char>& buffer : buffers) {
            std::fill(buffer.begin(), buffer.end(), 0);
        }
    }
    motionModel = MotionModel(false);
    justSetUp = false;
    resetPending = false;
    maskId = 0;
    regionObstructed = false;
    framesSinceSetup = 0;
    loadWeight = 1.0f;
    motionShift = 0.0f;
    depthScale = -1.0f;
    coarseTrackingGood = false;
    fineTrackingGood = false;
    fineRmse = 0.0f;
    fineIterations = 0;
    coarsePointCount = withinPatchBuffers(configuration.COARSEPOINTS);
    coarseRadius = configuration.COARSERADIUS;
    finePointCount = withinPatchBuffers(configuration.FINEPOINTS);
    fineRadius = configuration.FINERADIUS;
    targetState = TargetState();
    targetState.trackerNumber = trackerNumber;
    callbackDatasetId = newCallbackDatasetId;
    extendedTrackingCallback = std::move(callback);
    extendedTracking = static_cast<bool>(extendedTrackingCallback);
    colorInvariantTarget = false;
    templateOptimizer.reset();
    poseHistory.clear();
    alignmentDistanceHistory.clear();
    secondPoseVotes = 0;
    templateLost = false;
    templateAgreementCount = 0;
    targetInWorld = TooN::SE3<float>();
    targetInWorldValid = false;
    worldPositionHistory.clear();
    scaleEstimator.reset();
    scale = -1.0;
    externalPoseFrames = 0;
    templateOccludedFraction = 0.0f;
    poseAgreement = TemplateOptimizer::Agreement();
    offPoseFrames = 0;
    offsetSamples.clear();
    for (PoseResult* result : {&initialResult, &coarseResult, &fineResult, &secondPoseResult}) {
        restartPoseResult(*result);
    }
    poseJudgement = TemplateOptimizer::PoseJudgement();
}

int PatchTracker::withinPatchBuffers(int count) const {
    return std::min(count, std::max(configuration.MAX_NUM_PATCHES, 0));
}

void PatchTracker::initTracking(const CameraModel_<float>& /*camera*/, InitResult& result) {
    startTracking(result.targetModel, result.pose);
}

void PatchTracker::startTracking(Model2d& targetModel, const TooN::SE3<float>& startPose) {
    setupTracking(targetModel, startPose);
    templateOptimizer.initialize(model, pose, configuration.WHITE_AS_TRANSPARENT);
    coarseTrackingGood = true;
    fineTrackingGood = true;
}

void PatchTracker::setupTracking(Model2d& newModel, const TooN::SE3<float>& startPose) {
    justInitialized = true;
    justSetUp = true;
    framesSinceSetup = 0;
    secondPoseVotes = 0;
    offPoseFrames = 0;
    coarsePoints.clear();
    finePoints.clear();
    model = newModel;
    trackingPointManager.setupTracking(model);
    motionModel.reset();
    // The pyramids are the model's images halved: made again only for another model.
    if (_pyramidSource.lock() != model.getSharedData()) {
        templatePyramid.buildPyramid(model->targetImage, 0.5f, 4, false);
        secondTemplatePyramid = ImagePyramid();
        const Image<unsigned char>& alpha = model->alphaMask;
        if (static_cast<long long>(alpha.width) * alpha.height * alpha.channels != 0) {
            secondTemplatePyramid.buildPyramid(model->alphaMask, 0.5f, 4, false);
        }
        _pyramidSource = model.getSharedData();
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
    if (trackingCylinder()) {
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

const Image<unsigned char>& PatchTracker::trackedLevel(const KeyFrame& frame, int level) const {
    if (colorInvariantTarget) {
        const Image<unsigned char>& invariant = frame.getColorInvariantLevel(level).image;
        if (invariant.width > 0) {
            return invariant;
        }
    }
    return frame.getLevel(level).image;
}

bool PatchTracker::trackingCylinder() const { return model->targetType == kCylinderTarget; }

bool PatchTracker::finitePoint(const TooN::Vector<2, float>& point) {
    return std::isfinite(point[0]) && std::isfinite(point[1]);
}

}  // namespace keldra
