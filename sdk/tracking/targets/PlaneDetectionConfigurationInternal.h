#pragma once

#include "sdk/tracking/PlaneDetectionConfiguration.h"

namespace ovrix::universal_sdk {

// Which planes an instant tracker detects: horizontal ones facing up, without hulls, unless the
// app asks for more.
class PlaneDetectionConfigurationInternal : public ovrix::sdk::PlaneDetectionConfiguration {
public:
    void setPlaneFilter(ovrix::sdk::PlaneFilter filter) override { _planeFilter = filter; }
    void enableConvexHull() override { _convexHullEnabled = true; }

    ovrix::sdk::PlaneFilter getPlaneFilter() const { return _planeFilter; }
    bool isConvexHullEnabled() const { return _convexHullEnabled; }

private:
    ovrix::sdk::PlaneFilter _planeFilter = ovrix::sdk::PlaneFilter::HorizontalUpward;
    bool _convexHullEnabled = false;
};

}  // namespace ovrix::universal_sdk
