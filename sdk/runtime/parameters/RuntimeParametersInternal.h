#pragma once

#include "common/core/Scale2D.h"
#include "common/core/Size.h"
#include "sdk/runtime/support/ObservableParameter.h"

#include <functional>

namespace ovrix::universal_sdk {

// The drawing surface and how the camera frame fits it. Surface size and angle are set by
// the runtime bridge; the camera frame size arrives through cameraFrameSizeChanged; the
// scaling is only ever computed. Handlers run at once on the setting thread: first the set
// value's own, then the scaling's. All three values are present from construction, so a new
// handler is called at once. No lock.
class RuntimeParametersInternal {
public:
    RuntimeParametersInternal();

    // Scale factors that fit a camera frame to a surface, for a camera-to-surface rotation in
    // degrees: one factor is 1, the other the ratio of the two aspects (at least 1).
    static ovrix::sdk::Scale2D<float> calculateCameraToSurfaceScaling(ovrix::sdk::Size<int> surfaceSize,
                                                                      ovrix::sdk::Size<int> cameraFrameSize,
                                                                      float angle);

    ovrix::sdk::Size<int> getSurfaceSize() const { return _surfaceSize.getValue(); }
    ovrix::sdk::Scale2D<float> getCameraToSurfaceScaling() const { return _cameraToSurfaceScaling.getValue(); }
    float getCameraToSurfaceAngle() const { return _cameraToSurfaceAngle.getValue(); }

    void setSurfaceSize(ovrix::sdk::Size<int> size);
    void setCameraToSurfaceAngle(float degrees);
    // Stores the camera frame size (no handlers of its own) and recomputes the scaling.
    void cameraFrameSizeChanged(ovrix::sdk::Size<int> size);

    void addSurfaceSizeChangedHandler(unsigned long id, std::function<void(ovrix::sdk::Size<int>)> handler);
    void addCameraToSurfaceScalingChangedHandler(unsigned long id,
                                                 std::function<void(ovrix::sdk::Scale2D<float>)> handler);
    void addCameraToSurfaceAngleChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeSurfaceSizeChangedHandler(unsigned long id) { _surfaceSize.removeHandler(id); }
    void removeCameraToSurfaceScalingChangedHandler(unsigned long id) { _cameraToSurfaceScaling.removeHandler(id); }
    void removeCameraToSurfaceAngleChangedHandler(unsigned long id) { _cameraToSurfaceAngle.removeHandler(id); }

private:
    // Sets the scaling (its handlers run, also for an unchanged result) once both sizes are
    // known.
    void updateScaling();

    common_code::ObservableParameter<ovrix::sdk::Size<int>> _surfaceSize;
    ovrix::sdk::Size<int> _cameraFrameSize;
    common_code::ObservableParameter<ovrix::sdk::Scale2D<float>> _cameraToSurfaceScaling;
    common_code::ObservableParameter<float> _cameraToSurfaceAngle;
};

}  // namespace ovrix::universal_sdk
