/*
 * Gives the OpenGL ES graphics module its own EAGL context, made once from the rendering API and
 * never replaced. prepareContext swaps it in as the thread's current context and remembers the one
 * it displaced, and revertContext puts that one back. Both run on the update thread around the
 * engine's render hooks.
 */
#include "sdk/tracking/engine_plugin/PaviskIrOpenGLGraphicsProcessingPluginModule.h"

#include "platform/compat/eagl/EAGL.h"

namespace ovrix::universal_sdk {

namespace {

// Only the two GL ES values yield a context. With null, prepareContext never sets _savedContext,
// so revertContext also does nothing.
std::shared_ptr<EAGLContext> makeContext(ovrix::sdk::RenderingAPI api) {
    switch (api) {
    case ovrix::sdk::RenderingAPI::OpenGLES2:
        return std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
    case ovrix::sdk::RenderingAPI::OpenGLES3:
        return std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
    default:
        return nullptr;
    }
}

}  // namespace

PaviskIrOpenGLGraphicsProcessingPluginModule::PaviskIrOpenGLGraphicsProcessingPluginModule(
    PaviskIrPlugin& plugin, ovrix::sdk::RenderingAPI api)
    : PaviskIrGraphicsProcessingPluginModule(plugin), _context(makeContext(api)) {}

PaviskIrOpenGLGraphicsProcessingPluginModule::~PaviskIrOpenGLGraphicsProcessingPluginModule() {
    // Clears the current context only if it is this module's own, so a context the app made
    // current stays current.
    if (_context && EAGLContext::currentContext() == _context) {
        EAGLContext::setCurrentContext(nullptr);
    }
}

void PaviskIrOpenGLGraphicsProcessingPluginModule::prepareContext() {
    if (!_context) {
        return;
    }
    _savedContext = EAGLContext::currentContext();
    EAGLContext::setCurrentContext(_context);
}

void PaviskIrOpenGLGraphicsProcessingPluginModule::revertContext() {
    if (_savedContext) {
        EAGLContext::setCurrentContext(_savedContext);
    }
}

}  // namespace ovrix::universal_sdk
