/*
 * Keeps the platform modules as shared handles, with the required ones borrowed without ownership
 * and the optional ones shared, and ties them to the SDK's bridges. doConnect gives the runtime
 * bridge to the inner part, installs start, stop and camera-delivery handlers that call this
 * object's virtual operations, and then connects each registered module. doDisconnect detaches the
 * runtime bridge from the inner part and disconnects the modules in reverse order. The tick
 * operations only forward to the inner part, and the module getters answer raw pointers taken from
 * the handles.
 */
#include "sdk/runtime/platform/OvrixPlatformComponent.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/platform/OvrixPlatformComponentInternal.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/PlatformRenderingModule.h"
#include "sdk/runtime/platform/PlatformResourceModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"

namespace ovrix::sdk {

namespace {

// A handle that never deletes the module: the derived component owns it.
template <typename Module>
std::shared_ptr<Module> borrowed(Module& module) {
    // The empty deleter lets borrowed and shared modules sit in the same shared_ptr fields.
    // Dropping or replacing a handle never deletes the module, so the derived component must keep
    // the module alive while this base holds it.
    return std::shared_ptr<Module>(&module, [](Module*) {});
}

}  // namespace

OvrixPlatformComponent::OvrixPlatformComponent()
    : _internal(std::make_unique<universal_sdk::OvrixPlatformComponentInternal>()) {}

OvrixPlatformComponent::~OvrixPlatformComponent() = default;

// Forwards unchanged; what the tick reaches depends on the runtime bridge that doConnect gave the
// inner part.
void OvrixPlatformComponent::update() {
    _internal->update();
}

void OvrixPlatformComponent::draw() {
    _internal->draw();
}

void OvrixPlatformComponent::surfaceChanged(Size<int> size) {
    _internal->surfaceChanged(size);
}

void OvrixPlatformComponent::cameraToSurfaceAngleChanged(float angle) {
    _internal->cameraToSurfaceAngleChanged(angle);
}

const PlatformMetadataModule* OvrixPlatformComponent::getPlatformMetadataModule() const {
    // Returns a raw pointer from the handle, which is null until the required modules are
    // registered.
    return _metadataModule.get();
}

PlatformMetadataModule* OvrixPlatformComponent::getPlatformMetadataModule() {
    return _metadataModule.get();
}

const PlatformRuntimeModule* OvrixPlatformComponent::getPlatformRuntimeModule() const {
    return _runtimeModule.get();
}

PlatformRuntimeModule* OvrixPlatformComponent::getPlatformRuntimeModule() {
    return _runtimeModule.get();
}

const PlatformCameraModule* OvrixPlatformComponent::getPlatformCameraModule() const {
    return _cameraModule.get();
}

PlatformCameraModule* OvrixPlatformComponent::getPlatformCameraModule() {
    return _cameraModule.get();
}

const PlatformTrackingModule* OvrixPlatformComponent::getPlatformTrackingModule() const {
    return _trackingModule.get();
}

PlatformTrackingModule* OvrixPlatformComponent::getPlatformTrackingModule() {
    return _trackingModule.get();
}

const PlatformRenderingModule* OvrixPlatformComponent::getPlatformRenderingModule() const {
    return _renderingModule.get();
}

PlatformRenderingModule* OvrixPlatformComponent::getPlatformRenderingModule() {
    return _renderingModule.get();
}

const PlatformResourceModule* OvrixPlatformComponent::getPlatformResourceModule() const {
    return _resourceModule.get();
}

PlatformResourceModule* OvrixPlatformComponent::getPlatformResourceModule() {
    // This is also null when registerOptionalPlatformComponents was never called or was given an
    // empty pointer.
    return _resourceModule.get();
}

const PlatformDeviceMotionModule* OvrixPlatformComponent::getPlatformDeviceMotionModule() const {
    return _deviceMotionModule.get();
}

PlatformDeviceMotionModule* OvrixPlatformComponent::getPlatformDeviceMotionModule() {
    return _deviceMotionModule.get();
}

RuntimeParameters* OvrixPlatformComponent::getRuntimeModuleParameters() {
    // Goes through the virtual getter, so a derived override of getPlatformRuntimeModule decides
    // whose parameters are answered; the returned pointer refers into that module.
    PlatformRuntimeModule* runtime = getPlatformRuntimeModule();
    return runtime != nullptr ? &runtime->getRuntimeParameters() : nullptr;
}

CameraParameters* OvrixPlatformComponent::getCameraModuleParameters() {
    PlatformCameraModule* camera = getPlatformCameraModule();
    return camera != nullptr ? &camera->getCameraParameters() : nullptr;
}

void OvrixPlatformComponent::pluginAdded(Plugin& /*plugin*/) {}

void OvrixPlatformComponent::pluginRemoved(Plugin& /*plugin*/) {}

void OvrixPlatformComponent::pluginEnabled(Plugin& /*plugin*/) {}

void OvrixPlatformComponent::pluginDisabled(Plugin& /*plugin*/) {}

void OvrixPlatformComponent::managedCameraFrameAvailable(ManagedCameraFrame& /*frame*/) {}

void OvrixPlatformComponent::managedCameraFramesAvailable(std::vector<ManagedCameraFrame>& /*frames*/) {}

CallStatus OvrixPlatformComponent::doStart() {
    return CallStatus::Success();
}

void OvrixPlatformComponent::doStop() {}

void OvrixPlatformComponent::registerRequiredPlatformComponents(PlatformMetadataModule& metadataModule,
                                                                PlatformRuntimeModule& runtimeModule,
                                                                PlatformCameraModule& cameraModule,
                                                                PlatformTrackingModule& trackingModule,
                                                                PlatformRenderingModule& renderingModule) {
    // Each assignment drops the earlier handle, which deletes nothing because of the empty
    // deleter.
    _metadataModule = borrowed(metadataModule);
    _runtimeModule = borrowed(runtimeModule);
    _cameraModule = borrowed(cameraModule);
    _trackingModule = borrowed(trackingModule);
    _renderingModule = borrowed(renderingModule);
}

void OvrixPlatformComponent::registerOptionalPlatformComponents(
    std::shared_ptr<PlatformResourceModule> resourceModule,
    std::shared_ptr<PlatformDeviceMotionModule> deviceMotionModule) {
    // Moved in as given; an empty pointer clears an earlier registration.
    _resourceModule = std::move(resourceModule);
    _deviceMotionModule = std::move(deviceMotionModule);
}

void OvrixPlatformComponent::doConnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                                       universal_sdk::UniversalCameraInterface* cameraInterface) {
    // Stored even when null, so a connect without a runtime bridge leaves the inner part without
    // one.
    _internal->setPlatformRuntimeInterface(runtimeInterface);
    if (runtimeInterface != nullptr) {
        // Through the virtual operations, so a derived component's overrides run.
        runtimeInterface->setComponentStartHandler([this] { return doStart(); });
        // Both lambdas capture this, so the bridge must not call them after the component is gone.
        runtimeInterface->setComponentStopHandler([this] { doStop(); });
    }
    if (cameraInterface != nullptr) {
        // Virtual dispatch reaches a derived override of the frame operations; otherwise the base
        // versions do nothing.
        cameraInterface->setPlatformCameraModuleDataOutputHandler(
            [this](ManagedCameraFrame& frame) { managedCameraFrameAvailable(frame); });
        cameraInterface->setPlatformCameraModuleDataOutputHandlerMultipleFrames(
            [this](std::vector<ManagedCameraFrame>& frames) { managedCameraFramesAvailable(frames); });
    }
    // The null checks let doConnect run before registration; an unregistered module is skipped
    // without error.
    if (_metadataModule) {
        _metadataModule->connect();
    }
    if (_runtimeModule) {
        _runtimeModule->connect();
    }
    if (_cameraModule) {
        _cameraModule->connect();
    }
    if (_trackingModule) {
        _trackingModule->connect();
    }
    if (_renderingModule) {
        // Rendering is the only module that receives the runtime bridge, even when that bridge is
        // null.
        _renderingModule->connect(runtimeInterface);
    }
    if (_deviceMotionModule) {
        _deviceMotionModule->connect();
    }
}

void OvrixPlatformComponent::doDisconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) {
    // The bridge goes with the SDK object: the component's own ticks (draw, surface changes)
    // must not reach it afterwards, also when the SDK object went inside the host's update.
    if (_internal->getPlatformRuntimeInterface() == runtimeInterface) {
        _internal->setPlatformRuntimeInterface(nullptr);
    }
    if (_deviceMotionModule) {
        _deviceMotionModule->disconnect();
    }
    if (_renderingModule) {
        // Given the bridge pointer the caller passed, which may differ from the one the inner part
        // held.
        _renderingModule->disconnect(runtimeInterface);
    }
    if (_trackingModule) {
        _trackingModule->disconnect();
    }
    if (_cameraModule) {
        _cameraModule->disconnect();
    }
    if (_runtimeModule) {
        _runtimeModule->disconnect();
    }
    if (_metadataModule) {
        _metadataModule->disconnect();
    }
}

}  // namespace ovrix::sdk
