#pragma once

// The running process, for the operating system's version. The stand-in reports 12.0.0 until a
// host or test scripts another version; a test that sets one puts back what it found.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

struct NSOperatingSystemVersion {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
};

class NSProcessInfo : public virtual NSObject {
public:
    static std::shared_ptr<NSProcessInfo> processInfo();

    // Any thread.
    NSOperatingSystemVersion operatingSystemVersion() const;
};

namespace ovrix::compat {

// Replaces the version processInfo() reports; returns the one it reported.
NSOperatingSystemVersion setOperatingSystemVersion(NSOperatingSystemVersion version);

}  // namespace ovrix::compat
