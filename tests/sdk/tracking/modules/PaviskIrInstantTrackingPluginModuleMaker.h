#pragma once

#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"

#include <memory>

namespace ovrix::universal_sdk::test {

// The plug-in's makers for the instant tracking module alone; `made` is where the module is,
// once the plug-in is initialised. It must outlive the plug-in's initialisation.
inline PaviskIrPlugin::ModuleMakers instantModuleMakers(PaviskIrInstantTrackingPluginModule*& made) {
    PaviskIrPlugin::ModuleMakers makers;
    makers.instant = [&made](PaviskIrPlugin& owner, ovrix::sdk::RuntimeParameters& runtime,
                             ovrix::sdk::CameraParameters& camera) {
        auto module = std::make_unique<PaviskIrInstantTrackingPluginModule>(owner, runtime, camera);
        made = module.get();
        return module;
    };
    return makers;
}

}  // namespace ovrix::universal_sdk::test
