#pragma once

#include "sdk/runtime/interfaces/PlatformComponentInterface.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

namespace ovrix::universal_sdk::test {

// The platform component as the bridges see it, over runtime and camera values the test owns
// (linked or not to internal parameters, as the test needs).
class ComponentParameters : public PlatformComponentInterface {
public:
    ovrix::sdk::RuntimeParameters* getRuntimeModuleParameters() override { return &runtime; }
    ovrix::sdk::CameraParameters* getCameraModuleParameters() override { return &camera; }

    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::CameraParameters camera;
};

}  // namespace ovrix::universal_sdk::test
