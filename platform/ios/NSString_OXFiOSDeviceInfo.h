#pragma once

// Comparisons of iOS version strings such as "12.4" (the receiver, `self`) with another version.
// The major part of a version is its text before the first "."; a version without "." is all
// major part.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

struct NSString_OXFiOSDeviceInfo {
    // The index of the first ".", or the length of a version without one.
    static NSUInteger indexForMajorVersion(const std::string& self);
    // YES for the same text, or when `version` is the receiver's beginning up to a ".":
    // "12.4" is "12" and "12.4", not "1".
    static bool isEqualToiOSVersion(const std::string& self, const std::string& version);
    // The receiver's major part, compared with the whole of `version` with numbers read as
    // numbers, is smaller ("12.4" is older than "13") or greater ("12.4" is newer than "9").
    static bool isOlderThaniOSVersion(const std::string& self, const std::string& version);
    static bool isNewerThaniOSVersion(const std::string& self, const std::string& version);
};
