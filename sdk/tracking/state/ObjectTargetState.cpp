/*
 * Fills an object target record from an engine target state: pose and identity through the two
 * bases, then the id, tracked flag and extents.
 */
#include "sdk/tracking/state/ObjectTargetState.h"

#include "engine/image_tracking/TargetState.h"

namespace ovrix::universal_sdk {

ObjectTargetState::ObjectTargetState(std::int64_t datasetId, const keldra::TargetState& state) {
    set(datasetId, state);
}

void ObjectTargetState::set(std::int64_t datasetId, const keldra::TargetState& state) {
    CommonProperties::set(state);
    TargetProperties::set(datasetId, state);
    uniqueId = state.trackerNumber;
    tracked = state.isTracked;
    boundingBox = state.targetProperties.extents;
}

}  // namespace ovrix::universal_sdk
