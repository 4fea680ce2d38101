/*
 * Owns the generic component's modules as plain members, so they live and die with this object and
 * the raw pointers its getters hand out stay valid exactly as long.
 */
#pragma once

#include "sdk/runtime/platform/PlatformResourceModule.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "sdk/runtime/platform/UniversalMetadataModule.h"
#include "sdk/runtime/platform/UniversalRenderingModule.h"
#include "sdk/runtime/platform/UniversalRuntimeModule.h"
#include "sdk/runtime/platform/UniversalTrackingModule.h"

#include <string>

namespace ovrix::sdk {
class OvrixPlatformComponent;
}

namespace ovrix::universal_sdk {

// The generic component's modules, one of each kind, built in declaration order.
class UniversalComponentInternal {
public:
    // The metadata module gets OS version "0.0.0" and an "unknown" device manufacturer and
    // model.
    UniversalComponentInternal(ovrix::sdk::OvrixPlatformComponent& component, std::string temporaryDirectory,
                               std::string documentDirectory, const std::string& osName);
    // Not copyable: the getters hand out addresses of members and four modules hold the component
    // reference, so a copy would not be the object callers point at.
    UniversalComponentInternal(const UniversalComponentInternal&) = delete;
    UniversalComponentInternal& operator=(const UniversalComponentInternal&) = delete;

    ovrix::sdk::UniversalMetadataModule* getMetadataModule() { return &_metadataModule; }
    ovrix::sdk::UniversalRuntimeModule* getRuntimeModule() { return &_runtimeModule; }
    ovrix::sdk::UniversalCameraModule* getCameraModule() { return &_cameraModule; }
    ovrix::sdk::UniversalTrackingModule* getTrackingModule() { return &_trackingModule; }
    ovrix::sdk::UniversalDeviceMotionModule* getDeviceMotionModule() { return &_deviceMotionModule; }
    ovrix::sdk::UniversalRenderingModule* getRenderingModule() { return &_renderingModule; }
    // The resource and device-motion modules are also handed to the base as shared_ptrs whose
    // deleters do nothing, so ownership stays here.
    ovrix::sdk::PlatformResourceModule* getResourceModule() { return &_resourceModule; }

private:
    // Declaration order is construction order, which the constructor's initializer list follows;
    // destruction runs the other way round, resource module first.
    ovrix::sdk::UniversalMetadataModule _metadataModule;
    ovrix::sdk::UniversalRuntimeModule _runtimeModule;
    ovrix::sdk::UniversalCameraModule _cameraModule;
    ovrix::sdk::UniversalTrackingModule _trackingModule;
    ovrix::sdk::UniversalDeviceMotionModule _deviceMotionModule;
    ovrix::sdk::UniversalRenderingModule _renderingModule;
    ovrix::sdk::PlatformResourceModule _resourceModule;
};

}  // namespace ovrix::universal_sdk
