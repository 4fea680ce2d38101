#pragma once

// Receives a plane's convex hull from OXPlane::requestConvexHull, in the plane's own
// coordinates as the tracker reports them. Subclass it and override deliverResult, or use
// OXDefaultConvexPlaneHullDataProvider for boxed values. The base class ignores the hull.

#include "common/core/Point.h"
#include "platform/compat/foundation/NSObject.h"

#include <vector>

class OXConvexPlaneHullDataProvider : public virtual NSObject {
public:
    // deliverResult: the hull's points, valid during the call only; never NULL from a plane.
    virtual void deliverResult(const std::vector<ovrix::sdk::Point<float>>* /*points*/) {}
};
