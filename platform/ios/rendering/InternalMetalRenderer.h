#pragma once

// The render loop of an internal Metal rendering system over an OXMetalRenderTarget. Each frame
// while resumed: the core's update, the app's update handler, the core's draw with the target's
// render command encoder in the rendering context, the app's draw handler with that encoder; the
// encoder leaves the context when the frame's block returns. An empty app handler is skipped.

#include "platform/ios/rendering/InternalRenderer.h"

#include <functional>
#include <memory>

class MTLRenderCommandEncoder;
class OXMetalRenderTarget;
class OXMetalView;

namespace ovrix::sdk {
class MetalRenderingContext;
}

namespace ovrix::apple {

class InternalMetalRenderer final : public InternalRenderer {
public:
    using UpdateHandler = std::function<void()>;
    using DrawHandler = std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)>;

    InternalMetalRenderer(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                          sdk::MetalRenderingContext& context, UpdateHandler updateHandler, DrawHandler drawHandler);
    // Stops the render loop before the frame block's objects go.
    ~InternalMetalRenderer() override;

    // Made and given the renderer on the first call; the same view afterwards.
    std::shared_ptr<OXMetalView> getMetalView();
    const std::shared_ptr<OXMetalRenderTarget>& getMetalRenderTarget() const { return _renderTarget; }

protected:
    void renderFrame(const CADisplayLink& displayLink) override;

private:
    InternalMetalRenderer(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                          sdk::MetalRenderingContext& context, UpdateHandler updateHandler, DrawHandler drawHandler,
                          std::shared_ptr<OXMetalRenderTarget> renderTarget);

    sdk::MetalRenderingContext& _context;
    const UpdateHandler _updateHandler;
    const DrawHandler _drawHandler;
    const std::shared_ptr<OXMetalRenderTarget> _renderTarget;
    std::shared_ptr<OXMetalView> _metalView;
};

}  // namespace ovrix::apple
