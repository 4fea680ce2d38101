#pragma once

#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/TrackingParameters.h"

namespace ovrix::universal_sdk::test {

// The parameters a plug-in is initialised with, the camera values linked so that a test can
// set the frame size; they outlive the plug-in, as the platform component's do.
struct EnginePluginParameters {
    EnginePluginParameters() { camera.setInternalCameraParameters(&cameraValues); }
    EnginePluginParameters(const EnginePluginParameters&) = delete;
    EnginePluginParameters& operator=(const EnginePluginParameters&) = delete;

    CameraParametersInternal cameraValues;
    ovrix::sdk::CameraParameters camera;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::TrackingParameters tracking;
    PluginParameterCollectionInternal collection{runtime, camera, tracking};
};

}  // namespace ovrix::universal_sdk::test
