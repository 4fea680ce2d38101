/*
 * Implements the SDK image target over a frame's image target record. Every pose it hands out is
 * the model-view matrix adjusted by the camera rendering parameters, and the distance, rotation
 * and translation to another target compare two such poses. Equality, the name-then-number order
 * and updateTrackingData are what KnownTargetCoordinator asks of a target. Identity, sizes and
 * handlers persist with the target while each frame refreshes its pose and tracking data.
 */
#include "sdk/tracking/targets/ImageTargetInternal.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/tracking/targets/RenderingMatrices.h"
#include "sdk/tracking/targets/Truncation.h"

#include <algorithm>
#include <cmath>

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;
using ovrix::sdk::Vector3;

namespace {

bool hasArea(ovrix::sdk::Size<int> size) {
    return size.width > 0 && size.height > 0;
}

// Width and height relative to the longer side; a size without area scales as a square.
ovrix::sdk::Scale2D<float> scaleOf(ovrix::sdk::Size<int> size) {
    // Example: 200 by 100 gives aspect 2 and scale (1, 0.5); 100 by 200 gives (0.5, 1).
    if (!hasArea(size)) {
        return {1.0f, 1.0f};
    }
    const float aspect = static_cast<float>(size.width) / static_cast<float>(size.height);
    return {std::min(1.0f, aspect), aspect < 1.0f ? 1.0f : 1.0f / aspect};
}

Vector3 translationOf(const Matrix4& matrix) {
    // The translation part: entries (0,3), (1,3) and (2,3).
    return Vector3(matrix(0, 3), matrix(1, 3), matrix(2, 3));
}

}  // namespace

// The state serves as both the pose part and the identity part of the base; the scale is worked
// out once from the target size.
ImageTargetInternal::ImageTargetInternal(const ovrix::sdk::ImageTracker& tracker, const ImageTargetState& state,
                                         const ovrix::sdk::CameraRenderingParameters& parameters)
    : RecognizedTarget(state, state),
      ExtendableTarget(state),
      _tracker(&tracker),
      _datasetId(state.datasetId),
      _uniqueId(state.uniqueId),
      _targetSize(state.targetSize),
      _physicalTargetHeight(state.physicalTargetHeight),
      _targetScale(scaleOf(state.targetSize)),
      _targetAreaInCameraFrame(state.targetAreaInCameraFrame),
      _imageTargetType(state.imageTargetType),
      _circumferenceBase(state.circumferenceBase),
      _circumferenceTop(state.circumferenceTop),
      _cameraRenderingParameters(parameters) {}

int ImageTargetInternal::getDistanceTo(const ovrix::sdk::ImageTarget& other) const {
    // A target measured against itself, or either target with a negative physical height, gives
    // -1; a height of 0 passes and gives 0.
    if (&other == static_cast<const ovrix::sdk::ImageTarget*>(this) || getPhysicalTargetHeight() < 0 ||
        other.getPhysicalTargetHeight() < 0) {
        return -1;
    }
    const Vector3 between =
        translationOf(getAdjustedModelViewMatrix()) - translationOf(other.getAdjustedModelViewMatrix());
    // Pose units are scaled by the physical height and converted with truncatedToInt: translations
    // 0.5 apart with height 120 give 60.
    return truncatedToInt(static_cast<double>(between.getMagnitude()) * getPhysicalTargetHeight());
}

void ImageTargetInternal::setDistanceToTargetChangedHandler(DistanceChangedHandler handler) {
    _distanceToTargetChangedHandler = std::move(handler);
}

Vector3 ImageTargetInternal::getRotationTo(const ovrix::sdk::ImageTarget& other, bool rotated) const {
    if (&other == static_cast<const ovrix::sdk::ImageTarget*>(this)) {
        return Vector3(0.0f, 0.0f, 0.0f);
    }
    Matrix4 mine = getAdjustedModelViewMatrix();
    Matrix4 theirs = other.getAdjustedModelViewMatrix();
    // Both poses are multiplied by rotationXMinus90 first, so the angles are compared in that
    // turned frame.
    if (rotated) {
        mine = mine * rotationXMinus90();
        theirs = theirs * rotationXMinus90();
    }
    // The result is the per-axis difference of the two poses' angles in degrees; the angles are
    // not wrapped here.
    return rotationAnglesInDegrees(mine) - rotationAnglesInDegrees(theirs);
}

void ImageTargetInternal::setRotationToTargetChangedHandler(VectorChangedHandler handler) {
    _rotationToTargetChangedHandler = std::move(handler);
}

Vector3 ImageTargetInternal::getTranslationTo(const ovrix::sdk::ImageTarget& other, bool rotated) const {
    if (&other == static_cast<const ovrix::sdk::ImageTarget*>(this)) {
        return Vector3(0.0f, 0.0f, 0.0f);
    }
    // Only the translation of the transform between the two targets is kept.
    return translationOf(getTransformationBetweenTargets(*this, other, rotated));
}

void ImageTargetInternal::setTranslationToTargetChangedHandler(VectorChangedHandler handler) {
    _translationToTargetChangedHandler = std::move(handler);
}

