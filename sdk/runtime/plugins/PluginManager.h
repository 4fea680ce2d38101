#pragma once

#include "common/core/CallStatus.h"

#include <memory>
#include <string>

namespace ovrix::sdk {

class Plugin;
class PluginManagerObserver;

// The app's view of the SDK's plug-in registry.
class PluginManager {
public:
    virtual ~PluginManager() = default;

    // Registers the plug-in under its identifier, which must be unique and not empty. The
    // manager keeps a reference; the plug-in is initialised before this call returns.
    virtual CallStatus addPlugin(std::shared_ptr<Plugin> plugin) = 0;
    // Pauses (while the SDK runs) and destroys the plug-in, then forgets it.
    virtual CallStatus removePlugin(const std::string& identifier) = 0;
    // The registered plug-in, or null.
    virtual std::shared_ptr<Plugin> getPlugin(const std::string& identifier) = 0;
    // The observer must stay alive until it is removed.
    virtual void addObserver(PluginManagerObserver& observer) = 0;
    virtual void removeObserver(PluginManagerObserver& observer) = 0;
};

}  // namespace ovrix::sdk
