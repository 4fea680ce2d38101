#pragma once

// The conversions between the public API's values and the SDK's that the trackers share.

#include "api/tracking/OXExtent.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "sdk/tracking/PlaneFilter.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"

#include <utility>

class OXTypeConverter : public virtual NSObject {
public:
    // 0 high accuracy; every other value energy saving.
    static ovrix::sdk::TrackerEfficiencyMode convertTrackerEfficiencyMode(NSUInteger trackerEfficiencyMode);
    // From the empty filter, each bit of the set adds its kinds: 1 horizontal upward, 2
    // horizontal downward, 4 horizontal, 8 vertical, 16 arbitrary, 32 any; other bits add none.
    static ovrix::sdk::PlaneFilter convertPlaneFilter(NSUInteger planeFilter);
    // 1, 2 and 3 as they are; every other value 0.
    static NSUInteger convertPlaneType(int planeType);
    // The SDK's extent (minimum, maximum).
    static OXExtent convertExtent(const std::pair<float, float>& extent);
};
