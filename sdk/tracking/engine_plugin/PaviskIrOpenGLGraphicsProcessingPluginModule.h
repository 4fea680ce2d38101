#pragma once

#include "sdk/runtime/platform/RenderingAPI.h"
#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"

#include <memory>

class EAGLContext;

namespace ovrix::universal_sdk {

// The graphics module of apps that draw with OpenGL ES: the engine's render hooks run inside
// the module's own context, so engine work never touches the app's GL state. Used on the
// update thread only.
class PaviskIrOpenGLGraphicsProcessingPluginModule : public PaviskIrGraphicsProcessingPluginModule {
public:
    // A context of OpenGL ES 2 for api 0, of OpenGL ES 3 for api 1, none for any other value.
    PaviskIrOpenGLGraphicsProcessingPluginModule(PaviskIrPlugin& plugin, ovrix::sdk::RenderingAPI api);
    // Leaves the destroying thread without a current context when the module's was current.
    ~PaviskIrOpenGLGraphicsProcessingPluginModule() override;

    // Remembers the thread's current context and makes the module's current.
    void prepareContext() override;
    // Makes the remembered context current again; without one, the module's stays current.
    void revertContext() override;
    bool isImplemented() const override { return true; }

private:
    std::shared_ptr<EAGLContext> _context;
    // Held until the next prepareContext replaces it.
    std::shared_ptr<EAGLContext> _savedContext;
};

}  // namespace ovrix::universal_sdk
