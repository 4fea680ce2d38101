#pragma once

#include "sdk/runtime/plugins/PluginModule.h"
#include "sdk/tracking/TrackingTypes.h"

#include <string>

namespace ovrix::sdk {

// Base of the modules that trackers are bound to. The trackers and their coordination call
// these operations; the module's identifier names the tracking engine it serves.
class TrackingPluginModule : public PluginModule {
public:
    virtual std::string getIdentifier() const = 0;
    // Whether a tracker may become active while other trackers of this module are active.
    virtual bool canAddActiveTracker() const { return true; }
    virtual void setActiveTracker(universal_sdk::BaseTracker& /*tracker*/) {}
    virtual void resetActiveTracker(universal_sdk::BaseTracker& /*tracker*/) {}
    // Both must be implemented; the base versions do nothing and may be called by them.
    virtual void addTracker(universal_sdk::BaseTracker& tracker) = 0;
    virtual void removeTracker(universal_sdk::BaseTracker& tracker) = 0;
};

}  // namespace ovrix::sdk