ovrix::sdk::Rectangle<int> ImageTargetInternal::getTargetAreaInScreenSpace(ovrix::sdk::Size<int> cameraFrameSize,
                                                                           ovrix::sdk::Size<int> surfaceSize,
                                                                           const Matrix4& /*matrix*/,
                                                                           float cameraToSurfaceAngle) const {
    const ovrix::sdk::Rectangle<int>& area = _targetAreaInCameraFrame;
    // Converts the top-left and bottom-right corners of the camera-frame area to surface
    // coordinates; width and height are the corner differences.
    const ovrix::sdk::Point<int> topLeft = PlatformRuntimeInterface::convertPoint(
        {area.x, area.y}, cameraFrameSize, surfaceSize, cameraToSurfaceAngle, false);
    const ovrix::sdk::Point<int> bottomRight = PlatformRuntimeInterface::convertPoint(
        {area.x + area.width, area.y + area.height}, cameraFrameSize, surfaceSize, cameraToSurfaceAngle, false);
    return {topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
}

Matrix4 ImageTargetInternal::getMatrix() const {
    return renderingMatrix(getAdjustedModelViewMatrix());
}

Matrix4 ImageTargetInternal::getAdjustedModelViewMatrix() const {
    return adjustedModelViewMatrix(viewMatrix, modelMatrix, _cameraRenderingParameters);
}

bool ImageTargetInternal::operator==(const RecognizedTarget& other) const {
    // Compared with a target of another kind, the result is false.
    const auto* image = dynamic_cast<const ImageTargetInternal*>(&other);
    return image != nullptr && *this == *image;
}

bool ImageTargetInternal::operator==(const ImageTargetInternal& other) const {
    // Name, tracker, dataset and unique id must all match; the pose doesn't count, so a moving
    // target stays the same target.
    return name == other.name && _tracker == other._tracker && _datasetId == other._datasetId &&
           _uniqueId == other._uniqueId;
}

bool ImageTargetInternal::operator<(const ImageTargetInternal& other) const {
    // Name first, then unique id; tracker and dataset are not part of the order, so two targets
    // can be equivalent in order yet unequal.
    const int order = name.compare(other.name);
    return order < 0 || (order == 0 && _uniqueId < other._uniqueId);
}

void ImageTargetInternal::calculateDistanceToTarget() {
    // Without a positive physical height, the previous distance stays as it was.
    if (getPhysicalTargetHeight() <= 0) {
        return;
    }
    const float distance = translationOf(getAdjustedModelViewMatrix()).getMagnitude();
    // Example: a camera distance of 2 pose units with height 150 gives 300 millimetres.
    _distanceToTarget = ovrix::sdk::Unit<int>::Millimeter(
        truncatedToInt(static_cast<double>(distance) * getPhysicalTargetHeight()));
}

ImageTargetInternal* ImageTargetInternal::clone() const {
    return new ImageTargetInternal(*this);
}

// Refreshes only what a new frame changes; the name, ids, sizes and handlers stay with this
// target.
void ImageTargetInternal::updateTrackingData(const ImageTargetInternal& newer) {
    modelMatrix = newer.modelMatrix;
    viewMatrix = newer.viewMatrix;
    _cameraRenderingParameters = newer._cameraRenderingParameters;
    // Saved before the overwrite below, so the old quality survives one frame.
    previousExtendedTrackingQuality = extendedTrackingQuality;
    extendedTrackingQuality = newer.extendedTrackingQuality;
    _distanceToTarget = newer._distanceToTarget;
    _targetAreaInCameraFrame = newer._targetAreaInCameraFrame;
}

void ImageTargetInternal::distanceToTargetChanged(int distance, ovrix::sdk::ImageTarget& target,
                                                  ovrix::sdk::ImageTarget& other) const {
    // Calls a copy, so a handler replaced while it runs stays alive; with no handler set, nothing
    // happens.
    if (const DistanceChangedHandler handler = _distanceToTargetChangedHandler) {
        handler(distance, target, other);
    }
}

void ImageTargetInternal::rotationToTargetChanged(std::array<float, 3> rotation, ovrix::sdk::ImageTarget& target,
                                                  ovrix::sdk::ImageTarget& other) const {
    if (const VectorChangedHandler handler = _rotationToTargetChangedHandler) {
        handler(rotation, target, other);
    }
}

void ImageTargetInternal::translationToTargetChanged(std::array<float, 3> translation,
                                                     ovrix::sdk::ImageTarget& target,
                                                     ovrix::sdk::ImageTarget& other) const {
    if (const VectorChangedHandler handler = _translationToTargetChangedHandler) {
        handler(translation, target, other);
    }
}

// The longer side in physical units: a landscape size scales the height by its aspect (300 by 150
// with height 100 gives 200); portrait, square or no area gives the height.
float ImageTargetInternal::physicalSize(ovrix::sdk::Size<int> size, int physicalHeight) {
    const float height = static_cast<float>(physicalHeight);
    if (!hasArea(size)) {
        return height;
    }
    const float aspect = static_cast<float>(size.width) / static_cast<float>(size.height);
    return aspect > 1.0f ? aspect * height : height;
}

}  // namespace ovrix::universal_sdk
