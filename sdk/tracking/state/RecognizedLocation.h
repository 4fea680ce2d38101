#pragma once

#include "sdk/tracking/state/TargetLocation.h"

namespace ovrix::universal_sdk {

class InstantTargetState;
class PlaneState;

// A pose without a name of its own: an instant tracker's initialization pose, instant target
// or plane.
class RecognizedLocation : public TargetLocation {
public:
    // Identity matrices, untracked.
    RecognizedLocation() = default;
    explicit RecognizedLocation(const InstantTargetState& state);
    // A reported plane is always tracked.
    explicit RecognizedLocation(const PlaneState& state);
    RecognizedLocation(const RecognizedLocation&) = default;
    RecognizedLocation& operator=(const RecognizedLocation&) = default;
    ~RecognizedLocation() override = default;

    // The rendering flows have nothing to adapt in a location.
    void convertForDefaultRenderingFlow() override {}
    void convertFor2dRenderingFlow(CalibrationManagerInternal& /*calibrationManager*/) override {}
    void convertFor3dRenderingFlow(CalibrationManagerInternal& /*calibrationManager*/, EyePosition /*eye*/) override {}

    // A copy on the heap, owned by the caller; derived locations copy themselves whole.
    virtual RecognizedLocation* clone() const;

    bool tracked = false;
};

}  // namespace ovrix::universal_sdk
