#pragma once

#include "sdk/runtime/support/Identifier.h"

#include <string>

namespace ovrix::universal_sdk {

// The name of a service. Seven are known; the service factory builds Camera,
// ComputerVision, DeviceMotion and Scheduling.
class ServiceIdentifier {
public:
    static const ServiceIdentifier UNKNOWN;         // ""
    static const ServiceIdentifier Camera;          // "camera"
    static const ServiceIdentifier HtmlRenderer;    // "html"
    static const ServiceIdentifier ComputerVision;  // "computer_vision"
    static const ServiceIdentifier Location;        // "location"
    static const ServiceIdentifier DeviceMotion;    // "device_motion"
    static const ServiceIdentifier Scheduling;      // "scheduling"

    explicit ServiceIdentifier(std::string identifier);

    // The known identifier with this text; UNKNOWN for any other text.
    static const ServiceIdentifier& fromString(const std::string& text);

    const std::string& toString() const { return _identifier.toString(); }
    bool operator==(const ServiceIdentifier& other) const { return _identifier == other._identifier; }
    bool operator!=(const ServiceIdentifier& other) const { return !(*this == other); }

private:
    Identifier _identifier;
};

}  // namespace ovrix::universal_sdk
