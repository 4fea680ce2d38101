#pragma once

#include "sdk/tracking/InstantTargetRestorationConfiguration.h"

namespace ovrix::universal_sdk {

// How a saved instant target is restored; a restored map is not expanded unless the app allows
// it.
class InstantTargetRestorationConfigurationInternal : public ovrix::sdk::InstantTargetRestorationConfiguration {
public:
    void setInstantTargetExpansionPolicy(ovrix::sdk::InstantTargetExpansionPolicy policy) override {
        _expansionPolicy = policy;
    }
    ovrix::sdk::InstantTargetExpansionPolicy getInstantTargetExpansionPolicy() const { return _expansionPolicy; }

private:
    ovrix::sdk::InstantTargetExpansionPolicy _expansionPolicy = ovrix::sdk::InstantTargetExpansionPolicy::Disallow;
};

}  // namespace ovrix::universal_sdk
