/*
 * Builds the engine plug-in from makers for its image, object and instant tracking modules and a
 * 3D service, then registers it with an SDK object's plug-in manager and hands it the platform's
 * active rendering API.
 */
#include "tests/scene/SynchronousEngine.h"

#include "engine/service/PaviskIr3dInterface.h"
#include "sdk/runtime/platform/PlatformRenderingModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"

namespace ovrix::test {

using universal_sdk::PaviskIrPlugin;

std::shared_ptr<PaviskIrPlugin> makeSynchronousEngine() {
    // Each maker receives the plug-in and builds a module bound to it; image tracking also gets
    // the temporary directory, instant tracking the runtime and camera parameters.
    PaviskIrPlugin::ModuleMakers makers;
    makers.image = [](PaviskIrPlugin& plugin, const std::string& temporaryDirectory) {
        return std::make_unique<universal_sdk::PaviskIrImageTrackingPluginModule>(plugin, temporaryDirectory);
    };
    makers.object = [](PaviskIrPlugin& plugin) {
        return std::make_unique<universal_sdk::PaviskIrObjectTrackingPluginModule>(plugin);
    };
    makers.instant = [](PaviskIrPlugin& plugin, sdk::RuntimeParameters& runtime, sdk::CameraParameters& camera) {
        return std::make_unique<universal_sdk::PaviskIrInstantTrackingPluginModule>(plugin, runtime, camera);
    };
    // The makers are moved into the plug-in, so this function keeps no copy of them.
    return std::make_shared<PaviskIrPlugin>(std::move(makers),
                                            keldra::PaviskIr3dInterface::createPaviskIr3dService(true));
}

bool registerSynchronousEngine(sdk::OvrixUniversalSDK& sdk, sdk::UniversalComponent& component) {
    const std::shared_ptr<PaviskIrPlugin> plugin = makeSynchronousEngine();
    // A refused plug-in returns false before any rendering API is set, so initializeRenderingAPI
    // is only ever called on a registered plug-in.
    if (!sdk.getPluginManager().addPlugin(plugin).success) {
        return false;
    }
    // The rendering API is read from the component's platform rendering module at the moment of
    // registration.
    plugin->initializeRenderingAPI(component.getPlatformRenderingModule()->getActiveRenderingAPI());
    return true;
}

}  // namespace ovrix::test
