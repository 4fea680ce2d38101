#pragma once

#include "common/core/Timestamp.h"

#include <cstdint>

namespace ovrix::universal_sdk {

// The frame a tracker's reports of one update tick belong to.
class TrackingInfoInternal {
public:
    TrackingInfoInternal(std::int64_t frameId, const ovrix::sdk::Timestamp& timestamp)
        : processedFrameId(frameId), frameTimestamp(timestamp) {}

    std::int64_t processedFrameId;
    ovrix::sdk::Timestamp frameTimestamp;
};

}  // namespace ovrix::universal_sdk
