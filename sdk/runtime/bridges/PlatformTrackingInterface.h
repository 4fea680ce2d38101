#pragma once

#include "sdk/runtime/parameters/TrackingParametersInternal.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"

namespace ovrix::universal_sdk {

// The core-side holder of tracking state: the tracking parameters (the processed frame id, -1
// until a tick delivers results) and the result bucket of the current tick. The platform's
// tracking module, the services, the plug-in manager and the tracker manager reach both
// through it. Both guard themselves.
class PlatformTrackingInterface {
public:
    PlatformTrackingInterface() = default;
    PlatformTrackingInterface(const PlatformTrackingInterface&) = delete;
    PlatformTrackingInterface& operator=(const PlatformTrackingInterface&) = delete;

    TrackingParametersInternal& getInternalTrackingParameters() { return _trackingParameters; }
    RecognizedTargetsBucketInternal& getRecognizedTargetsBucket() { return _recognizedTargetsBucket; }

private:
    TrackingParametersInternal _trackingParameters;
    RecognizedTargetsBucketInternal _recognizedTargetsBucket;
};

}  // namespace ovrix::universal_sdk
