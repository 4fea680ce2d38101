#pragma once

// How a saved instant target is restored, set in the restoration block of
// OXInstantTracker::loadExistingInstantTargetWithTargetCollectionResource.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

namespace ovrix::sdk {
class InstantTargetRestorationConfiguration;
}

class OXInstantTargetRestorationConfiguration : public virtual NSObject {
public:
    OXInstantTargetRestorationConfiguration() = default;

    // 0 lets the restored map grow, any other value keeps it as saved: 1.
    NSInteger instantTargetExpansionPolicy() const { return _instantTargetExpansionPolicy; }
    void setInstantTargetExpansionPolicy(NSInteger policy) { _instantTargetExpansionPolicy = policy; }

    // Category CPPConversion.
    void applyToUnderlyingInstantTargetRestorationConfiguration(
        ovrix::sdk::InstantTargetRestorationConfiguration& configuration) const;

private:
    NSInteger _instantTargetExpansionPolicy = 1;
};
