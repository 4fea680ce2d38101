/*
 * Builds the instant tracker's errors, and the checks that refuse a setting before it is stored.
 * Each check returns nothing for a value it accepts, and otherwise an error whose message quotes
 * the value. The value is written in the classic locale, so the message reads the same in every
 * process.
 */
#include "sdk/tracking/trackers/InstantTrackerError.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <utility>

namespace ovrix::universal_sdk {

namespace {

// A value as the app would write it, whatever the process's locale.
std::string written(float value) {
    // The stream is imbued before writing, so 0.01f comes out as "0.01" even where the process
    // locale uses a decimal comma. The default six significant digits write 1000.0f as "1000".
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

}  // namespace

ovrix::sdk::Error createInstantTrackerError(InstantTrackerError code, const std::string& message,
                                            std::unique_ptr<ovrix::sdk::Error> underlyingError) {
    // The enumerator's number becomes the error code, e.g. DeviceHeightOutOfRange gives 1011 in
    // this domain.
    return ovrix::sdk::Error(static_cast<int>(code), "com.ovrix.instant_tracker", message, std::move(underlyingError));
}

std::optional<ovrix::sdk::Error> deviceHeightAboveGroundRefusal(float height) {
    // Written so that NaN is refused.
    if (height >= kLeastDeviceHeightAboveGround && height <= kMostDeviceHeightAboveGround) {
        // Both bounds are inclusive: 0.01 and 1000 are accepted, while 0.005 or an infinity falls
        // through to the error.
        return std::nullopt;
    }
    return createInstantTrackerError(InstantTrackerError::DeviceHeightOutOfRange,
                                     "Device height above ground " + written(height) +
                                         " refused: it must be a number of metres from " +
                                         written(kLeastDeviceHeightAboveGround) + " to " +
                                         written(kMostDeviceHeightAboveGround) + ".");
}

std::optional<ovrix::sdk::Error> trackingPlaneOrientationRefusal(float angle) {
    // Refuses only NaN and the two infinities; any finite angle, 720 or -90 alike, is accepted as
    // it is.
    if (std::isfinite(angle)) {
        return std::nullopt;
    }
    return createInstantTrackerError(InstantTrackerError::PlaneOrientationNotFinite,
                                     "Tracking plane orientation " + written(angle) +
                                         " refused: it must be a finite number of degrees.");
}

std::optional<ovrix::sdk::Error> instantTrackingStateRefusal(ovrix::sdk::InstantTrackingState state) {
    if (state == ovrix::sdk::InstantTrackingState::Initializing || state == ovrix::sdk::InstantTrackingState::Tracking) {
        return std::nullopt;
    }
    // The message quotes the state's raw integer, since a value outside the enumeration has no
    // name to print.
    return createInstantTrackerError(InstantTrackerError::UnknownInstantTrackingState,
                                     "Instant tracking state " + std::to_string(static_cast<std::int32_t>(state)) +
                                         " refused: it is neither Initializing (0) nor Tracking (1).");
}

}  // namespace ovrix::universal_sdk
