#pragma once

// The camera of an ARKit frame: where it is (a camera-to-world transform), its 3 x 3 intrinsics
// in pixels and how well it is tracked. A value the producer (a host or test) fills in.

#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/simd/simd.h"

enum ARTrackingState : NSInteger {
    ARTrackingStateNotAvailable = 0,
    ARTrackingStateLimited = 1,
    ARTrackingStateNormal = 2,
};

enum ARTrackingStateReason : NSInteger {
    ARTrackingStateReasonNone = 0,
    ARTrackingStateReasonInitializing = 1,
    ARTrackingStateReasonExcessiveMotion = 2,
    ARTrackingStateReasonInsufficientFeatures = 3,
    ARTrackingStateReasonRelocalizing = 4,
};

struct ARCameraScript {
    simd_float4x4 transform = matrix_identity_float4x4;
    simd_float3x3 intrinsics{};
    ARTrackingState trackingState = ARTrackingStateNormal;
    ARTrackingStateReason trackingStateReason = ARTrackingStateReasonNone;
    simd_float3 eulerAngles{};
};

class ARCamera : public virtual NSObject {
public:
    explicit ARCamera(const ARCameraScript& script) : _script(script) {}

    simd_float4x4 transform() const { return _script.transform; }
    simd_float3x3 intrinsics() const { return _script.intrinsics; }
    ARTrackingState trackingState() const { return _script.trackingState; }
    ARTrackingStateReason trackingStateReason() const { return _script.trackingStateReason; }
    simd_float3 eulerAngles() const { return _script.eulerAngles; }

private:
    const ARCameraScript _script;
};
