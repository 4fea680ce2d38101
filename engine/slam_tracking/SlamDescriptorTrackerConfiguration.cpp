/*
 * Builds the tracker's configuration record by copying the values currently in force, then
 * overlaying the HDTracking preset when HD tracking is requested.
 */
#include "engine/slam_tracking/SlamDescriptorTrackerConfiguration.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(SlamDescriptorTrackerConfiguration, "SlamDescriptorTrackerConfiguration",
                         OVRIX_SLAM_TRACKER_KEYS)

SlamDescriptorTrackerConfiguration::SlamDescriptorTrackerConfiguration(bool hdTracking) {
    ConfigurationStore::Current<SlamDescriptorTrackerConfiguration>::copyTo(*this);
    // The preset is applied after the copy, so its values overwrite the copied ones.
    if (hdTracking) {
        HDTracking::applyTo(*this);
    }
}

}  // namespace keldra
