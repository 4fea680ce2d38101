/*
 * Builds a named target from a record's pose and identity parts, compares targets by name alone,
 * and clone gives the caller a heap copy.
 */
#include "sdk/tracking/state/RecognizedTarget.h"

#include "sdk/tracking/state/CommonProperties.h"
#include "sdk/tracking/state/TargetProperties.h"

namespace ovrix::universal_sdk {

RecognizedTarget::RecognizedTarget(const CommonProperties& pose, const TargetProperties& properties)
    : TargetLocation(pose.modelMatrix, pose.viewMatrix), name(properties.name), depthFactor(properties.depthFactor) {}

bool RecognizedTarget::operator==(const RecognizedTarget& other) const {
    // Poses and depth factors take no part in the comparison.
    return name == other.name;
}

RecognizedTarget* RecognizedTarget::clone() const {
    return new RecognizedTarget(*this);
}

}  // namespace ovrix::universal_sdk
