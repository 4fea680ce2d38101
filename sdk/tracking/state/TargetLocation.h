#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/sdk_object/EyePosition.h"

namespace ovrix::universal_sdk {

class CalibrationManagerInternal;

// The pose of anything a tracker reports (targets, poses, planes): model and view matrix, both
// the identity by default, with the hooks through which a rendering flow adapts them to its
// display.
class TargetLocation {
public:
    TargetLocation() = default;
    TargetLocation(const ovrix::sdk::Matrix4& model, const ovrix::sdk::Matrix4& view)
        : modelMatrix(model), viewMatrix(view) {}
    virtual ~TargetLocation() = default;

    virtual void convertForDefaultRenderingFlow() = 0;
    virtual void convertFor2dRenderingFlow(CalibrationManagerInternal& calibrationManager) = 0;
    virtual void convertFor3dRenderingFlow(CalibrationManagerInternal& calibrationManager, EyePosition eye) = 0;

    ovrix::sdk::Matrix4 modelMatrix;
    ovrix::sdk::Matrix4 viewMatrix;

protected:
    TargetLocation(const TargetLocation&) = default;
    TargetLocation& operator=(const TargetLocation&) = default;
};

}  // namespace ovrix::universal_sdk
