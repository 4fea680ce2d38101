#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/TrackingPluginModule.h"

namespace ovrix::sdk {

// Tracks image targets for the image trackers bound to it.
class ImageTrackingPluginModule : public TrackingPluginModule {
public:
    // The module's latest results for the tracker's targets.
    virtual universal_sdk::ImageState getTrackingState(ImageTracker& tracker) const = 0;
    // The same into `state`, for a caller that asks every tick: the state's storage is reused.
    virtual void getTrackingState(ImageTracker& tracker, universal_sdk::ImageState& state) const = 0;
    virtual Matrix4 getViewMatrix() const = 0;
};

}  // namespace ovrix::sdk
