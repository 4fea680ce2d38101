#pragma once

#include "common/core/Error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ovrix::universal_sdk {

// Error codes of the domain "com.ovrix.instant_tracker".
enum class InstantTrackerError : std::int32_t {
    // No tracking module has installed the handler the operation needs.
    NoTrackingModule = 1001,
    SaveWhileInitializing = 1002,
    ResourceFailedToLoad = 1003,
    PlaneOrientationWhileTracking = 1005,
    ConversionWhileInitializing = 1009,
    PointCloudWhileInitializing = 1010,
};

// An error of the instant tracker's domain over `underlyingError`; making it logs it.
ovrix::sdk::Error createInstantTrackerError(InstantTrackerError code, const std::string& message,
                                            std::unique_ptr<ovrix::sdk::Error> underlyingError = nullptr);

}  // namespace ovrix::universal_sdk
