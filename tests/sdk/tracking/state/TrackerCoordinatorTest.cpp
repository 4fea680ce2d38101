/*
 * Table-driven checks of how the coordinator enables and disables trackers as they are added and
 * when the app enables one, depending on what their plug-ins and modules answer. A Scenario lists
 * plug-ins, modules tied to a plug-in by index, and trackers tied to a module by index. Rig builds
 * them in that order and hands each tracker, with its module and plug-in, to one coordinator. The
 * other tests cover a disabled tracker whose rival is switched off, entries with a null part, and
 * a tracker toggled after its coordinator is destroyed.
 */
#include "sdk/tracking/state/TrackerCoordinator.h"

#include "tests/sdk/tracking/support/ScriptedCoordination.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::sdk::test {
namespace {

// Passed straight to each ScriptedTrackingPlugin. In the scenarios a false alongOthers stands for
// a plug-in that refuses trackers of other plug-ins, and a false multipleInterfaces for one that
// allows the trackers of only one module at a time.
struct PluginAnswers {
    bool alongOthers;
    bool multipleInterfaces;
};

// plugin indexes Scenario::plugins; a false canAdd gives a module that serves one active tracker,
// so adding a second tracker to it disables the first.
struct ModuleSetup {
    std::size_t plugin;
    bool canAdd;
};

struct Scenario {
    const char* name;
    std::vector<PluginAnswers> plugins;
    std::vector<ModuleSetup> modules;
    std::vector<std::size_t> trackerModules;  // the trackers, added in this order
    // The tracker the app then enables (module calls are counted from here on), if any.
    std::optional<std::size_t> enable;
    std::vector<bool> enabled;      // per tracker, at the end
    std::vector<std::size_t> sets;    // setActiveTracker calls per module
    std::vector<std::size_t> resets;  // resetActiveTracker calls per module
};

// Plug-ins, modules and trackers of a scenario, coordinated.
struct Rig {
    // The scenario's indexes are not checked: each module's plugin must be below plugins.size(),
    // and each entry of trackerModules must be below modules.size().
    explicit Rig(const Scenario& scenario) {
        for (std::size_t i = 0; i < scenario.plugins.size(); ++i) {
            plugins.push_back(std::make_unique<ScriptedTrackingPlugin>("com.ovrix.test." + std::to_string(i),
                                                                       scenario.plugins[i].alongOthers,
                                                                       scenario.plugins[i].multipleInterfaces));
        }
        for (const ModuleSetup& module : scenario.modules) {
            modules.push_back(std::make_unique<ScriptedTrackingModule>(module.canAdd));
            modulePlugins.push_back(module.plugin);
        }
        for (std::size_t module : scenario.trackerModules) {
            trackers.push_back(std::make_unique<ScriptedTracker>());
            // A tracker's plug-in is the one its module belongs to, looked up through
            // modulePlugins, so trackers of one module always share a plug-in.
            Entry entry{trackers.back().get(), modules[module].get(), plugins[modulePlugins[module]].get()};
            coordinator.addTracker(entry);
        }
    }

