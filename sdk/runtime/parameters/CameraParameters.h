#pragma once

#include "common/camera/CameraPosition.h"
#include "common/core/Size.h"

#include <functional>

namespace ovrix::universal_sdk {
class CameraParametersInternal;
}

namespace ovrix::sdk {

// The camera values as plug-ins, renderers and the platform layer read them: forwards to the
// camera bridge's parameters once the SDK object has linked it. Handlers run at once on the
// thread that sets a value; a second handler under one id replaces the first. Until linked,
// getters answer zero values and handler calls do nothing.
class CameraParameters {
public:
    void setInternalCameraParameters(universal_sdk::CameraParametersInternal* internal) { _internal = internal; }

    // Degrees.
    float getHorizontalFieldOfView() const;
    void addHorizontalFieldOfViewChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeHorizontalFieldOfViewChangedHandler(unsigned long id);

    // Degrees.
    float getCameraToSurfaceCorrectedFieldOfView() const;
    void addCameraToSurfaceCorrectedFieldOfViewChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeCameraToSurfaceCorrectedFieldOfViewChangedHandler(unsigned long id);

    Size<int> getCameraFrameSize() const;
    void addCameraFrameSizeChangedHandler(unsigned long id, std::function<void(const Size<int>&)> handler);
    void removeCameraFrameSizeChangedHandler(unsigned long id);

    CameraPosition getCameraPosition() const;
    void addCameraPositionChangedHandler(unsigned long id, std::function<void(CameraPosition)> handler);
    void removeCameraPositionChangedHandler(unsigned long id);

private:
    universal_sdk::CameraParametersInternal* _internal = nullptr;
};

}  // namespace ovrix::sdk
