/*
 * Builds an object target from its tracker, a frame's object target state record and that frame's
 * camera rendering parameters. The rendering and adjusted model-view matrices are not stored: both
 * come from the stored view and model matrices with the current parameters. So each
 * updateTrackingData or setCameraRenderingParameters call changes what later calls return.
 * updateTrackingData moves a newer frame's data into the kept target, while its identity and scale
 * stay.
 */
#include "sdk/tracking/targets/ObjectTargetInternal.h"

#include "sdk/tracking/targets/RenderingMatrices.h"

#include <cmath>

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

ObjectTargetInternal::ObjectTargetInternal(const ovrix::sdk::ObjectTracker& tracker, const ObjectTargetState& state,
                                           const ovrix::sdk::CameraRenderingParameters& parameters)
    : RecognizedTarget(state, state),
      ExtendableTarget(state),
      _targetScale(calculateTargetScale(state)),
      _uniqueId(static_cast<long>(state.uniqueId)),
      _tracker(&tracker),
      _cameraRenderingParameters(parameters) {}

// Recomputed on each call from the current pose and parameters; nothing is cached.
Matrix4 ObjectTargetInternal::getMatrix() const {
    return renderingMatrix(getAdjustedModelViewMatrix());
}

Matrix4 ObjectTargetInternal::getAdjustedModelViewMatrix() const {
    return adjustedModelViewMatrix(viewMatrix, modelMatrix, _cameraRenderingParameters);
}

// dynamic_cast yields null for a recognized target that is not an object target, so a mixed
// comparison returns false.
bool ObjectTargetInternal::operator==(const RecognizedTarget& other) const {
    const auto* object = dynamic_cast<const ObjectTargetInternal*>(&other);
    return object != nullptr && *this == *object;
}

// The tracker is compared by address, so the same name and id under two trackers are different
// targets.
bool ObjectTargetInternal::operator==(const ObjectTargetInternal& other) const {
    return name == other.name && _uniqueId == other._uniqueId && _tracker == other._tracker;
}

// The name decides the order; the unique id breaks ties only between equal names.
bool ObjectTargetInternal::operator<(const ObjectTargetInternal& other) const {
    const int order = name.compare(other.name);
    return order < 0 || (order == 0 && _uniqueId < other._uniqueId);
}

ObjectTargetInternal* ObjectTargetInternal::clone() const {
    return new ObjectTargetInternal(*this);
}

void ObjectTargetInternal::updateTrackingData(const ObjectTargetInternal& newer) {
    modelMatrix = newer.modelMatrix;
    viewMatrix = newer.viewMatrix;
    _cameraRenderingParameters = newer._cameraRenderingParameters;
    // The current quality has to be saved as the previous one before it is overwritten.
    previousExtendedTrackingQuality = extendedTrackingQuality;
    extendedTrackingQuality = newer.extendedTrackingQuality;
}

// For example, a box {1, 2, 0, 4, -1, 3} gives {3, 3, 3}; fabs keeps each extent positive,
// whichever of the paired values is larger.
ovrix::sdk::Scale3D<float> ObjectTargetInternal::calculateTargetScale(const ObjectTargetState& state) {
    const auto& box = state.boundingBox;
    return {std::fabs(box[3] - box[0]), std::fabs(box[4] - box[1]), std::fabs(box[5] - box[2])};
}

}  // namespace ovrix::universal_sdk
