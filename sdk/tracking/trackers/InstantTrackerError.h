#pragma once

#include "common/core/Error.h"
#include "sdk/tracking/InstantTrackingState.h"

#include <cstdint>
#include <memory>
#include <optional>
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
    // A setting the tracker refuses: a device height out of its range, a plane orientation
    // that is not a number of degrees, a state outside the enumeration.
    DeviceHeightOutOfRange = 1011,
    PlaneOrientationNotFinite = 1012,
    UnknownInstantTrackingState = 1013,
};

// The device heights above the ground (metres) the tracker takes, both included: from a phone
// lying on a table to one held out of a high window. Beyond them the map's scale, which the
// height sets, is meaningless or lost in the single precision of its points.
inline constexpr float kLeastDeviceHeightAboveGround = 0.01f;
inline constexpr float kMostDeviceHeightAboveGround = 1000.0f;

// An error of the instant tracker's domain over `underlyingError`; making it logs it.
ovrix::sdk::Error createInstantTrackerError(InstantTrackerError code, const std::string& message,
                                            std::unique_ptr<ovrix::sdk::Error> underlyingError = nullptr);

// The error that refuses a setting, or nothing for one the tracker takes: a height within
// [kLeastDeviceHeightAboveGround, kMostDeviceHeightAboveGround], an orientation (degrees) that
// is a finite number, a state of the enumeration.
std::optional<ovrix::sdk::Error> deviceHeightAboveGroundRefusal(float height);
std::optional<ovrix::sdk::Error> trackingPlaneOrientationRefusal(float angle);
std::optional<ovrix::sdk::Error> instantTrackingStateRefusal(ovrix::sdk::InstantTrackingState state);

}  // namespace ovrix::universal_sdk
