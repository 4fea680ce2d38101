#pragma once

#include "common/core/Timestamp.h"

namespace ovrix::universal_sdk {
class TrackingInfoInternal;
}

namespace ovrix::sdk {

// The frame a tracker's reports of one update tick belong to, as its observer's
// trackingUpdatesBegin receives it. A view of the tracker's own record: valid during that call
// only.
class TrackingInfo {
public:
    explicit TrackingInfo(universal_sdk::TrackingInfoInternal& info);

    long getProcessedFrameId() const;
    const Timestamp& getInternalFrameTimestamp() const;

private:
    universal_sdk::TrackingInfoInternal& _info;
};

}  // namespace ovrix::sdk
