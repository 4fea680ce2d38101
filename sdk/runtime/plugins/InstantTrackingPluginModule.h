#pragma once

#include "sdk/runtime/plugins/TrackingPluginModule.h"

namespace ovrix::sdk {

// Tracks without a known target, for the instant tracker bound to it.
class InstantTrackingPluginModule : public TrackingPluginModule {
public:
    // The module's latest results while it initialises, and once it tracks.
    virtual universal_sdk::InstantState getInitializationState() const = 0;
    virtual universal_sdk::InstantState getTrackingState() const = 0;
    // The same into `state`, for a caller that asks every tick. By default they ask the
    // operations above, so a module written against those alone works unchanged; a module that
    // refills `state` in place, keeping its storage, overrides them.
    virtual void getInitializationState(universal_sdk::InstantState& state) const;
    virtual void getTrackingState(universal_sdk::InstantState& state) const;
};

}  // namespace ovrix::sdk
