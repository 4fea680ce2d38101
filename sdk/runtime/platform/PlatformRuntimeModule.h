#pragma once

#include "common/core/Size.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/platform/PlatformModule.h"

#include <atomic>

namespace ovrix::universal_sdk {
class PlatformRuntimeInterface;
}

namespace ovrix::sdk {

class OvrixPlatformComponent;

// The platform's render loop as the SDK core sees it: the loop calls update() and draw() once
// per rendered frame, and the platform reports surface size and orientation changes; each goes
// to the runtime bridge, which runs the platform's render handlers and then the SDK core's
// tick. Being a RuntimeModuleInterface, the module can be handed to a render loop as it is.
// Before the SDK object has handed over the bridge, the tick operations do nothing.
class PlatformRuntimeModule : public PlatformModule, public RuntimeModuleInterface {
public:
    explicit PlatformRuntimeModule(OvrixPlatformComponent& component);

    // Called by the SDK object before connecting; a derived module calls this base's body,
    // which stores the bridge.
    virtual void setRuntimeInterface(universal_sdk::PlatformRuntimeInterface* runtimeInterface) = 0;
    void update() override;
    void draw() override;
    void surfaceChanged(Size<int> size) override;
    // Degrees.
    void cameraToSurfaceAngleChanged(float angle) override;

    // The runtime bridge starts or stops following the camera frame size.
    void doConnect() override;
    void doDisconnect() override;

    // The surface values; the SDK object links them to the runtime bridge's.
    RuntimeParameters& getRuntimeParameters() { return _runtimeParameters; }

protected:
    OvrixPlatformComponent& getComponent() { return _component; }
    universal_sdk::PlatformRuntimeInterface* getRuntimeInterface() const { return _runtimeInterface.load(); }

private:
    OvrixPlatformComponent& _component;
    std::atomic<universal_sdk::PlatformRuntimeInterface*> _runtimeInterface{nullptr};
    RuntimeParameters _runtimeParameters;
};

}  // namespace ovrix::sdk
