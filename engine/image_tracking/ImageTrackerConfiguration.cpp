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

bool ImageTrackerConfiguration::operator==(const ImageTrackerConfiguration& other) const {
#define OVRIX_SAME_KEY(type, name, ...) &&name == other.name
    return true OVRIX_IMAGE_TRACKER_KEYS(OVRIX_SAME_KEY);
#undef OVRIX_SAME_KEY
}

}  // namespace keldra
