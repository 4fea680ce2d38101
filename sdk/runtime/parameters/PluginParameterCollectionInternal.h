/*
 * Implements the plug-in parameter collection over three facades passed in at construction. Each
 * const and non-const getter pair hands back the same referenced object, so a change made through
 * the non-const getter is a change to the facade that the platform module itself holds.
 */
#pragma once

#include "sdk/runtime/parameters/PluginParameterCollection.h"

namespace ovrix::universal_sdk {

// Bundles the platform modules' parameter facades for one plug-in's initialisation; owns
// nothing.
class PluginParameterCollectionInternal : public ovrix::sdk::PluginParameterCollection {
public:
    PluginParameterCollectionInternal(ovrix::sdk::RuntimeParameters& runtimeParameters,
                                      ovrix::sdk::CameraParameters& cameraParameters,
                                      ovrix::sdk::TrackingParameters& trackingParameters);

    const ovrix::sdk::RuntimeParameters& getRuntimeParameters() const override { return _runtimeParameters; }
    ovrix::sdk::RuntimeParameters& getRuntimeParameters() override { return _runtimeParameters; }
    const ovrix::sdk::CameraParameters& getCameraParameters() const override { return _cameraParameters; }
    ovrix::sdk::CameraParameters& getCameraParameters() override { return _cameraParameters; }
    const ovrix::sdk::TrackingParameters& getTrackingParameters() const override { return _trackingParameters; }
    ovrix::sdk::TrackingParameters& getTrackingParameters() override { return _trackingParameters; }

private:
    // Reference members make the collection non-assignable, and a copy is just another view of the
    // same three facades.
    ovrix::sdk::RuntimeParameters& _runtimeParameters;
    ovrix::sdk::CameraParameters& _cameraParameters;
    ovrix::sdk::TrackingParameters& _trackingParameters;
};

}  // namespace ovrix::universal_sdk
