#pragma once

#include "sdk/tracking/trackers/ExtendedTargetsParameter.h"

namespace ovrix::universal_sdk {

// An object tracker's parameters: its extended targets, and who hears of a change. An object
// tracker has no thresholds.
class ObjectTrackerInternalParameters : public ExtendedTargetsParameter {};

}  // namespace ovrix::universal_sdk
