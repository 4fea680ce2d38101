#pragma once

#include "common/core/Point.h"
#include "sdk/runtime/parameters/CameraParameters.h"

namespace ovrix::ios {

class iOSCameraParametersInternal;

// The camera values the iOS camera module hands the core and its users: the SDK's, and the iOS
// layer's own once the platform component has linked them to the internal module's.
class iOSCameraParameters : public sdk::CameraParameters {
public:
    void setInternaliOSCameraParameters(iOSCameraParametersInternal* internal) { _internal = internal; }
    // (0, 0) until linked.
    sdk::Point<int> getFocusPointOfInterest() const;

private:
    iOSCameraParametersInternal* _internal = nullptr;
};

}  // namespace ovrix::ios
