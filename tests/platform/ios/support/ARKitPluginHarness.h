#pragma once

// What the ARKit plug-in's tests hand it: the parameters a plug-in manager passes to
// initialize (the runtime parameters backed by their own store, so angle changes reach the
// plug-in's handler), and an AR bridge observer that keeps the session states it hears.

#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/tracking/ar_bridge/ARBridge.h"

#include <vector>

namespace ovrix::ios::test {

struct PluginParameters {
    PluginParameters() { runtime.setInternalRuntimeParameters(&runtimeStore); }
    PluginParameters(const PluginParameters&) = delete;
    PluginParameters& operator=(const PluginParameters&) = delete;

    ovrix::universal_sdk::RuntimeParametersInternal runtimeStore;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::CameraParameters camera;
    ovrix::sdk::TrackingParameters tracking;
    ovrix::universal_sdk::PluginParameterCollectionInternal collection{runtime, camera, tracking};
};

// Not locked: a test reads it on the thread the states arrive on, or after that thread joined.
class SessionStateRecorder : public ovrix::sdk::ARBridgeObserver {
public:
    void changedSessionState(ovrix::sdk::ARBridgeSessionState state) override {
        states.push_back(static_cast<int>(state));
    }
    void failedWithError(const ovrix::sdk::Error& error) override { errors.push_back(error.getCode()); }

    std::vector<int> states;
    std::vector<int> errors;
};

}  // namespace ovrix::ios::test
