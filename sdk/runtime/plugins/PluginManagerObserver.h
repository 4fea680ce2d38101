#pragma once

namespace ovrix::sdk {

class Plugin;

// Hears of plug-ins as they are added, removed, enabled and disabled; called on the thread that
// changed the plug-in set (enabled and disabled at the update tick that notices the change).
// Every notice does nothing unless overridden.
class PluginManagerObserver {
public:
    virtual ~PluginManagerObserver() = default;

    // Also called, once per enabled plug-in, when the observer is added.
    virtual void pluginAdded(Plugin& /*plugin*/) {}
    virtual void pluginRemoved(Plugin& /*plugin*/) {}
    virtual void pluginEnabled(Plugin& /*plugin*/) {}
    virtual void pluginDisabled(Plugin& /*plugin*/) {}
};

}  // namespace ovrix::sdk
