#pragma once

// An AR-bridge module whose session is scripted by the test: its state, the pose and raycast
// answers, and counts of what the bridge asked. Header-only, so that benchmarks can use it.

#include "common/core/CallValue.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/ARBridgePluginModule.h"
#include "sdk/tracking/ar_bridge/ARBridge.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"

#include <string>
#include <vector>

namespace ovrix::sdk::test {

class ScriptedARBridgeModule : public ARBridgePluginModule {
public:
    // Which handlers addARBridge installs.
    enum class Install { All, None, SessionStateOnly };

    explicit ScriptedARBridgeModule(Install install = Install::All) : _install(install) {}

    std::string getIdentifier() const override { return "com.ovrix.test.arbridge"; }

    void addARBridge(universal_sdk::ARBridgeInternal& bridge) override {
        added.push_back(&bridge);
        _bridge = &bridge;
        if (_install == Install::None) {
            return;
        }
        universal_sdk::ARBridgeInternalHandlers handlers;
        handlers.sessionState = [this] { return sessionState; };
        if (_install == Install::All) {
            handlers.resetSession = [this] { ++resets; };
            handlers.trackedCameraPose = [this] {
                ++poseCalls;
                return pose;
            };
            handlers.raycast = [this](Point<float> point) {
                ++raycastCalls;
                lastRaycastPoint = point;
                return raycastAnswer;
            };
        }
        bridge.setHandlers(std::move(handlers));
    }

    void removeARBridge(universal_sdk::ARBridgeInternal& bridge) override {
        removed.push_back(&bridge);
        if (_bridge == &bridge) {
            _bridge = nullptr;
        }
    }

    // The platform reports a new state: kept, and told to the attached bridge's observer.
    void reportSessionState(ARBridgeSessionState state) {
        sessionState = state;
        if (_bridge != nullptr) {
            if (auto observer = _bridge->getObserver()) {
                observer->changedSessionState(state);
            }
        }
    }

    ARBridgeSessionState sessionState = ARBridgeSessionState::NotInitialized;
    CallValue<Matrix4> pose = CallValue<Matrix4>::SuccessCallValue(Matrix4());
    CallValue<Point3D<float>> raycastAnswer = CallValue<Point3D<float>>::SuccessCallValue(Point3D<float>{});

    std::vector<const universal_sdk::ARBridgeInternal*> added;
    std::vector<const universal_sdk::ARBridgeInternal*> removed;
    int resets = 0;
    int poseCalls = 0;
    int raycastCalls = 0;
    Point<float> lastRaycastPoint;

private:
    const Install _install;
    universal_sdk::ARBridgeInternal* _bridge = nullptr;
};

}  // namespace ovrix::sdk::test
