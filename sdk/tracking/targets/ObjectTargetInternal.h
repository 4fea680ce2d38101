#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/Scale3D.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/state/ExtendableTarget.h"
#include "sdk/tracking/state/ObjectTargetState.h"
#include "sdk/tracking/state/RecognizedTarget.h"

namespace ovrix::universal_sdk {

// One object target of a frame as an object tracker hands it to the app: built from the frame's
// object target state record, with the camera rendering parameters of that frame. Two object
// targets are the same target when their names, unique ids and trackers are equal; they are
// ordered by name, then unique id.
//
// Lives on the update thread, in the tracker's known-target lists.
class ObjectTargetInternal : public ovrix::sdk::ObjectTarget, public RecognizedTarget, public ExtendableTarget {
public:
    ObjectTargetInternal(const ovrix::sdk::ObjectTracker& tracker, const ObjectTargetState& state,
                         const ovrix::sdk::CameraRenderingParameters& parameters);
    ObjectTargetInternal(const ObjectTargetInternal&) = default;
    ObjectTargetInternal& operator=(const ObjectTargetInternal&) = default;
    ~ObjectTargetInternal() override = default;

    const std::string& getName() const override { return name; }
    long getUniqueId() const override { return _uniqueId; }
    const ovrix::sdk::ObjectTracker& getTracker() const override { return *_tracker; }
    float getDepthFactor() const override { return depthFactor; }
    ovrix::sdk::Scale3D<float> getTargetScale() const override { return _targetScale; }
    ovrix::sdk::Matrix4 getMatrix() const override;
    const ovrix::sdk::Matrix4& getModelMatrix() const override { return modelMatrix; }
    const ovrix::sdk::Matrix4& getViewMatrix() const override { return viewMatrix; }
    ovrix::sdk::CameraRenderingParameters getCameraRenderingParameters() const override {
        return _cameraRenderingParameters;
    }
    ovrix::sdk::Matrix4 getAdjustedModelViewMatrix() const override;

    // False for a recognized target of another kind.
    bool operator==(const RecognizedTarget& other) const override;
    bool operator==(const ObjectTargetInternal& other) const;
    bool operator<(const ObjectTargetInternal& other) const;
    // An object has no physical size to measure its distance with: nothing to do.
    void calculateDistanceToTarget() override {}
    ObjectTargetInternal* clone() const override;

    void setCameraRenderingParameters(const ovrix::sdk::CameraRenderingParameters& parameters) {
        _cameraRenderingParameters = parameters;
    }

    // Takes the newer target's pose, camera rendering parameters and quality (the current
    // quality becomes the previous one); the identity, scale and extended flag stay.
    void updateTrackingData(const ObjectTargetInternal& newer);

    // The absolute extent of the state's bounding box along each axis.
    static ovrix::sdk::Scale3D<float> calculateTargetScale(const ObjectTargetState& state);

private:
    ovrix::sdk::Scale3D<float> _targetScale;
    long _uniqueId;
    const ovrix::sdk::ObjectTracker* _tracker;
    ovrix::sdk::CameraRenderingParameters _cameraRenderingParameters;
};

}  // namespace ovrix::universal_sdk
