#pragma once

#include "sdk/tracking/PlaneFilter.h"

namespace ovrix::sdk {

// Which planes an instant tracker detects, and whether it reports their convex hulls.
class PlaneDetectionConfiguration {
public:
    virtual ~PlaneDetectionConfiguration() = default;
    virtual void setPlaneFilter(PlaneFilter filter) = 0;
    // Once on, hulls stay on for the configuration's life.
    virtual void enableConvexHull() = 0;
};

}  // namespace ovrix::sdk
