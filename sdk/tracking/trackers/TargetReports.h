#pragma once

#include "common/core/Timestamp.h"
#include "sdk/tracking/ExtendedTrackingQuality.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/TrackingInfoInternal.h"
#include "sdk/tracking/state/KnownTargetCoordinator.h"

#include <list>
#include <mutex>
#include <utility>

namespace ovrix::universal_sdk {

// What an image or object tracker tells its observer of its targets, and when. A tick sorts the
// frame's targets into new, tracked and lost and reports trackingUpdatesBegin, then
// recognizedTarget for each new target, trackedTarget for each tracked one and lostTarget for
// each lost one, then runs the tracker's own steps over the tracked targets, then reports the
// changes of extended-tracking quality (new targets first). A disable reports every known
// target lost after a trackingUpdatesBegin of frame -1, then forceDisabled.
//
// Reports run one at a time, and nothing waits while the observer runs:
//  - a disable during a report (from inside the observer, or from another thread) is reported
//    when that report ends, before the tick returns, from the known targets themselves;
//  - a disable outside a report reports from copies of the known lists, because the update
//    thread may be reading the tick's tracked list meanwhile and only the tick changes the
//    lists. The next tick forgets those targets without a word: its targets are all new;
//  - a tick that meets another thread's report skips its frame: it reports nothing and its
//    tracked list stays as it was.
//
// `Target` is a target as KnownTargetCoordinator takes it, with the extended-tracking fields of
// ExtendableTarget; `Observer` has the report operations of the tracker observers. A null
// observer hears nothing; the lists are kept all the same.
template <typename Target, typename Observer>
class TargetReports {
public:
    // One frame's targets in the tracker's order. `betweenTargets(std::list<Target>& tracked)`
    // runs after the lost reports. Returns the tracked targets, valid until the next tick.
    template <typename BetweenTargets>
    std::list<Target>& processTargets(std::list<Target> current, const TrackingInfoInternal& info, Observer* observer,
                                      BetweenTargets&& betweenTargets) {
        bool forget = false;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (_reporting) {
                return _known.getTrackedTargets();
            }
            _reporting = true;
            forget = std::exchange(_reportedLost, false);
        }
        if (forget) {
            _known.clear();
        }
        _known.processTargets(std::move(current));
        reportLists(info, observer);
        betweenTargets(_known.getTrackedTargets());
        evaluateExtendedTrackingQuality(observer, _known.getNewTargets(), true);
        evaluateExtendedTrackingQuality(observer, _known.getTrackedTargets(), false);
        while (takeWaitingDisable()) {
            _known.processTargets(std::list<Target>());
            reportLists(disabledFrame(), observer);
            if (observer != nullptr) {
                observer->forceDisabled();
            }
        }
        return _known.getTrackedTargets();
    }

    // The tracker was disabled: its known targets are lost.
    void reportDisabled(Observer* observer) {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (_reporting) {
                ++_waitingDisables;
                return;
            }
            _reporting = true;
        }
        do {
            std::list<Target> lost;
            bool reportedBefore = false;
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                reportedBefore = std::exchange(_reportedLost, true);
            }
            if (!reportedBefore) {
                lost = _known.lostOnEmptyFrame();
            }
            if (observer != nullptr) {
                TrackingInfoInternal frame = disabledFrame();
                observer->trackingUpdatesBegin(ovrix::sdk::TrackingInfo(frame));
                for (Target& target : lost) {
                    observer->lostTarget(target);
                }
                observer->forceDisabled();
            }
        } while (takeWaitingDisable());
    }

    // For every target of `targets` under extended tracking whose quality changed since the
    // frame before: updatedExtendedTrackingQuality with its previous and current quality. A
    // new target has no previous quality and passes its current one twice.
    static void evaluateExtendedTrackingQuality(Observer* observer, std::list<Target>& targets, bool newTargets) {
        if (observer == nullptr) {
            return;
        }
        for (Target& target : targets) {
            if (!target.extended || target.extendedTrackingQuality == target.previousExtendedTrackingQuality) {
                continue;
            }
            const auto current = static_cast<ovrix::sdk::ExtendedTrackingQuality>(target.extendedTrackingQuality);
            const auto previous =
                newTargets ? current
                           : static_cast<ovrix::sdk::ExtendedTrackingQuality>(target.previousExtendedTrackingQuality);
            observer->updatedExtendedTrackingQuality(target, previous, current);
        }
    }

    // For the update thread between ticks.
    const KnownTargetCoordinator<Target>& getKnownTargets() const { return _known; }

private:
    // The frame a disable's report belongs to: no frame.
    static TrackingInfoInternal disabledFrame() { return TrackingInfoInternal(-1, ovrix::sdk::Timestamp()); }

    void reportLists(TrackingInfoInternal frame, Observer* observer) {
        if (observer == nullptr) {
            return;
        }
        observer->trackingUpdatesBegin(ovrix::sdk::TrackingInfo(frame));
        for (Target& target : _known.getNewTargets()) {
            observer->recognizedTarget(target);
        }
        for (Target& target : _known.getTrackedTargets()) {
            observer->trackedTarget(target);
        }
        for (Target& target : _known.getLostTargets()) {
            observer->lostTarget(target);
        }
    }

    // The running report has ended: true while a disable waits (one per call), else the turn
    // is given up.
    bool takeWaitingDisable() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_waitingDisables > 0) {
            --_waitingDisables;
            return true;
        }
        _reporting = false;
        return false;
    }

    // Changed only by the report that holds the turn.
    KnownTargetCoordinator<Target> _known;
    std::mutex _mutex;
    // Guarded by _mutex: whether a report runs, the disables it is to report when it ends, and
    // whether the known targets were reported lost from copies.
    bool _reporting = false;
    unsigned _waitingDisables = 0;
    bool _reportedLost = false;
};

}  // namespace ovrix::universal_sdk
