#pragma once

#include "common/core/ParameterOption.h"

namespace ovrix::sdk {

// The switches a tracker is configured with at creation.
struct EnabledTag;
struct OnLoadedTriggerStateTag;
struct OnErrorTriggerStateTag;
struct OnDisabledTriggerStateTag;

// Whether the tracker starts enabled.
using Enabled = common_code::ParameterOption<EnabledTag>;
// Whether the tracker reports that its targets loaded, failed to load, or that it was disabled.
using OnLoadedTriggerState = common_code::ParameterOption<OnLoadedTriggerStateTag>;
using OnErrorTriggerState = common_code::ParameterOption<OnErrorTriggerStateTag>;
using OnDisabledTriggerState = common_code::ParameterOption<OnDisabledTriggerStateTag>;

}  // namespace ovrix::sdk
