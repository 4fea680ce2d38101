#pragma once

// A platform AR plug-in for the AR bridge's tests: carries a ScriptedARBridgeModule, or no
// AR-bridge module at all.

#include "sdk/runtime/plugins/Plugin.h"
#include "tests/sdk/tracking/support/ScriptedARBridgeModule.h"

#include <memory>
#include <optional>

namespace ovrix::sdk::test {

class ScriptedARBridgePlugin : public Plugin {
public:
    // No AR-bridge module with std::nullopt.
    explicit ScriptedARBridgePlugin(
        std::optional<ScriptedARBridgeModule::Install> install = ScriptedARBridgeModule::Install::All)
        : Plugin("com.ovrix.test.ar") {
        if (install) {
            auto module = std::make_unique<ScriptedARBridgeModule>(*install);
            _module = module.get();
            setARBridgePluginModule(std::move(module));
        }
    }

    // Null when the plug-in has no AR-bridge module.
    ScriptedARBridgeModule* module() const { return _module; }

private:
    ScriptedARBridgeModule* _module = nullptr;
};

}  // namespace ovrix::sdk::test
