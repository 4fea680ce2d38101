/*
 * Defines the known service identifiers and maps text back to them with a linear search over the
 * six named ones.
 */
#include "sdk/runtime/services/ServiceIdentifier.h"

#include <utility>

namespace ovrix::universal_sdk {

// Defined in this order in one unit, so they are made in this order at load time.
const ServiceIdentifier ServiceIdentifier::UNKNOWN("");
const ServiceIdentifier ServiceIdentifier::Camera("camera");
const ServiceIdentifier ServiceIdentifier::HtmlRenderer("html");
const ServiceIdentifier ServiceIdentifier::ComputerVision("computer_vision");
const ServiceIdentifier ServiceIdentifier::Location("location");
const ServiceIdentifier ServiceIdentifier::DeviceMotion("device_motion");
const ServiceIdentifier ServiceIdentifier::Scheduling("scheduling");

ServiceIdentifier::ServiceIdentifier(std::string identifier) : _identifier(std::move(identifier)) {}

const ServiceIdentifier& ServiceIdentifier::fromString(const std::string& text) {
    // UNKNOWN is not in the list; it is only the fallback, so fromString answers it for every text
    // that matches none of the six.
    for (const ServiceIdentifier* known : {&Camera, &HtmlRenderer, &ComputerVision, &Location, &DeviceMotion,
                                           &Scheduling}) {
        if (known->toString() == text) {
            // This answers the static object itself, so callers get the shared instance and not a
            // new identifier.
            return *known;
        }
    }
    return UNKNOWN;
}

}  // namespace ovrix::universal_sdk
