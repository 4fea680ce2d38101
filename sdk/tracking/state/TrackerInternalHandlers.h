#pragma once

#include <functional>

namespace ovrix::universal_sdk {

class BaseTracker;

// What a tracker calls when the coordinator's view of it changes: installed by the tracker
// coordinator when the tracker joins it, empty until then.
struct TrackerInternalHandlers {
    // Called after the tracker's internal enabled state changed, with the new state.
    std::function<void(BaseTracker*, bool)> enabledInternalChanged;
};

}  // namespace ovrix::universal_sdk
