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
#include "engine/imaging/FrameProcessor.h"
#include "engine/optimization/MatrixAdapter.h"
#include "engine/optimization/Rotation.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

bool trackingCylinder(const Model2d& model) { return model->targetType == kCylinderTarget; }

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

// Column-major 4 x 4 of a rotation (row-major) and a translation.
void storeColumnMajor(const TooN::Matrix<3, 3, float>& R, const TooN::Vector<3, float>& t,
                      std::array<float, 16>& out) {
    out.fill(0.0f);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            out[static_cast<std::size_t>(4 * c + r)] = R(r, c);
        }
    }
    out[12] = t[0];
    out[13] = t[1];
    out[14] = t[2];
    out[15] = 1.0f;
}

// Translation x, y, z, then the rotation's quaternion (w, x, y, z).
std::vector<double> statisticsPose(const TooN::SE3<float>& pose) {
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    float rowMajor[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rowMajor[3 * r + c] = R(r, c);
        }
    }
    float q[4];
    RotationMatrixToQuaternion(MatrixAdapter<const float, 3, 1>(rowMajor), q);
    const TooN::Vector<3, float>& t = pose.get_translation();
    return {t[0], t[1], t[2], q[0], q[1], q[2], q[3]};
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
    poseHistory.reserve(6);
    alignmentDistanceHistory.reserve(5);
    worldPositionHistory.reserve(11);

    const std::size_t bufferCount = static_cast<std::size_t>(std::max(configuration.MAX_NUM_PATCHES, 0));
    const int side = std::max(configuration.PATCH_SIZE_COARSE, 0);
    const std::size_t bufferSize = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    patchBuffers.assign(2, PatchBufferArray(bufferCount, std::vector<unsigned char>(bufferSize, 0)));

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
    motionModel.apply(predicted, frame->timestamp, frame->timestampTimescale);
    pose = predicted;

    const Image<unsigned char>& level0 = frame.getLevel(0).image;
    const CameraModel_<float>& camera = _frameCamera.of(frame->cameraModel, level0.width, level0.height);
    const Matrix3 homography = targetToFrameHomography(camera, pose, model->width, model->height);
    trackingPointManager.startNewFrame(pose, homography, frame);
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

bool PatchTracker::trackPoints(KeyFrame& /*frame*/, TooN::SE3<float>& outputPose) {
    if (framesSinceSetup++ >= kJustSetUpFrames) {
        justSetUp = false;
    }
    outputPose = pointPose;
    justInitialized = false;
    motionModel.update(pose);
    frameRegion.clear();
    return coarseTrackingGood || fineTrackingGood;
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
    record.finePose = statisticsPose(finePose);
    record.coarsePose = statisticsPose(coarsePose);
    record.pose.current = statisticsPose(pose);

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

}  // namespace keldra
