#pragma once

// The plug-in that runs the SDK core on ARKit instead of its own camera and tracking: its camera
// input turns each ARKit frame into a camera frame of the core, its AR-bridge module answers the
// core's AR bridges, and, when made for instant tracking, its instant-tracking module serves the
// instant tracker of "com.ovrix.tessel". One session wrapper serves them all.
//
// ARKit frames are pulled: each update tick reads the session's current frame and hands it to the
// modules with a new id, so ids count ticks. The session runs when the core hands the camera over
// or resumes the plug-in's camera updates, pauses when they pause and on destroy. Both modules
// follow the camera-to-surface angle; device rotations reach the instant-tracking module.
//
// Threads: initialize, prepareUpdate and destroy on the update thread; rotations on the
// device-motion queue; session failures on the main thread.

#include "common/core/Error.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModuleLifecycleObserver.h"
#include "sdk/runtime/plugins/Plugin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class OXARKitTracker;

namespace ovrix::sdk {
class RuntimeParameters;
}

namespace ovrix::ios {

class ARKitARBridgePluginModule;
class ARKitCameraFrameInputPluginModule;
class ARKitInstantTrackingPluginModule;

class ARKitPlugin : public ovrix::sdk::Plugin, public ARKitCameraFrameInputPluginModuleLifecycleObserver {
public:
    explicit ARKitPlugin(bool instantTracking);
    ~ARKitPlugin() override;

    void initialize(const std::string& temporaryDirectory, ovrix::sdk::PluginParameterCollection& parameters) override;
    void destroy() override;
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) override;
    void prepareUpdate() override;

    // ARKitCameraFrameInputPluginModuleLifecycleObserver
    void platformCameraResourceAvailable() override;
    void pauseCameraFrameUpdates() override;
    void resumeCameraFrameUpdates() override;

    // A session failure, for the core as a plug-in camera error.
    void onCameraError(const ovrix::sdk::Error& error);

    // The session wrapper the modules share.
    const std::shared_ptr<OXARKitTracker>& getTracker() const { return _tracker; }

private:
    unsigned long handlerId() const { return reinterpret_cast<unsigned long>(this); }

    std::shared_ptr<OXARKitTracker> _tracker;
    std::int64_t _frameCounter = 0;
    ovrix::sdk::RuntimeParameters* _runtimeParameters = nullptr;
    const bool _instantTracking;

    // Owned by the base, installed once and never replaced.
    ARKitCameraFrameInputPluginModule* _cameraFrameInputModule = nullptr;
    ARKitARBridgePluginModule* _arBridgeModule = nullptr;
    // Set in initialize, before the angle handler and the rotations can reach it.
    std::atomic<ARKitInstantTrackingPluginModule*> _instantTrackingModule{nullptr};
};

}  // namespace ovrix::ios
