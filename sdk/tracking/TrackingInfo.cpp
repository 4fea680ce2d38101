/*
 * Exposes a tracker's per-tick frame record to the app as a read-only view.
 */
#include "sdk/tracking/TrackingInfo.h"

#include "sdk/tracking/TrackingInfoInternal.h"

namespace ovrix::sdk {

TrackingInfo::TrackingInfo(universal_sdk::TrackingInfoInternal& info) : _info(info) {}

long TrackingInfo::getProcessedFrameId() const {
    return static_cast<long>(_info.processedFrameId);
}

const Timestamp& TrackingInfo::getInternalFrameTimestamp() const {
    return _info.frameTimestamp;
}

}  // namespace ovrix::sdk
