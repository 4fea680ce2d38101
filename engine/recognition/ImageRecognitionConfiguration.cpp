/*
 * Defines the recognition section's storage from its key list, and builds each record from the
 * values in force when it is constructed.
 */
#include "engine/recognition/ImageRecognitionConfiguration.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(ImageRecognitionConfiguration, "ImageRecognitionConfiguration", OVRIX_RECOGNITION_KEYS)

ImageRecognitionConfiguration::ImageRecognitionConfiguration() {
    ConfigurationStore::Current<ImageRecognitionConfiguration>::copyTo(*this);
}

}  // namespace keldra
