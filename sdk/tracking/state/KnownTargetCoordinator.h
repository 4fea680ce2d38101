#pragma once

#include <algorithm>
#include <iterator>
#include <list>

namespace ovrix::universal_sdk {

// Splits each processed frame's targets into those first seen in it (new), those seen before
// and again (tracked) and those seen before but not in it (lost). A target is new in the frame
// it first appears in and tracked from the next frame on. `Target` tells two targets apart with
// operator== (the same target) and orders them with operator<; a tracked target takes a frame's
// data with updateTrackingData.
//
// The lists move their nodes between each other and the frame's list, so a frame costs no
// allocation beyond the caller's list. Used by its tracker on the update thread only.
template <typename Target>
class KnownTargetCoordinator {
public:
    // The frame's targets, in the tracker's order. `current` keeps the targets that updated a
    // tracked target, whose nodes the caller may use again.
    void processTargets(std::list<Target>& current) {
        mergeNewIntoTracked(_newTargets, _trackedTargets);
        _lostTargets.clear();

        // A target of this frame updates the first tracked target equal to it; only the tracked
        // list is searched, so two equal targets of one frame are both new.
        for (const Target& target : current) {
            const auto found = findEqual(_trackedTargets, target);
            if (found != _trackedTargets.end()) {
                found->updateTrackingData(target);
            }
        }
        // A tracked target that no target of this frame equals is lost; the lost list ends in
        // the reverse of the tracked order.
        for (auto it = _trackedTargets.begin(); it != _trackedTargets.end();) {
            const auto next = std::next(it);
            if (findEqual(current, *it) == current.end()) {
                _lostTargets.splice(_lostTargets.begin(), _trackedTargets, it);
            }
            it = next;
        }
        // The rest of the frame is new. The tracked list only lost targets that match none of
        // the frame, so what matched a tracked target before still does.
        for (auto it = current.begin(); it != current.end();) {
            const auto next = std::next(it);
            if (findEqual(_trackedTargets, *it) == _trackedTargets.end()) {
                _newTargets.splice(_newTargets.end(), current, it);
            }
            it = next;
        }
    }

    void processTargets(std::list<Target>&& current) { processTargets(current); }

    // Valid until the next processTargets.
    std::list<Target>& getNewTargets() { return _newTargets; }
    std::list<Target>& getTrackedTargets() { return _trackedTargets; }
    std::list<Target>& getLostTargets() { return _lostTargets; }

    // Copies of the targets that a frame without targets would report lost, in that order; the
    // lists stay as they are.
    std::list<Target> lostOnEmptyFrame() const {
        std::list<Target> newTargets(_newTargets);
        std::list<Target> lost(_trackedTargets);
        mergeNewIntoTracked(newTargets, lost);
        lost.reverse();
        return lost;
    }

    // Forgets every target without a frame: the next frame's targets are all new.
    void clear() {
        _newTargets.clear();
        _trackedTargets.clear();
        _lostTargets.clear();
    }

private:
    // Last frame's new targets join the tracked ones, in order; tracked targets come first among
    // equal keys.
    static void mergeNewIntoTracked(std::list<Target>& newTargets, std::list<Target>& trackedTargets) {
        auto tracked = trackedTargets.begin();
        while (!newTargets.empty()) {
            if (tracked == trackedTargets.end()) {
                trackedTargets.splice(trackedTargets.end(), newTargets);
                break;
            }
            auto run = newTargets.begin();
            while (run != newTargets.end() && *run < *tracked) {
                ++run;
            }
            trackedTargets.splice(tracked, newTargets, newTargets.begin(), run);
            ++tracked;
        }
    }

    static typename std::list<Target>::iterator findEqual(std::list<Target>& targets, const Target& target) {
        return std::find_if(targets.begin(), targets.end(), [&target](const Target& known) { return known == target; });
    }

    std::list<Target> _newTargets;
    std::list<Target> _trackedTargets;
    std::list<Target> _lostTargets;
};

}  // namespace ovrix::universal_sdk
