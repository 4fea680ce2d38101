#pragma once

#include "common/core/Size.h"
#include "engine/service/UpdateCallback.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugins/SDKEdition.h"

namespace ovrix::universal_sdk {

// The engine side of a tracking module of the engine plug-in: what the plug-in hands on to its
// image, object and instant tracking modules besides the calls every plug-in module gets. Each
// module copies what it needs of the engine's state in PaviskIr_onUpdate (on the update
// thread, during the processing step); the other calls do nothing unless overridden.
//
// The plug-in calls a module's frames, pause, resume and update while holding its module lock,
// and a module may execute engine commands there; the states come under the engine's command
// lock, so PaviskIr_onUpdate never gets or sets the plug-in's modules (that takes the module
// lock).
class PaviskIrEngineModule : public keldra::UpdateCallback {
public:
    // Once, when the plug-in is added (image and object tracking modules).
    virtual void setSDKEdition(ovrix::sdk::SDKEdition /*edition*/) {}
    // Every device rotation, on the device-motion thread (instant tracking module).
    virtual void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& /*event*/) {}
    // Every new camera frame size, on the thread that sets it, under the camera values' lock
    // (image tracking module).
    virtual void cameraFrameSizeChanged(ovrix::sdk::Size<int> /*size*/) {}
};

}  // namespace ovrix::universal_sdk