    // Held through unique_ptr so that the objects keep their addresses while the vectors grow,
    // because the entries handed to the coordinator point at them.
    std::vector<std::unique_ptr<ScriptedTrackingPlugin>> plugins;
    std::vector<std::unique_ptr<ScriptedTrackingModule>> modules;
    std::vector<std::size_t> modulePlugins;
    std::vector<std::unique_ptr<ScriptedTracker>> trackers;
    // Declared last, so it is destroyed first, before the trackers, modules and plug-ins that its
    // entries point at.
    Coordinator coordinator;
};

TEST(TrackerCoordinator, KeepsOnlyCompatibleTrackersEnabled) {
    const PluginAnswers agreeable{true, true};
    const PluginAnswers loner{false, true};
    const PluginAnswers oneInterface{true, false};
    // Reading the third row as an example: plug-in 0 refuses others, module 0 belongs to it and
    // module 1 to plug-in 1, tracker 0 sits on module 0 and tracker 1 on module 1. Enabling
    // tracker 0 leaves both off, with module 0 set once and each module reset once.
    const std::vector<Scenario> scenarios = {
        {"base answers: both stay", {agreeable}, {{0, true}}, {0, 0}, std::nullopt, {true, true}, {0}, {0}},
        {"a module that serves one active tracker: the first goes on add, unset",
         {agreeable}, {{0, false}}, {0, 0}, std::nullopt, {false, true}, {0}, {1}},
        {"plug-ins that refuse each other: enabling the first disables both",
         {loner, agreeable}, {{0, true}, {1, true}}, {0, 1}, 0, {false, false}, {1, 0}, {1, 1}},
        {"the same, added the other way round: enabling the agreeable one disables both",
         {loner, agreeable}, {{0, true}, {1, true}}, {1, 0}, 0, {false, false}, {0, 1}, {1, 1}},
        {"one interface at a time: trackers of different modules exclude",
         {oneInterface}, {{0, true}, {0, true}}, {0, 1}, std::nullopt, {false, true}, {0, 0}, {1, 0}},
        {"one interface at a time: one module keeps both",
         {oneInterface}, {{0, true}}, {0, 0}, std::nullopt, {true, true}, {0}, {0}},
        {"one interface at a time: enabling one of two modules disables both",
         {oneInterface}, {{0, true}, {0, true}}, {0, 1}, 0, {false, false}, {1, 0}, {1, 1}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Rig rig(scenario);
        for (std::size_t i = 0; i < rig.trackers.size(); ++i) {
            // Each tracker must have been added to its own module exactly once, whatever enabled
            // states it ends up with.
            const auto& added = rig.modules[scenario.trackerModules[i]]->added;
            EXPECT_EQ(std::count(added.begin(), added.end(), rig.trackers[i].get()), 1) << "tracker " << i;
        }
        if (scenario.enable) {
            // Clears the calls made while adding, so that sets and resets count only what the
            // enabling causes.
            for (auto& module : rig.modules) {
                module->forgetCalls();
            }
            rig.trackers[*scenario.enable]->setEnabledInternal(true);
        }
        for (std::size_t i = 0; i < rig.trackers.size(); ++i) {
            EXPECT_EQ(rig.trackers[i]->isEnabledInternal(), scenario.enabled[i]) << "tracker " << i;
        }
        for (std::size_t m = 0; m < rig.modules.size(); ++m) {
            EXPECT_EQ(rig.modules[m]->activated.size(), scenario.sets[m]) << "setActiveTracker of module " << m;
            EXPECT_EQ(rig.modules[m]->reset.size(), scenario.resets[m]) << "resetActiveTracker of module " << m;
        }
        // Disabled trackers stay registered: the coordinator keeps an entry for every tracker
        // added.
        EXPECT_EQ(rig.coordinator.trackerInformations.size(), rig.trackers.size());
    }
}

TEST(TrackerCoordinator, ADisabledTrackerIsNotEnabledAgainWhenItsRivalGoes) {
    // Two trackers on one module that serves one active tracker, so adding the second disables the
    // first. The empty expectation vectors are never read, because Rig uses only plug-ins, modules
    // and trackerModules.
    Rig rig({"", {{true, true}}, {{0, false}}, {0, 0}, std::nullopt, {}, {}, {}});
    ASSERT_FALSE(rig.trackers[0]->isEnabledInternal());
    rig.trackers[1]->setEnabledInternal(false);
    EXPECT_FALSE(rig.trackers[0]->isEnabledInternal());
    // The reset names tracker 1, the one just disabled, and not the tracker that was already off.
    EXPECT_EQ(rig.modules[0]->reset.back(), rig.trackers[1].get());
}

TEST(TrackerCoordinator, RefusesAnIncompleteEntry) {
    ScriptedTrackingPlugin plugin("com.ovrix.test", true, true);
    ScriptedTrackingModule module;
    ScriptedTracker tracker;
    Coordinator coordinator;
    const ovrix::test::LogCapture log;
    // Each entry lacks one of tracker, module or plug-in. All three are refused, and three log
    // lines result in all.
    for (Entry entry : {Entry{nullptr, &module, &plugin}, Entry{&tracker, nullptr, &plugin},
                        Entry{&tracker, &module, nullptr}}) {
        coordinator.addTracker(entry);
    }
    EXPECT_TRUE(coordinator.trackerInformations.empty());
    EXPECT_TRUE(module.added.empty());
    EXPECT_EQ(log.lines().size(), 3u);
    tracker.setEnabledInternal(false);
    EXPECT_TRUE(module.reset.empty()) << "no handler was installed";
}

TEST(TrackerCoordinator, ATrackerThatOutlivesItsCoordinatorStillTogglesItself) {
    ScriptedTrackingPlugin plugin("com.ovrix.test", true, true);
    ScriptedTrackingModule module;
    ScriptedTracker tracker;
    {
        // Destroyed at the end of the block, while the tracker, module and plug-in live on.
        Coordinator coordinator;
        Entry entry{&tracker, &module, &plugin};
        coordinator.addTracker(entry);
        // While the coordinator lives, a toggle reaches the module through it, giving one reset.
        tracker.setEnabledInternal(false);
        ASSERT_EQ(module.reset.size(), 1u);
    }
    tracker.setEnabledInternal(true);
    EXPECT_TRUE(tracker.isEnabledInternal());
    // The tracker still runs its own reaction to each change, in order: the false from inside the
    // block, then the true after it.
    EXPECT_EQ(tracker.reactions, (std::vector<bool>{false, true}));
    EXPECT_TRUE(module.activated.empty()) << "the handler reached a coordinator that is gone";
}

}  // namespace
}  // namespace ovrix::sdk::test
