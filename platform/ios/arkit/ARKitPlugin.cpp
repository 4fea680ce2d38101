/*
 * Builds the plug-in around one shared ARKit session wrapper. The constructor installs the
 * camera-input and AR-bridge modules and sends session failures to the camera input. initialize
 * adds the instant-tracking module when asked for and subscribes both modules to angle changes.
 * Each update tick pulls the session's current frame and hands it, with a counted id, to the
 * camera input and to the instant-tracking module when there is one.
 */
#include "platform/ios/arkit/ARKitPlugin.h"

#include "platform/compat/arkit/ARFrame.h"
#include "platform/ios/arkit/ARKitARBridgePluginModule.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModule.h"
#include "platform/ios/arkit/ARKitInstantTrackingPluginModule.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/runtime/parameters/PluginParameterCollection.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <utility>

namespace ovrix::ios {

ARKitPlugin::ARKitPlugin(bool instantTracking)
    : ovrix::sdk::Plugin("com.ovrix.arkit"), _tracker(OXARKitTracker::init()), _instantTracking(instantTracking) {
    auto cameraFrameInput = std::make_unique<ARKitCameraFrameInputPluginModule>(*this);
    // The raw pointer is taken before the unique pointer moves into the base, which owns the
    // module from then on; later calls go through this pointer.
    _cameraFrameInputModule = cameraFrameInput.get();
    setCameraFrameInputPluginModule(std::move(cameraFrameInput));
    auto arBridge = std::make_unique<ARKitARBridgePluginModule>(_tracker);
    _arBridgeModule = arBridge.get();
    setARBridgePluginModule(std::move(arBridge));
    // The callback captures this, which is why the destructor clears it before the tracker can
    // call into a plug-in that is gone.
    _tracker->setOnCameraErrorCallback([this](const ovrix::sdk::Error& error) { onCameraError(error); });
}

ARKitPlugin::~ARKitPlugin() {
    // The tracker may outlive the plug-in in a module or a queued session message.
    _tracker->setOnCameraErrorCallback(nullptr);
    _tracker.reset();
}

void ARKitPlugin::initialize(const std::string& /*temporaryDirectory*/,
                             ovrix::sdk::PluginParameterCollection& parameters) {
    _runtimeParameters = &parameters.getRuntimeParameters();
    if (_instantTracking) {
        auto instantTracking = std::make_unique<ARKitInstantTrackingPluginModule>(
            _tracker, _runtimeParameters->getCameraToSurfaceAngle());
        // The pointer is stored before ownership moves to the base, so it is already set when the
        // angle handler below or a rotation event loads it.
        _instantTrackingModule.store(instantTracking.get());
        setInstantTrackingPluginModule(std::move(instantTracking));
    }
    // Also without instant tracking: the AR bridge's raycasts turn the screen point by the angle.
    _runtimeParameters->addCameraToSurfaceAngleChangedHandler(handlerId(), [this](float angle) {
        // Null without instant tracking, so then only the AR bridge follows the angle.
        if (ARKitInstantTrackingPluginModule* module = _instantTrackingModule.load()) {
            module->setCameraToSurfaceAngle(angle);
        }
        _arBridgeModule->setCameraToSurfaceAngle(angle);
    });
}

void ARKitPlugin::destroy() {
    // Null when initialize never ran, so there is no handler to remove.
    if (_runtimeParameters != nullptr) {
        _runtimeParameters->removeCameraToSurfaceAngleChangedHandler(handlerId());
    }
    // The session pauses before the camera input releases the camera.
    _tracker->stop();
    _cameraFrameInputModule->releaseCamera();
}

void ARKitPlugin::deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) {
    if (!_instantTracking) {
        return;
    }
    if (ARKitInstantTrackingPluginModule* module = _instantTrackingModule.load()) {
        module->deviceRotationEventAvailable(event);
    }
}

void ARKitPlugin::prepareUpdate() {
    const std::shared_ptr<ARFrame> frame = _tracker->prepareUpdate();
    // The id grows on every tick, whether or not the session had a frame: the third tick hands id
    // 3 even when that frame is nil.
    ++_frameCounter;
    const long frameId = static_cast<long>(_frameCounter);
    // The camera input gets the raw pointer, null before ARKit has a frame; the instant-tracking
    // module keeps the shared pointer.
    _cameraFrameInputModule->updateFrameData(frameId, frame.get());
    if (ARKitInstantTrackingPluginModule* module = _instantTrackingModule.load()) {
        module->updateFrameData(frameId, frame);
    }
}

void ARKitPlugin::platformCameraResourceAvailable() {
    _tracker->start();
}

void ARKitPlugin::pauseCameraFrameUpdates() {
    _tracker->stop();
}

void ARKitPlugin::resumeCameraFrameUpdates() {
    _tracker->start();
}

void ARKitPlugin::onCameraError(const ovrix::sdk::Error& error) {
    _cameraFrameInputModule->cameraError(error);
}

}  // namespace ovrix::ios
