#include "engine/image_tracking/ImageTrackerConfiguration.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(ImageTrackerConfiguration, "ImageTrackerConfiguration", OVRIX_IMAGE_TRACKER_KEYS)

ImageTrackerConfiguration::ImageTrackerConfiguration(bool lowPower, bool cylinder) {
    ConfigurationStore::Current<ImageTrackerConfiguration>::copyTo(*this);
    if (cylinder) {
        Cylinder::applyTo(*this);
    }
    if (lowPower) {
        LowPower::applyTo(*this);
    }
}

}  // namespace keldra
