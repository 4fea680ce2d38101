#pragma once

namespace ovrix::universal_sdk {

// One tracker of the tracker coordination with the tracking module it is paired with and the
// plug-in that provides that module. None of them is owned here.
template <typename Tracker, typename Module, typename Plugin>
struct TrackerInformation {
    Tracker* tracker = nullptr;
    Module* module = nullptr;
    Plugin* plugin = nullptr;

    bool operator==(const TrackerInformation& other) const {
        return tracker == other.tracker && module == other.module && plugin == other.plugin;
    }
    bool operator!=(const TrackerInformation& other) const { return !(*this == other); }
};

}  // namespace ovrix::universal_sdk
