#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/TrackingPluginModule.h"

namespace ovrix::sdk {

// Tracks image targets for the image trackers bound to it.
class ImageTrackingPluginModule : public TrackingPluginModule {
public:
    // The module's latest results for the tracker's targets.
    virtual universal_sdk::ImageState getTrackingState(ImageTracker& tracker) const = 0;
    // The same into `state`, for a caller that asks every tick. By default it asks the operation
    // above, so a module written against that one alone works unchanged; a module that refills
    // `state` in place, keeping its storage, overrides it.
    virtual void getTrackingState(ImageTracker& tracker, universal_sdk::ImageState& state) const;
    virtual Matrix4 getViewMatrix() const = 0;
};

}  // namespace ovrix::sdk
