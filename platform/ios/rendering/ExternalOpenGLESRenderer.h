#pragma once

// The frames of an external OpenGL ES rendering system come from the app's render loop: the
// update handler runs the core's update, the draw handler the core's draw (which draws the
// camera image and the plug-in modules in the app's current context).

#include "platform/ios/rendering/Renderer.h"

#include <functional>

namespace ovrix::sdk {
class OvrixPlatformComponent;
}

namespace ovrix::ios {

class ExternalOpenGLESRenderingParametersInternal;

class ExternalOpenGLESRenderer : public apple::Renderer {
public:
    ExternalOpenGLESRenderer(sdk::OvrixPlatformComponent& component,
                             ExternalOpenGLESRenderingParametersInternal& parameters)
        : _component(component), _parameters(parameters) {}

    void configure() override {}
    void update();
    void draw();
    std::function<void()> getExternalUpdateHandler();
    std::function<void()> getExternalDrawHandler();
    // The renderer holds no OpenGL ES object of its own.
    void releaseOpenGLESResources() {}
    ExternalOpenGLESRenderingParametersInternal& getParameters() { return _parameters; }

private:
    sdk::OvrixPlatformComponent& _component;
    ExternalOpenGLESRenderingParametersInternal& _parameters;
};

}  // namespace ovrix::ios
