/*
 * Builds a plane of the instant tracker's map from a plane state record, casting the record's type
 * to PlaneType. It then refreshes a kept plane from a newer one built for the same id.
 */
#include "sdk/tracking/targets/PlaneInternal.h"

namespace ovrix::universal_sdk {

PlaneInternal::PlaneInternal(const PlaneState& state, const ovrix::sdk::CameraRenderingParameters& parameters)
    : ReportedLocation(state, parameters),
      uniqueId(state.id),
      planeType(static_cast<ovrix::sdk::PlaneType>(state.planeType)),
      confidence(state.confidence),
      extentX(state.extentX),
      extentY(state.extentY),
      convexHull(state.convexHull) {}

PlaneInternal* PlaneInternal::clone() const {
    return new PlaneInternal(*this);
}

void PlaneInternal::updateTrackingData(const PlaneInternal& newer) {
    modelMatrix = newer.modelMatrix;
    viewMatrix = newer.viewMatrix;
    cameraRenderingParameters = newer.cameraRenderingParameters;
    planeType = newer.planeType;
    confidence = newer.confidence;
    // When a plane is updated from itself, the extents and hull are left as they are; the fields
    // above just take their own values.
    if (&newer != this) {
        extentX = newer.extentX;
        extentY = newer.extentY;
        convexHull = newer.convexHull;
    }
}

}  // namespace ovrix::universal_sdk
