/*
 * Builds a configuration record: the store's current values are copied in, then, in low-power
 * mode, the LowPower overrides are applied on top.
 */
#include "engine/slam_init/LocalizerConfiguration.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(LocalizerConfiguration, "LocalizerConfiguration", OVRIX_LOCALIZER_KEYS)

LocalizerConfiguration::LocalizerConfiguration(bool lowPower) {
    ConfigurationStore::Current<LocalizerConfiguration>::copyTo(*this);
    if (lowPower) {
        LowPower::applyTo(*this);
    }
}

}  // namespace keldra
