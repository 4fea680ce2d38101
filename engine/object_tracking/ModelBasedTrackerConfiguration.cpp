/*
 * Registers the tracker's configuration section and fills each new record from the values the
 * configuration store holds at that moment.
 */
#include "engine/object_tracking/ModelBasedTrackerConfiguration.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(ModelBasedTrackerConfiguration, "ModelBasedTrackerConfiguration",
                         OVRIX_MODEL_BASED_TRACKER_KEYS)

ModelBasedTrackerConfiguration::ModelBasedTrackerConfiguration() {
    ConfigurationStore::Current<ModelBasedTrackerConfiguration>::copyTo(*this);
}

}  // namespace keldra
