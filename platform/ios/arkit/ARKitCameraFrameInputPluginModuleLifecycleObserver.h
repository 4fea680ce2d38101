#pragma once

namespace ovrix::ios {

// What the ARKit camera-frame input tells its plug-in: the core has handed the camera over, and
// the core wants camera frame updates paused or resumed (the plug-in pauses or runs its session).
class ARKitCameraFrameInputPluginModuleLifecycleObserver {
public:
    virtual ~ARKitCameraFrameInputPluginModuleLifecycleObserver() = default;

    virtual void platformCameraResourceAvailable() = 0;
    virtual void pauseCameraFrameUpdates() = 0;
    virtual void resumeCameraFrameUpdates() = 0;
};

}  // namespace ovrix::ios
