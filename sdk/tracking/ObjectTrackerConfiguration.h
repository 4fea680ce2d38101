#pragma once

#include "sdk/tracking/TrackerEfficiencyMode.h"

#include <set>
#include <string>

namespace ovrix::sdk {

// What the app sets on an object tracker before it is created: the tracker manager hands it to
// the app's configuration callback once, and the tracker copies the values when it is made.
class ObjectTrackerConfiguration {
public:
    virtual ~ObjectTrackerConfiguration() = default;

    // The objects to keep tracking in a map of their surroundings once they leave the image.
    virtual void setExtendedTargets(const std::set<std::string>& targets) = 0;
    virtual void setTrackerEfficiencyMode(TrackerEfficiencyMode mode) = 0;
    // How many objects the engine tracks at the same time (1 unless set).
    virtual void setMaximumNumberOfConcurrentlyTrackableTargets(int maximum) = 0;
};

}  // namespace ovrix::sdk
