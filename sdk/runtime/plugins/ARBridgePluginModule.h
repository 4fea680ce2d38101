#pragma once

#include "sdk/runtime/plugins/PluginModule.h"
#include "sdk/tracking/TrackingTypes.h"

#include <string>

namespace ovrix::sdk {

// Serves the AR bridges: each bridge adds itself when it is created and removes itself when
// it is destroyed.
class ARBridgePluginModule : public PluginModule {
public:
    virtual std::string getIdentifier() const = 0;
    virtual void addARBridge(universal_sdk::ARBridgeInternal& bridge) = 0;
    virtual void removeARBridge(universal_sdk::ARBridgeInternal& bridge) = 0;
};

}  // namespace ovrix::sdk
