#include "sdk/tracking/state/ExtendableTarget.h"

#include "sdk/tracking/state/TargetProperties.h"

namespace ovrix::universal_sdk {

ExtendableTarget::ExtendableTarget(const TargetProperties& properties)
    : extended(properties.extended), extendedTrackingQuality(properties.extendedTrackingQuality) {}

}  // namespace ovrix::universal_sdk
