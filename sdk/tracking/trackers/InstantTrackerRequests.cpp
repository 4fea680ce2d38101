/*
 * Keeps open hit tests and state changes in two vectors, each entry tagged with a ticket and the
 * generation of the handlers it went to. _oldestServed is a watermark: adds below it are refused.
 * takeConversion and settleStateChange remove one entry by ticket. abandonBefore raises the
 * watermark and moves every older entry out to the caller in insertion order. All of it runs under
 * one mutex, and no callback is ever invoked here.
 */
#include "sdk/tracking/trackers/InstantTrackerRequests.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

std::optional<InstantTrackerRequests::Ticket> InstantTrackerRequests::addConversion(std::uint64_t generation,
                                                                                    Conversion conversion) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // After abandonBefore(3) the watermark is 3, so a request for generation 2 gets nullopt while
    // one for generation 3 is kept.
    if (generation < _oldestServed) {
        return std::nullopt;
    }
    // One counter starting at 1 serves both lists, so a ticket names at most one entry across
    // conversions and state changes.
    const Ticket ticket = _nextTicket++;
    _conversions.push_back({ticket, generation, std::move(conversion)});
    return ticket;
}

InstantTrackerRequests::Conversion InstantTrackerRequests::takeConversion(Ticket ticket) {
    // Declared before the lock guard, so it outlives the guard. On a miss it is returned empty,
    // which is what a ticket already taken or abandoned yields.
    Conversion taken;
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto entry = std::find_if(_conversions.begin(), _conversions.end(),
                                    [ticket](const ConversionEntry& open) { return open.ticket == ticket; });
    if (entry != _conversions.end()) {
        taken = std::move(entry->conversion);
        _conversions.erase(entry);
    }
    return taken;
}

std::optional<InstantTrackerRequests::Ticket> InstantTrackerRequests::addStateChange(
    std::uint64_t generation, ovrix::sdk::InstantTrackingState requested) {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (generation < _oldestServed) {
        return std::nullopt;
    }
    const Ticket ticket = _nextTicket++;
    _stateChanges.push_back({ticket, generation, requested});
    return ticket;
}

bool InstantTrackerRequests::settleStateChange(Ticket ticket, std::uint64_t generation) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _stateChanges.erase(std::remove_if(_stateChanges.begin(), _stateChanges.end(),
                                       [ticket](const StateChangeEntry& open) { return open.ticket == ticket; }),
                        _stateChanges.end());
    // The entry is removed whatever the generation. The result only says whether the watermark has
    // not passed it: generation 2 after abandonBefore(3) gives false.
    return generation >= _oldestServed;
}

InstantTrackerRequests::Abandoned InstantTrackerRequests::abandonBefore(std::uint64_t generation) {
    Abandoned abandoned;
    const std::lock_guard<std::mutex> lock(_mutex);
    // max keeps the watermark from going back: abandonBefore(2) after abandonBefore(5) leaves it
    // at 5, and entries below 2 are already gone.
    _oldestServed = std::max(_oldestServed, generation);
    const auto older = [generation](const auto& open) { return open.generation < generation; };
    for (ConversionEntry& open : _conversions) {
        if (older(open)) {
            // Callbacks are moved out first; the moved-from entries are erased below by the same
            // predicate, so none is both returned and kept.
            abandoned.conversions.push_back(std::move(open.conversion));
        }
    }
    for (const StateChangeEntry& open : _stateChanges) {
        if (older(open)) {
            abandoned.stateChanges.push_back(open.requested);
        }
    }
    _conversions.erase(std::remove_if(_conversions.begin(), _conversions.end(), older), _conversions.end());
    _stateChanges.erase(std::remove_if(_stateChanges.begin(), _stateChanges.end(), older), _stateChanges.end());
    return abandoned;
}

}  // namespace ovrix::universal_sdk
