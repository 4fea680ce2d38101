#pragma once

#include <cstdint>
#include <string>

namespace ovrix::sdk {

// The SDK's version.
class VersionNumber {
public:
    virtual ~VersionNumber() = default;

    virtual uint32_t getMajor() const = 0;
    virtual uint32_t getMinor() const = 0;
    virtual uint32_t getPatch() const = 0;
    // "major.minor.patch" in plain decimal digits, whatever locale the host has installed.
    virtual std::string toString() const = 0;
};

}  // namespace ovrix::sdk
