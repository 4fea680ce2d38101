/*
 * Declares Identifier, a string wrapper with equality by string comparison.
 */
#pragma once

#include <string>

namespace ovrix::universal_sdk {

// A name, compared byte for byte.
class Identifier {
public:
    explicit Identifier(std::string identifier);

    const std::string& toString() const { return _identifier; }
    // Case and encoding are not normalized: differing bytes make two names unequal.
    bool operator==(const Identifier& other) const { return _identifier == other._identifier; }
    bool operator!=(const Identifier& other) const { return !(*this == other); }

private:
    std::string _identifier;
};

}  // namespace ovrix::universal_sdk
