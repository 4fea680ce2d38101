/*
 * Copies the app's object tracker settings into the SDK's configuration: first the extended target
 * names as a string set, then the efficiency mode as OXTypeConverter converts it.
 */
#include "api/tracking/OXObjectTrackerConfiguration.h"

#include "api/tracking/NSArray_CppSetConversion.h"
#include "api/tracking/OXTypeConverter.h"
#include "sdk/tracking/ObjectTrackerConfiguration.h"

#include <set>
#include <string>

void OXObjectTrackerConfiguration::applyToUnderlyingObjectTrackerConfiguration(
    ovrix::sdk::ObjectTrackerConfiguration& configuration) const {
    // A nil array becomes an empty set.
    configuration.setExtendedTargets(_extendedTargets ? NSArray_CppSetConversion::toCppStringSet(*_extendedTargets)
                                                      : std::set<std::string>());
    configuration.setTrackerEfficiencyMode(OXTypeConverter::convertTrackerEfficiencyMode(_trackerEfficiencyMode));
}
