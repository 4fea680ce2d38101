/*
 * Wraps the selected rendering system. It holds references to everything the system connects to
 * and forwards each lifecycle call to it. Construction fails at once without a system, so every
 * later call can dereference it.
 */
#include "platform/ios/rendering/AppleRenderingModuleInternal.h"

#include "sdk/runtime/platform/PlatformCameraModule.h"

#include <stdexcept>
#include <utility>

namespace ovrix::apple {

AppleRenderingModuleInternal::AppleRenderingModuleInternal(
    sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager, AppleCameraModuleInternal& appleCamera,
    sdk::PlatformCameraModule& camera, sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking,
    std::shared_ptr<RenderingSystemInternal> system)
    : _component(component),
      _manager(manager),
      _appleCamera(appleCamera),
      _camera(camera),
      _runtime(runtime),
      _tracking(tracking),
      _system(std::move(system)) {
    // Without this check, the first connect or lifecycle call would dereference a null system.
    if (!_system) {
        throw std::invalid_argument(
            "The rendering module needs a rendering system: the component configuration selected none.");
    }
}

universal_sdk::RenderingParametersInternal& AppleRenderingModuleInternal::getInternalRenderingParameters() {
    return _system->getRenderingParametersInternal();
}

void AppleRenderingModuleInternal::connect() {
    // The camera parameters are read from the platform camera module on each connect; they are not
    // stored at construction.
    _system->connect(_component, _manager, _appleCamera, _camera.getCameraParameters(), _runtime, _tracking);
}

void AppleRenderingModuleInternal::disconnect() { _system->disconnect(); }

sdk::CallStatus AppleRenderingModuleInternal::start() { return _system->start(); }

void AppleRenderingModuleInternal::resume() { _system->resume(); }

void AppleRenderingModuleInternal::render() { _system->render(); }

void AppleRenderingModuleInternal::suspend() { _system->suspend(); }

void AppleRenderingModuleInternal::stop() { _system->stop(); }

}  // namespace ovrix::apple
