#include "sdk/runtime/sdk_object/VersionNumberInternal.h"

#include "common/core/SetClassicLocale.h"

#include <sstream>

// The project's version, given by the build for this file alone.
#ifndef OVRIX_VERSION_MAJOR
#error "OVRIX_VERSION_MAJOR, OVRIX_VERSION_MINOR and OVRIX_VERSION_PATCH come from the build"
#endif

namespace ovrix::universal_sdk {

VersionNumberInternal::VersionNumberInternal()
    : VersionNumberInternal(OVRIX_VERSION_MAJOR, OVRIX_VERSION_MINOR, OVRIX_VERSION_PATCH) {}

VersionNumberInternal::VersionNumberInternal(uint32_t major, uint32_t minor, uint32_t patch)
    : _major(major), _minor(minor), _patch(patch) {}

std::string VersionNumberInternal::toString() const {
    const common_code::SetClassicLocale classic;
    // The stream takes the global locale as it is now: the classic one.
    std::ostringstream text;
    text << _major << '.' << _minor << '.' << _patch;
    return text.str();
}

}  // namespace ovrix::universal_sdk
