/*
 * Defines the two region keys that can be passed as a server URL; each key's text is the same as
 * its constant's name.
 */
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"

namespace ovrix::sdk {

const std::string CloudRecognitionServiceConfiguration::CloudRecognitionServerURL_Europe =
    "CloudRecognitionServerURL_Europe";
const std::string CloudRecognitionServiceConfiguration::CloudRecognitionServerURL_Americas =
    "CloudRecognitionServerURL_Americas";

}  // namespace ovrix::sdk
