/*
 * Builds the plug-in modules' errors: the enum's value as the numeric code, the fixed domain
 * string, the given message and the taken-over underlying error.
 */
#include "sdk/tracking/engine_plugin/PaviskIrError.h"

#include <utility>

namespace ovrix::universal_sdk {

ovrix::sdk::Error createPaviskIrError(PaviskIrError code, const std::string& message,
                                      std::unique_ptr<ovrix::sdk::Error> underlyingError) {
    return ovrix::sdk::Error(static_cast<int>(code), "com.ovrix.computer_vision_interface", message,
                             std::move(underlyingError));
}

}  // namespace ovrix::universal_sdk
