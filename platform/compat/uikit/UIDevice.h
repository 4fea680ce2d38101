#pragma once

// The device the app runs on, for its system version. The stand-in reports "12.0" until a host
// or test scripts another version; a test that sets one puts back what it found.

#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>

class UIDevice : public virtual NSObject {
public:
    static std::shared_ptr<UIDevice> currentDevice();

    // The operating system's version, such as "12.0". Any thread.
    std::string systemVersion() const;
};

namespace ovrix::compat {

// Replaces the version currentDevice() reports; returns the one it reported.
std::string setSystemVersion(std::string version);

}  // namespace ovrix::compat
