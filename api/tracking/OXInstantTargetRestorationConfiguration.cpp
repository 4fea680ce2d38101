/*
 * Copies the app's expansion policy onto the SDK's restoration configuration while a saved instant
 * target is loaded.
 */
#include "api/tracking/OXInstantTargetRestorationConfiguration.h"

#include "sdk/tracking/InstantTargetRestorationConfiguration.h"

void OXInstantTargetRestorationConfiguration::applyToUnderlyingInstantTargetRestorationConfiguration(
    ovrix::sdk::InstantTargetRestorationConfiguration& configuration) const {
    // Only 0 allows expansion; 1, 2 or -1 all map to Disallow.
    configuration.setInstantTargetExpansionPolicy(_instantTargetExpansionPolicy != 0
                                                      ? ovrix::sdk::InstantTargetExpansionPolicy::Disallow
                                                      : ovrix::sdk::InstantTargetExpansionPolicy::Allow);
}
