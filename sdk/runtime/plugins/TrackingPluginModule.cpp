/*
 * Empty base bodies of addTracker and removeTracker, which derived modules may call.
 */
#include "sdk/runtime/plugins/TrackingPluginModule.h"

namespace ovrix::sdk {

void TrackingPluginModule::addTracker(universal_sdk::BaseTracker& /*tracker*/) {}

void TrackingPluginModule::removeTracker(universal_sdk::BaseTracker& /*tracker*/) {}

}  // namespace ovrix::sdk
