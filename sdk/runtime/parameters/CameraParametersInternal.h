#pragma once

#include "common/camera/CameraPosition.h"
#include "common/core/Size.h"
#include "sdk/runtime/support/ObservableParameter.h"

#include <functional>

namespace ovrix::universal_sdk {

// What the camera frames say about the camera, set by the camera bridge from each frame's
// metadata. Handlers run at once on the setting thread (the camera frame thread); a handler
// added while a value is present is called at once with it. No lock.
class CameraParametersInternal {
public:
    CameraParametersInternal();

    // Horizontal field of view of the camera frames, degrees; 0 until set.
    float getHorizontalFov() const { return _horizontalFov.getValue(); }
    void setHorizontalFov(float degrees) { _horizontalFov.setValue(degrees); }
    void addHorizontalFovChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeHorizontalFovChangedHandler(unsigned long id) { _horizontalFov.removeHandler(id); }

    // The field of view after the platform's correction for the drawing surface, degrees.
    float getCameraToSurfaceCorrectedFov() const { return _cameraToSurfaceCorrectedFov.getValue(); }
    void setCameraToSurfaceCorrectedFov(float degrees) { _cameraToSurfaceCorrectedFov.setValue(degrees); }
    void addCameraToSurfaceCorrectedFovChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeCameraToSurfaceCorrectedFovChangedHandler(unsigned long id) {
        _cameraToSurfaceCorrectedFov.removeHandler(id);
    }

    // Width and height of the camera frames in pixels.
    ovrix::sdk::Size<int> getCameraFrameSize() const { return _cameraFrameSize.getValue(); }
    void setCameraFrameSize(ovrix::sdk::Size<int> size) { _cameraFrameSize.setValue(size); }
    void addCameraFrameSizeChangedHandler(unsigned long id,
                                          std::function<void(const ovrix::sdk::Size<int>&)> handler);
    void removeCameraFrameSizeChangedHandler(unsigned long id) { _cameraFrameSize.removeHandler(id); }

    ovrix::sdk::CameraPosition getCameraPosition() const { return _cameraPosition.getValue(); }
    void setCameraPosition(ovrix::sdk::CameraPosition position) { _cameraPosition.setValue(position); }
    void addCameraPositionChangedHandler(unsigned long id, std::function<void(ovrix::sdk::CameraPosition)> handler);
    void removeCameraPositionChangedHandler(unsigned long id) { _cameraPosition.removeHandler(id); }

private:
    common_code::ObservableParameter<float> _horizontalFov;
    common_code::ObservableParameter<float> _cameraToSurfaceCorrectedFov;
    common_code::ObservableParameter<ovrix::sdk::Size<int>> _cameraFrameSize;
    common_code::ObservableParameter<ovrix::sdk::CameraPosition> _cameraPosition;
};

}  // namespace ovrix::universal_sdk
