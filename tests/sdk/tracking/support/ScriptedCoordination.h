#pragma once

// Trackers, tracking modules and plug-ins whose answers the test scripts and whose calls they
// count, for the tracker coordination.

#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/TrackingPluginModule.h"
#include "sdk/tracking/state/BaseTracker.h"
#include "sdk/tracking/state/TrackerCoordinator.h"

#include <atomic>
#include <string>
#include <vector>

namespace ovrix::sdk::test {

class ScriptedTracker : public universal_sdk::BaseTracker {
public:
    // All three trigger states are On, so only `enabled` and `range` vary between trackers built
    // here.
    explicit ScriptedTracker(std::string identifier = "com.ovrix.test.tracking",
                             Enabled enabled = Enabled::On,
                             ImageRecognitionRangeExtension range = ImageRecognitionRangeExtension::Auto)
        : BaseTracker(std::move(identifier), universal_sdk::BaseTrackerConfiguration(
                                                 enabled, OnLoadedTriggerState::On, OnErrorTriggerState::On,
                                                 OnDisabledTriggerState::On, range)) {}

    // Reports "scripted" whatever identifier was handed to the base configuration.
    std::string getIdentifier() const override { return "scripted"; }

    // The states doEnabledInternal saw, in order.
    std::vector<bool> reactions;

protected:
    // Called by BaseTracker when the enabled state is applied, so `reactions` shows each
    // transition in order, for example {true, false} for on then off.
    void doEnabledInternal(bool enabled) override { reactions.push_back(enabled); }
};

class ScriptedTrackingModule : public TrackingPluginModule {
public:
    // `canAdd` is returned as is by canAddActiveTracker and can be changed between calls.
    explicit ScriptedTrackingModule(bool canAdd = true) : canAdd(canAdd) {}

    std::string getIdentifier() const override { return "com.ovrix.test.tracking"; }
    bool canAddActiveTracker() const override { return canAdd; }
    void setActiveTracker(universal_sdk::BaseTracker& tracker) override { activated.push_back(&tracker); }
    void resetActiveTracker(universal_sdk::BaseTracker& tracker) override { reset.push_back(&tracker); }
    void addTracker(universal_sdk::BaseTracker& tracker) override { added.push_back(&tracker); }
    // Removals are not recorded, so `added` only grows.
    void removeTracker(universal_sdk::BaseTracker& /*tracker*/) override {}

    // Clears the activation and reset records only; `added` is kept so a test can check later
    // activations without losing registration history.
    void forgetCalls() {
        activated.clear();
        reset.clear();
    }

    bool canAdd;
    std::vector<universal_sdk::BaseTracker*> added;
    std::vector<universal_sdk::BaseTracker*> activated;
    std::vector<universal_sdk::BaseTracker*> reset;
};

class ScriptedTrackingPlugin : public Plugin {
public:
    ScriptedTrackingPlugin(std::string identifier, bool alongOthers, bool multipleInterfaces)
        : Plugin(std::move(identifier)), alongOthers(alongOthers), multipleInterfaces(multipleInterfaces) {}

    // Both capability answers read the public flags on each call, so a test can flip them
    // mid-test.
    bool canPerformTrackingOperationsAlongOtherPlugins() override { return alongOthers; }
    bool canUpdateMultipleTrackingInterfacesSimultaneously() override { return multipleInterfaces; }

    bool alongOthers;
    bool multipleInterfaces;
};

using Coordinator = universal_sdk::TrackerCoordinator<universal_sdk::BaseTracker, TrackingPluginModule, Plugin>;
using Entry = Coordinator::Information;

}  // namespace ovrix::sdk::test
