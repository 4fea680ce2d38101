/*
 * Builds the unnamed pose locations from an instant target or a plane record, copying their
 * matrices, and copies a location onto the heap.
 */
#include "sdk/tracking/state/RecognizedLocation.h"

#include "sdk/tracking/state/InstantTargetState.h"
#include "sdk/tracking/state/PlaneState.h"

namespace ovrix::universal_sdk {

RecognizedLocation::RecognizedLocation(const InstantTargetState& state)
    : TargetLocation(state.modelMatrix, state.viewMatrix), tracked(state.tracked) {}

// The plane record carries no tracked flag of its own.
RecognizedLocation::RecognizedLocation(const PlaneState& state)
    : TargetLocation(state.modelMatrix, state.viewMatrix), tracked(true) {}

RecognizedLocation* RecognizedLocation::clone() const {
    return new RecognizedLocation(*this);
}

}  // namespace ovrix::universal_sdk
