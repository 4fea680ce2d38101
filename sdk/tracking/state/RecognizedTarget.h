#pragma once

#include "sdk/tracking/state/TargetLocation.h"

#include <string>

namespace ovrix::universal_sdk {

class CommonProperties;
class TargetProperties;

// A named target a tracker reports (image and object targets): its pose, name and depth factor.
// Two targets are the same target when their names are equal; the derived targets narrow that.
class RecognizedTarget : public TargetLocation {
public:
    // No name, depth factor -1, identity matrices.
    RecognizedTarget() = default;
    RecognizedTarget(const CommonProperties& pose, const TargetProperties& properties);
    RecognizedTarget(const RecognizedTarget&) = default;
    RecognizedTarget& operator=(const RecognizedTarget&) = default;
    ~RecognizedTarget() override = default;

    void convertForDefaultRenderingFlow() override {}
    void convertFor2dRenderingFlow(CalibrationManagerInternal& /*calibrationManager*/) override {}
    void convertFor3dRenderingFlow(CalibrationManagerInternal& /*calibrationManager*/, EyePosition /*eye*/) override {}

    // Equal names, byte for byte, whatever the poses.
    virtual bool operator==(const RecognizedTarget& other) const;
    // Targets with a physical size work out their distance to the camera here.
    virtual void calculateDistanceToTarget() {}
    // A copy on the heap, owned by the caller; derived targets copy themselves whole.
    virtual RecognizedTarget* clone() const;

    std::string name;
    float depthFactor = -1.0f;
};

}  // namespace ovrix::universal_sdk
