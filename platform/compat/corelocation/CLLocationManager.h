#pragma once

// The location services of the device. The platform layer asks whether the device can report
// its heading (it has a compass); the stand-in's device has none until a host or test scripts
// one, and a test that changes it puts back what it found.

#include "platform/compat/foundation/NSObject.h"

class CLLocationManager : public virtual NSObject {
public:
    // Any thread.
    static bool headingAvailable();
};

namespace ovrix::compat {

// Sets whether the device reports its heading; returns whether it did.
bool setHeadingAvailable(bool available);

}  // namespace ovrix::compat
