/*
 * Builds the mapper's configuration record from the store's current values, then optionally
 * overlays the ExternalPose preset.
 */
#include "engine/mapping/TrevaloConfiguration.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(TrevaloConfiguration, "TrevaloConfiguration", OVRIX_MAPPER_KEYS)

TrevaloConfiguration::TrevaloConfiguration(bool externalPose) {
    ConfigurationStore::Current<TrevaloConfiguration>::copyTo(*this);
    if (externalPose) {
        // Runs after the copy so that the preset's values override the configured ones for its
        // keys.
        ExternalPose::applyTo(*this);
    }
}

}  // namespace keldra
