/*
 * Fills a named target's identity record from the engine target state and the dataset id the
 * caller passes.
 */
#include "sdk/tracking/state/TargetProperties.h"

#include "engine/image_tracking/TargetState.h"

namespace ovrix::universal_sdk {

TargetProperties::TargetProperties(std::int64_t datasetId, const keldra::TargetState& state) {
    set(datasetId, state);
}

void TargetProperties::set(std::int64_t id, const keldra::TargetState& state) {
    datasetId = id;
    name.assign(state.targetProperties.name);
    // The engine's depth scale becomes the depth factor.
    depthFactor = state.depthScale;
    extended = state.targetProperties.extended;
    extendedTrackingQuality = state.extendedTrackingQuality;
}

}  // namespace ovrix::universal_sdk
