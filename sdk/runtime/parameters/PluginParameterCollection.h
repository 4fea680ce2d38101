#pragma once

#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/TrackingParameters.h"

namespace ovrix::sdk {

// The runtime, camera and tracking parameters handed to a plug-in at initialisation. The
// collection is valid only during that call; the parameters it refers to live as long as the
// platform component.
class PluginParameterCollection {
public:
    virtual ~PluginParameterCollection() = default;

    virtual const RuntimeParameters& getRuntimeParameters() const = 0;
    virtual RuntimeParameters& getRuntimeParameters() = 0;
    virtual const CameraParameters& getCameraParameters() const = 0;
    virtual CameraParameters& getCameraParameters() = 0;
    virtual const TrackingParameters& getTrackingParameters() const = 0;
    virtual TrackingParameters& getTrackingParameters() = 0;
};

}  // namespace ovrix::sdk
