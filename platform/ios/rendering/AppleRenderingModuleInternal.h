#pragma once

// The platform component's side of its rendering system: it knows what the system connects to
// (the component, the resources, the Apple and platform camera modules, the runtime and tracking
// parameters) and owns the system from the component's construction on.

#include "common/core/CallStatus.h"
#include "platform/ios/rendering/RenderingSystemInternal.h"

#include <memory>

namespace ovrix::sdk {
class PlatformCameraModule;
}

namespace ovrix::apple {

class AppleRenderingModuleInternal {
public:
    AppleRenderingModuleInternal(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                                 AppleCameraModuleInternal& appleCamera, sdk::PlatformCameraModule& camera,
                                 sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking,
                                 std::shared_ptr<RenderingSystemInternal> system);
    AppleRenderingModuleInternal(const AppleRenderingModuleInternal&) = delete;
    AppleRenderingModuleInternal& operator=(const AppleRenderingModuleInternal&) = delete;

    std::shared_ptr<RenderingSystemInternal> getInternalRenderingSystem() const { return _system; }
    universal_sdk::RenderingParametersInternal& getInternalRenderingParameters();

    // The system's connect with everything it draws from.
    void connect();
    void disconnect();
    sdk::CallStatus start();
    void resume();
    void render();
    void suspend();
    void stop();

private:
    sdk::OvrixPlatformComponent& _component;
    AppleSystemResourceManager& _manager;
    AppleCameraModuleInternal& _appleCamera;
    sdk::PlatformCameraModule& _camera;
    sdk::RuntimeParameters& _runtime;
    sdk::TrackingParameters& _tracking;
    const std::shared_ptr<RenderingSystemInternal> _system;
};

}  // namespace ovrix::apple
