#pragma once

// Which planes an instant tracker detects, set in the block of
// OXInstantTrackerConfiguration::enablePlaneDetection. A plain value object.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

class OXPlaneDetectionConfiguration : public virtual NSObject {
public:
    OXPlaneDetectionConfiguration() = default;

    // Bit set of plane kinds (OXTypeConverter::convertPlaneFilter): 0, none chosen.
    NSUInteger planeFilter() const { return _planeFilter; }
    void setPlaneFilter(NSUInteger planeFilter) { _planeFilter = planeFilter; }
    // Whether planes report their convex hulls: NO.
    bool enableConvexHull() const { return _enableConvexHull; }
    void setEnableConvexHull(bool enable) { _enableConvexHull = enable; }

private:
    NSUInteger _planeFilter = 0;
    bool _enableConvexHull = false;
};
