/*
 * Brackets the engine's render hooks with the virtual context calls: startRender runs inside the
 * module's context only when asked, endRender always does. The base's empty prepareContext and
 * revertContext leave the thread's current context as it is.
 */
#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"

#include "engine/service/PaviskIr3dInterface.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"

namespace ovrix::universal_sdk {

void PaviskIrGraphicsProcessingPluginModule::prepareGraphicsProcessing(bool withContext) {
    if (withContext) {
        prepareContext();
    }
    _plugin.getInterface()->startRender();
    if (withContext) {
        revertContext();
    }
}

void PaviskIrGraphicsProcessingPluginModule::executeGraphicsProcessing() {
    prepareContext();
    _plugin.getInterface()->endRender();
    revertContext();
}

}  // namespace ovrix::universal_sdk
