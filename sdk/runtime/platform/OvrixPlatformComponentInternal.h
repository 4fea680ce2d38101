#pragma once

#include "common/core/Size.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"

#include <atomic>

namespace ovrix::universal_sdk {

class PlatformRuntimeInterface;

// The inner part of a platform component: once the SDK object has connected the component it
// holds the runtime bridge, to which the component's tick operations go (the platform's render
// handlers, then the SDK core's tick). Before that they do nothing. The bridge is not owned;
// it stays set after the component is disconnected, and the host ticks the component only
// while the SDK object lives.
class OvrixPlatformComponentInternal : public ovrix::sdk::RuntimeModuleInterface {
public:
    OvrixPlatformComponentInternal() = default;

    void setPlatformRuntimeInterface(PlatformRuntimeInterface* runtimeInterface) { _runtimeInterface.store(runtimeInterface); }
    PlatformRuntimeInterface* getPlatformRuntimeInterface() const { return _runtimeInterface.load(); }

    void update() override;
    void draw() override;
    void surfaceChanged(ovrix::sdk::Size<int> size) override;
    // Degrees.
    void cameraToSurfaceAngleChanged(float angle) override;

private:
    // Set on the thread that builds the SDK object, read on the update thread.
    std::atomic<PlatformRuntimeInterface*> _runtimeInterface{nullptr};
};

}  // namespace ovrix::universal_sdk
