#pragma once

#include "sdk/runtime/support/Identifier.h"

#include <string>

namespace ovrix::universal_sdk {

// The display hardware the SDK runs on: two models of see-through glasses, or any other.
class HardwareIdentifier : public Identifier {
public:
    static const HardwareIdentifier UNKNOWN;  // ""
    static const HardwareIdentifier Epson;    // "epson"
    static const HardwareIdentifier ODG;      // "odg"

    explicit HardwareIdentifier(std::string name);

    // The known identifier whose text equals `name` exactly (letter case counts); UNKNOWN for
    // any other text.
    static const HardwareIdentifier& fromString(const std::string& name);
};

}  // namespace ovrix::universal_sdk
