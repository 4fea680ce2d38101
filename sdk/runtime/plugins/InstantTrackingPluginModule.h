#pragma once

#include "sdk/runtime/plugins/TrackingPluginModule.h"

namespace ovrix::sdk {

// Tracks without a known target, for the instant tracker bound to it.
class InstantTrackingPluginModule : public TrackingPluginModule {
public:
    // The module's latest results while it initialises, and once it tracks.
    virtual universal_sdk::InstantState getInitializationState() const = 0;
    virtual universal_sdk::InstantState getTrackingState() const = 0;
};

}  // namespace ovrix::sdk
