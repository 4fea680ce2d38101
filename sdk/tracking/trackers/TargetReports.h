#pragma once

#include "common/core/Timestamp.h"
#include "sdk/tracking/ExtendedTrackingQuality.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/TrackingInfoInternal.h"
#include "sdk/tracking/state/KnownTargetCoordinator.h"
#include "sdk/tracking/trackers/ReportTurn.h"

#include <list>
#include <utility>

namespace ovrix::universal_sdk {

// What an image or object tracker tells its observer of its targets, and when. A tick sorts the
// frame's targets into new, tracked and lost and reports trackingUpdatesBegin, then
// recognizedTarget for each new target, trackedTarget for each tracked one and lostTarget for
// each lost one, then runs the tracker's own steps over the tracked targets, then reports the
// changes of extended-tracking quality (new targets first). A disable reports every known
// target lost after a trackingUpdatesBegin of frame -1, then forceDisabled.
//
// Reports run one at a time, and nothing waits while the observer runs (ReportTurn): a disable
// during a report is reported when that report ends, before the tick returns; a disable outside
// a report reports from copies of the known lists, and the next tick's targets are all new; a
// tick that meets another thread's report skips its frame, its tracked list staying as it was.
//
// `Target` is a target as KnownTargetCoordinator takes it, with the extended-tracking fields of
// ExtendableTarget; `Observer` has the report operations of the tracker observers. A null
// observer hears nothing; the lists are kept all the same.
template <typename Target, typename Observer>
class TargetReports {
public:
    // Appends a target, made of `arguments` as Target's constructor takes them, to the frame that
    // the next processFrame reports. The frame's nodes serve tick after tick (a target that only
    // updated a tracked one was never shown to the observer), so a steady tick allocates none.
    // The tick's thread only.
    template <typename... Arguments>
    Target& addToFrame(Arguments&&... arguments) {
        if (_spareNodes.empty()) {
            return _frame.emplace_back(std::forward<Arguments>(arguments)...);
        }
        _frame.splice(_frame.end(), _spareNodes, _spareNodes.begin());
        _frame.back() = Target(std::forward<Arguments>(arguments)...);
        return _frame.back();
    }

    // One frame: the targets added since the last, in the tracker's order.
    // `betweenTargets(std::list<Target>& tracked)` runs after the lost reports. Returns the
    // tracked targets, valid until the next tick.
    template <typename BetweenTargets>
    std::list<Target>& processFrame(const TrackingInfoInternal& info, Observer* observer,
                                    BetweenTargets&& betweenTargets) {
        bool forget = false;
        if (!_turn.beginTick(forget)) {
            _spareNodes.splice(_spareNodes.end(), _frame);
            return _known.getTrackedTargets();
        }
        if (forget) {
            _known.clear();
        }
        _known.processTargets(_frame);
        // What is left updated tracked targets.
        _spareNodes.splice(_spareNodes.end(), _frame);
        reportLists(info, observer);
        betweenTargets(_known.getTrackedTargets());
        evaluateExtendedTrackingQuality(observer, _known.getNewTargets(), true);
        evaluateExtendedTrackingQuality(observer, _known.getTrackedTargets(), false);
        while (_turn.takeWaitingDisable()) {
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
        if (!_turn.beginDisable()) {
            return;
        }
        do {
            std::list<Target> lost;
            if (!_turn.markReportedLost()) {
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
        } while (_turn.takeWaitingDisable());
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

    // Changed only by the report that holds the turn.
    KnownTargetCoordinator<Target> _known;
    ReportTurn _turn;
    // The tick's thread only: the frame being built, and nodes for the frames to come.
    std::list<Target> _frame;
    std::list<Target> _spareNodes;
};

}  // namespace ovrix::universal_sdk
