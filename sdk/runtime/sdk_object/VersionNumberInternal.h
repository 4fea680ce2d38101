#pragma once

#include "sdk/runtime/sdk_object/VersionNumber.h"

#include <cstdint>
#include <string>

namespace ovrix::universal_sdk {

class VersionNumberInternal : public ovrix::sdk::VersionNumber {
public:
    // The version of this build.
    VersionNumberInternal();
    VersionNumberInternal(uint32_t major, uint32_t minor, uint32_t patch);

    uint32_t getMajor() const override { return _major; }
    uint32_t getMinor() const override { return _minor; }
    uint32_t getPatch() const override { return _patch; }
    // Formatted under the classic locale (set process-wide for the duration of the call), so
    // a host locale with digit grouping never turns 1000 into "1,000".
    std::string toString() const override;

private:
    uint32_t _major;
    uint32_t _minor;
    uint32_t _patch;
};

}  // namespace ovrix::universal_sdk
