#pragma once

#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"

#include <string>

namespace ovrix::universal_sdk {

// What the plug-in manager needs of the SDK object that owns it.
class PluginManagerInternalDelegate {
public:
    virtual ~PluginManagerInternalDelegate() = default;

    // The directory for plug-in files of this SDK instance.
    virtual std::string getPluginSpecificTemporaryDirectory() = 0;
    // The runtime, camera and tracking parameters a plug-in receives at initialisation.
    virtual PluginParameterCollectionInternal getPluginParameterCollection() = 0;
    // Not called by the manager.
    virtual void evaluateJavaScript(const std::string& script) = 0;
};

}  // namespace ovrix::universal_sdk
