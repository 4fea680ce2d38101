#pragma once

// Receives the points of an instant tracker's point cloud. Subclass it and override
// deliverResult to read the points in place, or use OXDefaultInstantTrackingPointCloudDataProvider
// for boxed values. The base class ignores them.

#include "api/tracking/OXPoint3D.h"
#include "platform/compat/foundation/NSObject.h"

#include <vector>

class OXInstantTrackingPointCloudDataProvider : public virtual NSObject {
public:
    // deliverResult: the cloud's points, valid during the call only; never NULL from the tracker.
    virtual void deliverResult(const std::vector<OXPoint3D>* /*points*/) {}
};
