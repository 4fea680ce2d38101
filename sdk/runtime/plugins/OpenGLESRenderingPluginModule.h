#pragma once

#include "sdk/runtime/camera/RenderableCameraFrameBucket.h"
#include "sdk/runtime/plugins/PluginModule.h"

namespace ovrix::sdk {

// Draws into the app's OpenGL ES rendering. In every render call, after the camera background,
// the platform's rendering system calls startRender of every such module of the enabled
// plug-ins, then endRender of every one, with the camera frames of that call.
class OpenGLESRenderingPluginModule : public PluginModule {
public:
    virtual void startRender(RenderableCameraFrameBucket& frames) = 0;
    virtual void endRender(RenderableCameraFrameBucket& frames) = 0;
};

}  // namespace ovrix::sdk
