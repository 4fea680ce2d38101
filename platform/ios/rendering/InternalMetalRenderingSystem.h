#pragma once

#include "platform/ios/rendering/MetalRenderingSystem.h"

#include <functional>
#include <memory>

class OXMetalView;
class UIImage;

namespace ovrix::apple {
class InternalMetalRenderingSystemInternal;
}

namespace ovrix::sdk {

// The app's handle on an internal Metal rendering system: its frame rate, its view and images of
// its frames. Nothing (or nil) once the system is gone.
class InternalMetalRenderingSystem : public MetalRenderingSystem {
public:
    explicit InternalMetalRenderingSystem(const std::shared_ptr<apple::InternalMetalRenderingSystemInternal>& system)
        : _system(system) {}

    void setPreferredFramesPerSecond(unsigned framesPerSecond);
    std::shared_ptr<OXMetalView> getMetalView();
    void captureImage(std::function<void(UIImage*)> handler);

private:
    const std::weak_ptr<apple::InternalMetalRenderingSystemInternal> _system;
};

}  // namespace ovrix::sdk
