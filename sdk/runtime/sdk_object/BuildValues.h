#pragma once

namespace ovrix::universal_sdk {

// The SDK's build: configuration, build number (decimal digits, from the build's
// OVRIX_SDK_BUILD_NUMBER, else "0") and the date of the build in the C library's
// date-and-time form.
extern const char* const gBuildConfiguration;
extern const char* const gBuildNumber;
extern const char* const gBuildDate;

}  // namespace ovrix::universal_sdk
