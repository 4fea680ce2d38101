#pragma once

namespace ovrix::sdk {
class CameraParameters;
class RuntimeParameters;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {

// The platform component as the core-side bridges reach it: the values that its runtime and
// camera modules publish, which the bridges follow once connected (the camera bridge the
// surface, the runtime bridge the camera frame size). The platform component implements it;
// the bridges know no more of the platform layer.
class PlatformComponentInterface {
public:
    virtual ~PlatformComponentInterface() = default;

    // The runtime module's surface values; null while no runtime module is registered.
    virtual ovrix::sdk::RuntimeParameters* getRuntimeModuleParameters() = 0;
    // The camera module's camera values; null while no camera module is registered.
    virtual ovrix::sdk::CameraParameters* getCameraModuleParameters() = 0;
};

}  // namespace ovrix::universal_sdk
