#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/TrackingPluginModule.h"

namespace ovrix::sdk {

// Tracks object targets for the object trackers bound to it.
class ObjectTrackingPluginModule : public TrackingPluginModule {
public:
    // The module's latest results for the tracker's targets.
    virtual universal_sdk::ObjectState getTrackingState(ObjectTracker& tracker) const = 0;
    virtual Matrix4 getViewMatrix() const = 0;
};

}  // namespace ovrix::sdk
