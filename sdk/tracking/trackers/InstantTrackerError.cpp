#include "sdk/tracking/trackers/InstantTrackerError.h"

#include <utility>

namespace ovrix::universal_sdk {

ovrix::sdk::Error createInstantTrackerError(InstantTrackerError code, const std::string& message,
                                            std::unique_ptr<ovrix::sdk::Error> underlyingError) {
    return ovrix::sdk::Error(static_cast<int>(code), "com.ovrix.instant_tracker", message, std::move(underlyingError));
}

}  // namespace ovrix::universal_sdk
