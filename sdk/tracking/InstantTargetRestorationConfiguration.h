#pragma once

#include "sdk/tracking/InstantTargetExpansionPolicy.h"

namespace ovrix::sdk {

// How a saved instant target is restored; the app sets it up in the callback of the load.
class InstantTargetRestorationConfiguration {
public:
    virtual ~InstantTargetRestorationConfiguration() = default;
    virtual void setInstantTargetExpansionPolicy(InstantTargetExpansionPolicy policy) = 0;
};

}  // namespace ovrix::sdk
