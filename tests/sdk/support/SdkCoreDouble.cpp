/*
 * Assembles an SDK core from a platform component, the real plug-in manager and the real service
 * manager. The constructor gives each module its bridge, links the module's parameter object to
 * that bridge's internal parameters, chains the observers and connects the component. start and
 * stop are guarded by _running and drive the runtime bridge, plug-ins and services in a fixed
 * order. update and draw form the tick. The service manager builds services through the create
 * methods here, each handed the plug-in manager and a bridge.
 */
#include "tests/sdk/support/SdkCoreDouble.h"

#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceIdentifier.h"

#include <utility>

namespace ovrix::test {

using universal_sdk::ServiceIdentifier;

// The bridges initialise after _component in declaration order, so the camera bridge can read the
// runtime module's parameters; _worker, _services and _plugins come after them.
SdkCoreDouble::SdkCoreDouble(std::shared_ptr<sdk::OvrixPlatformComponent> component)
    : _component(std::move(component)),
      _runtimeBridge(std::make_shared<universal_sdk::PlatformRuntimeInterface>(*_component, *this)),
      _cameraBridge(std::make_shared<universal_sdk::UniversalCameraInterface>(
          _component->getPlatformRuntimeModule()->getRuntimeParameters())),
      _trackingBridge(std::make_shared<universal_sdk::PlatformTrackingInterface>()),
      _deviceMotionBridge(std::make_shared<universal_sdk::UniversalDeviceMotionInterface>()) {
    sdk::PlatformRuntimeModule& runtime = *_component->getPlatformRuntimeModule();
    runtime.setRuntimeInterface(_runtimeBridge.get());
    // Links the public parameter object to the bridge's internal one; the camera and tracking
    // modules get the same pairing below.
    runtime.getRuntimeParameters().setInternalRuntimeParameters(&_runtimeBridge->getInternalRuntimeParameters());
    sdk::PlatformCameraModule& camera = *_component->getPlatformCameraModule();
    camera.setCameraInterface(_cameraBridge.get());
    camera.getCameraParameters().setInternalCameraParameters(&_cameraBridge->getInternalCameraParameters());
    sdk::PlatformTrackingModule& tracking = *_component->getPlatformTrackingModule();
    tracking.setTrackingInterface(_trackingBridge.get());
    tracking.getTrackingParameters().setInternalTrackingParameters(
        &_trackingBridge->getInternalTrackingParameters());
    // The device-motion module may be absent, in which case it gets no bridge; the runtime,
    // camera, tracking and metadata modules are dereferenced and must exist.
    if (sdk::PlatformDeviceMotionModule* motion = _component->getPlatformDeviceMotionModule()) {
        motion->setDeviceMotionInterface(_deviceMotionBridge.get());
    }
    // Services report to the plug-in manager, and the plug-in manager's add, remove, enable and
    // disable notices come to this object.
    _services.addObserver(_plugins);
    _plugins.addObserver(*this);
    // The component is connected last, once every module has its bridge.
    _component->connect(_runtimeBridge.get(), _cameraBridge.get());
}

SdkCoreDouble::~SdkCoreDouble() {
    _component->disconnect(_runtimeBridge.get());
    _plugins.removeAllPlugins();
    _services.unregisterAllServices();
    _services.removeObserver(_plugins);
}

sdk::CallStatus SdkCoreDouble::start(bool cameraRunning) {
    // A second start while running returns Success and changes nothing.
    if (_running.load()) {
        return sdk::CallStatus::Success();
    }
    sdk::CallStatus status = _runtimeBridge->start();
    // When the runtime bridge's start fails, its status is returned before any plug-in or service
    // is touched, and _running stays false.
    if (!status.success) {
        return status;
    }
    // Puts back the observer that stop removes, so after a restart services report to plug-ins
    // again.
    _services.addObserver(_plugins);
    // Plug-ins get one update with the current bucket before they resume with argument 0.
    _plugins.updatePlugins(_trackingBridge->getRecognizedTargetsBucket());
    _plugins.resume(0);
    _services.resume();
    // When Camera is already registered, for example by pluginAdded for a plug-in that requests
    // frame rendering, this is skipped, and keep-alive is not set.
    if (cameraRunning && !_services.isServiceRegistered(ServiceIdentifier::Camera)) {
        _services.registerService(ServiceIdentifier::Camera);
        _services.setKeepServiceAlive(ServiceIdentifier::Camera, true);
    }
    _runtimeBridge->resume();
    // Set only after the runtime resumes, so isOvrixUniversalSDKRunning reports true once
    // everything else is running.
    _running.store(true);
    return status;
}

void SdkCoreDouble::stop() {
    if (!_running.load()) {
        return;
    }
    // Stop mirrors start: the runtime is suspended, the observer is detached, plug-ins and
    // services are paused, then the runtime stops. Camera stays registered.
    _runtimeBridge->suspend();
    _services.removeObserver(_plugins);
    _plugins.pause();
    _services.pause();
    _runtimeBridge->stop();
    _running.store(false);
}

void SdkCoreDouble::update() {
    // Tracking parameters are evaluated first, so services and plug-ins see this tick's values.
    // Plug-ins prepare before services update, and then receive the tracking bridge's bucket.
    _trackingBridge->getInternalTrackingParameters().evaluate();
    _plugins.preparePluginUpdates();
    _services.update();
    _plugins.updatePlugins(_trackingBridge->getRecognizedTargetsBucket());
}

void SdkCoreDouble::draw() {
    // Brackets the services' rendering; nothing is drawn between the two calls.
    _services.startRender();
    _services.endRender();
}

void SdkCoreDouble::surfaceChanged(sdk::Size<int> size) {
    _services.surfaceChanged(size.width, size.height);
}

void SdkCoreDouble::cameraToSurfaceAngleChanged(float /*angle*/) {}

std::string SdkCoreDouble::getPluginSpecificTemporaryDirectory() {
    // A temporary directory "/t" gives "/t/plugins".
    return _component->getPlatformMetadataModule()->getTemporaryDirectory() + "/plugins";
}

universal_sdk::PluginParameterCollectionInternal SdkCoreDouble::getPluginParameterCollection() {
    // A new collection is built over the three modules' parameter objects on every call.
    return universal_sdk::PluginParameterCollectionInternal(
        _component->getPlatformRuntimeModule()->getRuntimeParameters(),
        _component->getPlatformCameraModule()->getCameraParameters(),
        _component->getPlatformTrackingModule()->getTrackingParameters());
}

void SdkCoreDouble::evaluateJavaScript(const std::string& /*script*/) {}

void SdkCoreDouble::pluginAdded(sdk::Plugin& plugin) {
    const sdk::CameraFrameInputPluginModule* input = plugin.getCameraFrameInputPluginModule();
    // Camera is registered only when not yet registered, and unlike in start it gets no
    // keep-alive. The component is told in every case.
    if (input != nullptr && input->requestsCameraFrameRendering() &&
        !_services.isServiceRegistered(ServiceIdentifier::Camera)) {
        _services.registerService(ServiceIdentifier::Camera);
    }
    _component->pluginAdded(plugin);
}

void SdkCoreDouble::pluginRemoved(sdk::Plugin& plugin) {
    _component->pluginRemoved(plugin);
}

void SdkCoreDouble::pluginEnabled(sdk::Plugin& plugin) {
    _component->pluginEnabled(plugin);
}

void SdkCoreDouble::pluginDisabled(sdk::Plugin& plugin) {
    _component->pluginDisabled(plugin);
}

std::unique_ptr<universal_sdk::Service> SdkCoreDouble::createCameraService(universal_sdk::ServiceManager& manager) {
    // The service is given the plug-in manager to deliver to and the camera bridge to read from.
    return std::make_unique<universal_sdk::CameraService>(manager, _plugins, _cameraBridge);
}

std::unique_ptr<universal_sdk::Service> SdkCoreDouble::createComputerVisionService(
    universal_sdk::ServiceManager& manager) {
    // Without makeComputerVisionService this returns null.
    return makeComputerVisionService ? makeComputerVisionService(manager) : nullptr;
}

std::unique_ptr<universal_sdk::Service> SdkCoreDouble::createDeviceMotionService(
    universal_sdk::ServiceManager& manager) {
    return std::make_unique<universal_sdk::DeviceMotionService>(manager, _plugins, _deviceMotionBridge);
}

}  // namespace ovrix::test
