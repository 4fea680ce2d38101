#pragma once

#include "common/core/Scale2D.h"
#include "common/core/Size.h"

#include <functional>

namespace ovrix::universal_sdk {
class RuntimeParametersInternal;
}

namespace ovrix::sdk {

// The surface values as plug-ins, renderers and the platform layer read them: forwards to
// the runtime bridge's parameters once the SDK object has linked it. Every value is present,
// so a new handler is called at once. Until linked, getters answer zero values and handler
// calls do nothing.
class RuntimeParameters {
public:
    void setInternalRuntimeParameters(universal_sdk::RuntimeParametersInternal* internal) { _internal = internal; }

    Size<int> getSurfaceSize() const;
    void addSurfaceSizeChangedHandler(unsigned long id, std::function<void(Size<int>)> handler);
    void removeSurfaceSizeChangedHandler(unsigned long id);

    Scale2D<float> getCameraToSurfaceScaling();
    void addCameraToSurfaceScalingChangedHandler(unsigned long id, std::function<void(Scale2D<float>)> handler);
    void removeCameraToSurfaceScalingChangedHandler(unsigned long id);

    // Degrees.
    float getCameraToSurfaceAngle() const;
    void addCameraToSurfaceAngleChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeCameraToSurfaceAngleChangedHandler(unsigned long id);

private:
    universal_sdk::RuntimeParametersInternal* _internal = nullptr;
};

}  // namespace ovrix::sdk
