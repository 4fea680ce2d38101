#pragma once

namespace keldra {

// The engine's build: configuration, build number (decimal digits, from the build's
// OVRIX_ENGINE_BUILD_NUMBER, else "0") and the date of the build in the C library's
// date-and-time form.
extern const char* const gBuildConfiguration;
extern const char* const gBuildNumber;
extern const char* const gBuildDate;

}  // namespace keldra
