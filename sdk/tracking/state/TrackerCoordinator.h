#pragma once

#include "common/logging/Logger.h"
#include "sdk/tracking/state/TrackerInformation.h"
#include "sdk/tracking/state/TrackerInternalHandlers.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace ovrix::universal_sdk {

// Decides which trackers may stay enabled together. Whenever a tracker is added, or a tracker's
// internal enabled state changes, every other tracker that is enabled stays so only when it is
// compatible with that tracker:
//  - trackers of different plug-ins when both plug-ins can track alongside other plug-ins;
//  - trackers of one plug-in that updates several tracking modules at once when the other
//    tracker's module can add an active tracker;
//  - trackers of a plug-in that updates one module at a time only on the same module, and only
//    when it can add an active tracker.
// A tracker disabled by this rule is not enabled again when its rival goes, and the rule is
// applied to every tracker it disables in turn (so two incompatible trackers end up disabled
// both when one of them is enabled).
//
// The coordinator takes no lock: its owner serialises adding trackers and changing their
// enabled states. The handlers it installs reach it only while it exists: a tracker that
// outlives it still changes its own state, and the handler does nothing.
template <typename Tracker, typename Module, typename Plugin>
class TrackerCoordinator {
public:
    using Information = TrackerInformation<Tracker, Module, Plugin>;

    TrackerCoordinator() = default;
    TrackerCoordinator(const TrackerCoordinator&) = delete;
    TrackerCoordinator& operator=(const TrackerCoordinator&) = delete;

    // Adds the tracker: applies the rule to the trackers so far on its behalf, then pairs it
    // with its module and installs the coordinator's handlers in it. An entry with a null
    // field changes nothing.
    void addTracker(Information& information) {
        if (information.tracker == nullptr || information.module == nullptr || information.plugin == nullptr) {
            common_code::Logger::log(common_code::LoggerLevelTag::Error, common_code::CategoryTag::Runtime,
                                     "A tracker can only be coordinated with its tracking module and plug-in.");
            return;
        }
        applyRule(information);
        trackerInformations.push_back(information);
        information.module->addTracker(*information.tracker);
        std::weak_ptr<TrackerCoordinator> coordinator = _self;
        TrackerInternalHandlers handlers;
        handlers.enabledInternalChanged = [coordinator](Tracker* tracker, bool) {
            if (const auto alive = coordinator.lock()) {
                alive->enabledInternalChanged(tracker);
            }
        };
        information.tracker->setHandlers(std::move(handlers));
    }

    // In order of addition. The owner removes entries itself.
    std::vector<Information> trackerInformations;

private:
    void enabledInternalChanged(Tracker* tracker) {
        std::size_t changed = 0;
        while (changed < trackerInformations.size() && trackerInformations[changed].tracker != tracker) {
            ++changed;
        }
        if (changed == trackerInformations.size()) {
            return;
        }
        // A copy: the rule below may nest into further changes.
        const Information entry = trackerInformations[changed];
        if (tracker->isEnabledInternal()) {
            entry.module->setActiveTracker(*tracker);
        } else {
            entry.module->resetActiveTracker(*tracker);
        }
        applyRule(entry);
    }

    // Every other enabled tracker stays enabled only when compatible with `changed`, the last
    // added first.
    void applyRule(const Information& changed) {
        for (std::size_t i = trackerInformations.size(); i-- > 0;) {
            const Information other = trackerInformations[i];
            if (other == changed) {
                continue;
            }
            other.tracker->setEnabledInternal(other.tracker->isEnabledInternal() && compatible(changed, other));
        }
    }

    static bool compatible(const Information& changed, const Information& other) {
        if (changed.plugin != other.plugin) {
            return changed.plugin->canPerformTrackingOperationsAlongOtherPlugins() &&
                   other.plugin->canPerformTrackingOperationsAlongOtherPlugins();
        }
        if (changed.plugin->canUpdateMultipleTrackingInterfacesSimultaneously()) {
            return other.module->canAddActiveTracker();
        }
        return changed.module == other.module && changed.module->canAddActiveTracker();
    }

    // The token the installed handlers reach the coordinator through; it owns nothing.
    std::shared_ptr<TrackerCoordinator> _self{this, [](TrackerCoordinator*) {}};
};

}  // namespace ovrix::universal_sdk
