#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"

#include "sdk/tracking/targets/InstantTargetRestorationConfigurationInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

void InstantTrackerConfigurationInternal::enablePlaneDetection(
    std::function<void(ovrix::sdk::PlaneDetectionConfiguration&)> configure) {
    _planeDetectionEnabled = true;
    if (configure) {
        configure(_planeDetectionConfiguration);
    }
}

void InstantTrackerConfigurationInternal::preloadExistingInstantTarget(
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
    std::function<void(ovrix::sdk::InstantTargetRestorationConfiguration&)> configure) {
    // The tracker restores a preloaded target with its own restoration configuration: what the
    // app chooses here is not kept.
    if (configure) {
        InstantTargetRestorationConfigurationInternal discarded;
        configure(discarded);
    }
    _existingInstantTargetResource = std::move(resource);
}

}  // namespace ovrix::universal_sdk
