#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/parameters/PluginParameterCollection.h"
#include "sdk/runtime/plugins/ARBridgePluginModule.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/DeviceMotionInputPluginModule.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/runtime/plugins/MetalRenderingPluginModule.h"
#include "sdk/runtime/plugins/ObjectTrackingPluginModule.h"
#include "sdk/runtime/plugins/OpenGLESRenderingPluginModule.h"
#include "sdk/runtime/plugins/SDKEdition.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::sdk {

class RecognizedTargetsBucket;

// Base of every plug-in: extends the SDK from outside with its own camera, tracking, AR bridge,
// device-motion input or drawing, each a module the plug-in owns (at most one of each kind).
// Every operation below does nothing, or answers true or 0, unless overridden, so a plug-in
// overrides only what it provides.
//
// How the SDK calls a plug-in (through the plug-in manager):
//  - initialize, then setSDKEdition: once, when it is added; nothing else comes first.
//  - resume(0): after it was added while the SDK runs, at SDK start, when it is found enabled
//    again. pause(): at SDK stop, when it is removed while the SDK runs, when it is found
//    disabled. destroy(): when it is removed, and when the SDK goes; nothing follows it.
//  - cameraFrameAvailable(first frame) then cameraFramesAvailable(all frames), for every
//    camera delivery while the SDK runs; the frames carry the producer's memory only during
//    the call, so a plug-in that reads pixels later calls addRequestor() on the frame it keeps.
//  - deviceRotationEventAvailable, deviceOrientationEventAvailable: for every motion event
//    while the SDK runs.
//  - prepareUpdate() once per update tick before the services run, update(bucket) once per
//    tick after them with the tick's tracking results (and once at SDK start).
// These calls come on the app's, the camera's, the device motion's and the update thread; a
// plug-in guards its own state. The enabled flag is read before every call, so switching it
// stops or restarts the calls at once; pause/resume for the change follow at the next tick.
class Plugin {
public:
    explicit Plugin(std::string identifier);
    // Destroys the modules, the rendering modules first and the image tracking module last.
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // `temporaryDirectory` is this SDK's directory for plug-in files. The collection is valid
    // only during the call; the parameters it refers to live as long as the platform component.
    virtual void initialize(const std::string& temporaryDirectory, PluginParameterCollection& parameters);
    virtual void setSDKEdition(SDKEdition edition);
    virtual void pause();
    virtual void resume(unsigned int argument);
    virtual void destroy();
    virtual void cameraFrameAvailable(ManagedCameraFrame& frame);
    virtual void cameraFramesAvailable(std::vector<ManagedCameraFrame>& frames);
    virtual void deviceRotationEventAvailable(const DeviceRotationEvent& event);
    virtual void deviceOrientationEventAvailable(const DeviceOrientationEvent& event);
    virtual void prepareUpdate();
    // The bucket's targets belong to the trackers and are valid until the next tick.
    virtual void update(const RecognizedTargetsBucket& bucket);
    // The key under which the plug-in manager registers the plug-in: unique, not empty.
    virtual const std::string& getIdentifier() const;
    virtual void setEnabled(bool enabled);
    virtual bool isEnabled() const;
    virtual int getPluginType() const;
    // Read by the tracker coordination when a tracker becomes active: whether trackers of
    // other plug-ins may stay active, and whether trackers of several of this plug-in's
    // tracking modules may be active at once.
    virtual bool canPerformTrackingOperationsAlongOtherPlugins();
    virtual bool canUpdateMultipleTrackingInterfacesSimultaneously();

    // The installed modules (null when a slot is empty), owned by the plug-in.
    ImageTrackingPluginModule* getImageTrackingPluginModule() const;
    InstantTrackingPluginModule* getInstantTrackingPluginModule() const;
    ObjectTrackingPluginModule* getObjectTrackingPluginModule() const;
    ARBridgePluginModule* getARBridgePluginModule() const;
    CameraFrameInputPluginModule* getCameraFrameInputPluginModule() const;
    // The device-motion input module.
    DeviceMotionInputPluginModule* getDeviceIMUInpputPluginModule() const;
    OpenGLESRenderingPluginModule* getOpenGLESRenderingPluginModule() const;
    MetalRenderingPluginModule* getMetalRenderingPluginModule() const;

    // Calls `function` for every installed module that is enabled, in the order image, object
    // and instant tracking, AR bridge, camera input, device motion, OpenGL ES and Metal
    // rendering, while holding the module lock: it must not get or set this plug-in's modules.
    void iterateEnabledPluginModules(const std::function<void(PluginModule&)>& function);

protected:
    // Each replaces (and destroys) the module of its kind; modules of other kinds stay. An
    // empty pointer empties the slot.
    void setImageTrackingPluginModule(std::unique_ptr<ImageTrackingPluginModule> module);
    void setObjectTrackingPluginModule(std::unique_ptr<ObjectTrackingPluginModule> module);
    void setInstantTrackingPluginModule(std::unique_ptr<InstantTrackingPluginModule> module);
    void setARBridgePluginModule(std::unique_ptr<ARBridgePluginModule> module);
    void setCameraFrameInputPluginModule(std::unique_ptr<CameraFrameInputPluginModule> module);
    void setDeviceMotionInputPluginModule(std::unique_ptr<DeviceMotionInputPluginModule> module);
    void setOpenGLESRenderingPluginModule(std::unique_ptr<OpenGLESRenderingPluginModule> module);
    void setMetalRenderingPluginModule(std::unique_ptr<MetalRenderingPluginModule> module);

private:
    template <typename Module>
    void install(std::unique_ptr<Module>& slot, std::unique_ptr<Module> module);
    template <typename Module>
    Module* get(const std::unique_ptr<Module>& slot) const;

    const std::string _identifier;
    std::atomic<bool> _enabled{true};
    mutable std::mutex _moduleMutex;
    // Guarded by _moduleMutex, declared in the reverse order of their destruction.
    std::unique_ptr<ImageTrackingPluginModule> _imageTrackingModule;
    std::unique_ptr<InstantTrackingPluginModule> _instantTrackingModule;
    std::unique_ptr<ObjectTrackingPluginModule> _objectTrackingModule;
    std::unique_ptr<ARBridgePluginModule> _arBridgeModule;
    std::unique_ptr<CameraFrameInputPluginModule> _cameraFrameInputModule;
    std::unique_ptr<DeviceMotionInputPluginModule> _deviceMotionInputModule;
    std::unique_ptr<OpenGLESRenderingPluginModule> _openGLESRenderingModule;
    std::unique_ptr<MetalRenderingPluginModule> _metalRenderingModule;
};

}  // namespace ovrix::sdk
