#pragma once

#include "platform/ios/rendering/MetalRenderingSystem.h"

#include <functional>
#include <memory>

class MTLRenderCommandEncoder;

namespace ovrix::apple {
class ExternalMetalRenderingSystemInternal;
}

namespace ovrix::sdk {

// The app's handle on an external Metal rendering system: the update and draw handlers its
// render loop calls (update before draw, on its render thread; the draw with the pass's encoder).
class ExternalMetalRenderingSystem : public MetalRenderingSystem {
public:
    explicit ExternalMetalRenderingSystem(const std::shared_ptr<apple::ExternalMetalRenderingSystemInternal>& system)
        : _system(system) {}

    // Handlers that do nothing once the system is gone or while it is not connected.
    std::function<void()> getExternalUpdateHandler();
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getExternalDrawHandler();

private:
    const std::weak_ptr<apple::ExternalMetalRenderingSystemInternal> _system;
};

}  // namespace ovrix::sdk
