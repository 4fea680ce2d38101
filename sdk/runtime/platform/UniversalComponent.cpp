/*
 * Wires the generic platform component together: the constructor builds the module set, installs
 * the console writer and registers every module with the base, and the destructor tears these down
 * in reverse. Ticks and connect calls go straight on to the base. Plug-ins with a camera-frame
 * input module get gated handlers that push their frames into the camera module, and lose them
 * again on removal.
 */
#include "sdk/runtime/platform/UniversalComponent.h"

#include "common/logging/LoggingManager.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/platform/UniversalComponentInternal.h"
#include "sdk/runtime/platform/UniversalConsoleWriter.h"
#include "sdk/runtime/support/CallGate.h"

#include <utility>
#include <vector>

namespace ovrix::sdk {

using universal_sdk::CallGate;

UniversalComponent::UniversalComponent(std::string temporaryDirectory, std::string documentDirectory,
                                       const std::string& osName)
    : _internal(std::make_unique<universal_sdk::UniversalComponentInternal>(*this, std::move(temporaryDirectory),
                                                                           std::move(documentDirectory), osName)),
      _gate(std::make_shared<CallGate>()) {
    common_code::LoggingManager::createInstance([] { return std::make_unique<UniversalConsoleWriter>(); });
    // Members are built in declaration order, so _internal exists before this body runs; the
    // required modules are passed by reference and stay owned by it.
    registerRequiredPlatformComponents(*_internal->getMetadataModule(), *_internal->getRuntimeModule(),
                                       *_internal->getCameraModule(), *_internal->getTrackingModule(),
                                       *_internal->getRenderingModule());
    // The internal part owns the optional modules too: handles that never delete.
    registerOptionalPlatformComponents(
        std::shared_ptr<PlatformResourceModule>(_internal->getResourceModule(), [](PlatformResourceModule*) {}),
        std::shared_ptr<PlatformDeviceMotionModule>(_internal->getDeviceMotionModule(),
                                                    [](PlatformDeviceMotionModule*) {}));
}

UniversalComponent::~UniversalComponent() {
    // Frames of input modules still in flight on other threads finish first.
    _gate->close();
    // The modules are destroyed only after the gate is closed, so a guarded handler cannot call
    // into a destroyed camera module; the logging instance is released last, after every module is
    // gone.
    _internal.reset();
    common_code::LoggingManager::destroyInstance();
}

void UniversalComponent::update() {
    // A null runtime module skips the tick.
    if (PlatformRuntimeModule* runtime = getPlatformRuntimeModule()) {
        runtime->update();
    }
}

void UniversalComponent::connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                                 universal_sdk::UniversalCameraInterface* cameraInterface) {
    doConnect(runtimeInterface, cameraInterface);
}

void UniversalComponent::disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) {
    doDisconnect(runtimeInterface);
}

void UniversalComponent::pluginAdded(Plugin& plugin) {
    CameraFrameInputPluginModule* input = plugin.getCameraFrameInputPluginModule();
    if (input == nullptr) {
        return;
    }
    // A raw pointer into _internal: the guarded handlers reach it only while _gate is open, and
    // the destructor closes the gate before this module goes.
    UniversalCameraModule* camera = _internal->getCameraModule();
    input->registerNotifyNewUnmanagedCameraFrameHandler(
        CallGate::guard(_gate, [camera](const CameraFrame& frame) { camera->notifyNewCameraFrame(frame); }));
    input->registerNotifyNewUnmanagedCameraFramesHandler(CallGate::guard(
        _gate, [camera](const std::vector<CameraFrame>& frames) { camera->notifyNewCameraFrames(frames); }));
}

void UniversalComponent::pluginRemoved(Plugin& plugin) {
    // Frames of a plug-in that is gone do not enter the SDK any more, whether or not a Camera
    // service was there to say so.
    if (CameraFrameInputPluginModule* input = plugin.getCameraFrameInputPluginModule()) {
        input->registerNotifyNewUnmanagedCameraFrameHandler(nullptr);
        input->registerNotifyNewUnmanagedCameraFramesHandler(nullptr);
    }
}

// Enabling or disabling a plug-in leaves its frame handlers in place; only removal detaches them.
void UniversalComponent::pluginEnabled(Plugin& /*plugin*/) {}

void UniversalComponent::pluginDisabled(Plugin& /*plugin*/) {}

// The pointer lives as long as this component, since the internal part owns the module.
UniversalCameraModule* UniversalComponent::getCameraModule() {
    return _internal->getCameraModule();
}

UniversalDeviceMotionModule* UniversalComponent::getDeviceMotionModule() {
    return _internal->getDeviceMotionModule();
}

}  // namespace ovrix::sdk
