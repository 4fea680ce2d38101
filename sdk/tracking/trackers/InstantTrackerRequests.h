#pragma once

#include "common/core/Point3D.h"
#include "sdk/tracking/InstantTrackingState.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ovrix::universal_sdk {

// The hit tests and state changes an instant tracker handed to its tracking module and the
// module has not answered yet, each under the generation of the handlers it went to. A module
// that lets go of the tracker (its handlers replaced: the plug-in went, or another module took
// the tracker) drops what it had not answered, and so does one whose tracker goes: the tracker
// then takes the requests of the old handlers out (abandonBefore) and answers them itself. An
// answer the old handlers still give afterwards counts no more: every hit test is answered
// exactly once, and a state change the tracker answered is not answered again.
//
// Threads: any. One lock, held for a few statements and never while calling out.
class InstantTrackerRequests {
public:
    using Conversion = std::function<void(bool, ovrix::sdk::Point3D<float>)>;
    using Ticket = std::uint64_t;

    // What the replaced handlers never answered, in the order it was asked.
    struct Abandoned {
        std::vector<Conversion> conversions;
        std::vector<ovrix::sdk::InstantTrackingState> stateChanges;
    };

    // Keeps the hit test for the handlers of `generation`; nothing when those were replaced
    // already (the caller answers it then).
    std::optional<Ticket> addConversion(std::uint64_t generation, Conversion conversion);
    // The hit test's callback, taken out; empty once it was answered or abandoned.
    Conversion takeConversion(Ticket ticket);

    // Notes the state change asked of the handlers of `generation`; nothing when those were
    // replaced already.
    std::optional<Ticket> addStateChange(std::uint64_t generation, ovrix::sdk::InstantTrackingState requested);
    // The module answers the state change asked of the handlers of `generation`: whether the
    // answer still counts, which it does until those handlers are replaced (a module may answer
    // one change more than once, a failed step and then the change).
    bool settleStateChange(Ticket ticket, std::uint64_t generation);

    // Takes out every request made to handlers older than `generation`; later requests to
    // those are refused.
    Abandoned abandonBefore(std::uint64_t generation);

private:
    struct ConversionEntry {
        Ticket ticket;
        std::uint64_t generation;
        Conversion conversion;
    };
    struct StateChangeEntry {
        Ticket ticket;
        std::uint64_t generation;
        ovrix::sdk::InstantTrackingState requested;
    };

    std::mutex _mutex;
    // Guarded by _mutex.
    Ticket _nextTicket = 1;
    std::uint64_t _oldestServed = 0;
    std::vector<ConversionEntry> _conversions;
    std::vector<StateChangeEntry> _stateChanges;
};

}  // namespace ovrix::universal_sdk
