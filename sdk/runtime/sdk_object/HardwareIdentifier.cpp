#include "sdk/runtime/sdk_object/HardwareIdentifier.h"

#include <utility>

namespace ovrix::universal_sdk {

// Defined in this order in one unit, so they are made in this order at load time.
const HardwareIdentifier HardwareIdentifier::UNKNOWN("");
const HardwareIdentifier HardwareIdentifier::Epson("epson");
const HardwareIdentifier HardwareIdentifier::ODG("odg");

HardwareIdentifier::HardwareIdentifier(std::string name) : Identifier(std::move(name)) {}

const HardwareIdentifier& HardwareIdentifier::fromString(const std::string& name) {
    for (const HardwareIdentifier* known : {&Epson, &ODG}) {
        if (known->toString() == name) {
            return *known;
        }
    }
    return UNKNOWN;
}

}  // namespace ovrix::universal_sdk
