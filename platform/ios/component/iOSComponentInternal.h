#pragma once

// Everything the iOS platform component owns: the Apple resources and every platform module,
// built in the order the modules need each other (each takes what the ones before it made) and
// released in the reverse order.

#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/camera/iOSCameraModuleInternal.h"
#include "platform/ios/component/iOSMetadataModule.h"
#include "platform/ios/component/iOSResourceModule.h"
#include "platform/ios/component/iOSRuntimeModule.h"
#include "platform/ios/component/iOSTrackingModule.h"
#include "platform/ios/iOSDeviceMotionModule.h"
#include "platform/ios/rendering/AppleRenderingModuleInternal.h"
#include "platform/ios/rendering/iOSRenderingModule.h"

#include <memory>

namespace ovrix::sdk {
class iOSComponent;
}

namespace ovrix::ios {

class iOSComponentInternal {
public:
    // `renderingSystem` is the one the app's configuration selected; not null.
    iOSComponentInternal(sdk::iOSComponent& component,
                         const std::shared_ptr<apple::RenderingSystemInternal>& renderingSystem);
    iOSComponentInternal(const iOSComponentInternal&) = delete;
    iOSComponentInternal& operator=(const iOSComponentInternal&) = delete;

    sdk::iOSComponent& getComponent() { return _component; }
    apple::AppleSystemResourceManager& getSystemResourceManager() { return _systemResourceManager; }
    iOSMetadataModule& getMetadataModule() { return _metadataModule; }
    iOSRuntimeModule& getRuntimeModule() { return _runtimeModule; }
    iOSCameraModuleInternal& getInternalCameraModule() { return _internalCameraModule; }
    iOSCameraModule& getCameraModule() { return _cameraModule; }
    iOSTrackingModule& getTrackingModule() { return _trackingModule; }
    apple::AppleRenderingModuleInternal& getInternalRenderingModule() { return _internalRenderingModule; }
    iOSRenderingModule& getRenderingModule() { return _renderingModule; }
    iOSResourceModule& getResourceModule() { return _resourceModule; }
    // The device-motion module keeps its sensor side inside.
    iOSDeviceMotionModuleInternal& getDeviceMotionModuleInternal() { return _deviceMotionModule.internal(); }
    iOSDeviceMotionModule& getDeviceMotionModule() { return _deviceMotionModule; }

    // A plug-in's camera frames take the built-in camera's road into the core and its renderer
    // draws them; its rendering module joins the selected system's.
    void pluginAdded(sdk::Plugin& plugin);
    // The renderer goes back to a fresh source of the built-in camera, and the plug-in's camera
    // handlers are emptied so that a plug-in the app keeps cannot reach this component.
    void pluginRemoved(sdk::Plugin& plugin);
    void pluginEnabled(sdk::Plugin& plugin) { addRenderingModuleForPlugin(plugin); }
    void pluginDisabled(sdk::Plugin& plugin) { removeRenderingModuleForPlugin(plugin); }
    // Into the selected system's input-plug-in ring, sharing the frame's data.
    void managedCameraFrameAvailable(sdk::ManagedCameraFrame& frame);

private:
    void addRenderingModuleForPlugin(sdk::Plugin& plugin);
    void removeRenderingModuleForPlugin(sdk::Plugin& plugin);
    apple::RenderingSystemInternal& renderingSystem() { return *_internalRenderingModule.getInternalRenderingSystem(); }

    sdk::iOSComponent& _component;
    apple::AppleSystemResourceManager _systemResourceManager;
    iOSMetadataModule _metadataModule;
    iOSRuntimeModule _runtimeModule;
    iOSCameraModuleInternal _internalCameraModule;
    iOSCameraModule _cameraModule;
    iOSTrackingModule _trackingModule;
    apple::AppleRenderingModuleInternal _internalRenderingModule;
    iOSRenderingModule _renderingModule;
    iOSResourceModule _resourceModule;
    iOSDeviceMotionModule _deviceMotionModule;
};

}  // namespace ovrix::ios
