#pragma once

// The frames of an external Metal rendering system come from the app's render loop: its update
// handler runs the core's update, its draw handler puts the app's render command encoder into
// the rendering context for the core's draw (which draws the camera image and the plug-in
// modules with it) and takes it out again when the draw returns, so the system never keeps an
// encoder the app has ended.

#include "platform/ios/rendering/Renderer.h"

#include <functional>
#include <memory>

class MTLRenderCommandEncoder;

namespace ovrix::sdk {
class MetalRenderingContext;
class OvrixPlatformComponent;
}  // namespace ovrix::sdk

namespace ovrix::apple {

class ExternalMetalRenderer : public Renderer {
public:
    ExternalMetalRenderer(sdk::OvrixPlatformComponent& component, sdk::MetalRenderingContext& context)
        : _component(component), _context(context) {}

    void configure() override {}
    void update();
    void draw(std::shared_ptr<MTLRenderCommandEncoder> encoder);
    std::function<void()> getExternalUpdateHandler();
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getExternalDrawHandler();

private:
    sdk::OvrixPlatformComponent& _component;
    sdk::MetalRenderingContext& _context;
};

}  // namespace ovrix::apple
