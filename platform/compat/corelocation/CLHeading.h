#pragma once

// One compass reading: degrees from magnetic and true north, and its accuracy in degrees
// (negative when invalid).

#include "platform/compat/foundation/NSObject.h"

using CLLocationDirection = double;
using CLLocationDegrees = double;

// A heading filter that reports every change.
inline constexpr CLLocationDegrees kCLHeadingFilterNone = -1.0;

class CLHeading : public virtual NSObject {
public:
    CLHeading(CLLocationDirection magneticHeading, CLLocationDirection trueHeading, CLLocationDirection accuracy)
        : _magneticHeading(magneticHeading), _trueHeading(trueHeading), _headingAccuracy(accuracy) {}

    CLLocationDirection magneticHeading() const { return _magneticHeading; }
    CLLocationDirection trueHeading() const { return _trueHeading; }
    CLLocationDirection headingAccuracy() const { return _headingAccuracy; }

private:
    const CLLocationDirection _magneticHeading;
    const CLLocationDirection _trueHeading;
    const CLLocationDirection _headingAccuracy;
};
