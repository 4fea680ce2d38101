/*
 * Gives the base class's copying a new default instance of this subclass.
 */
#include "api/OXNativeSDKStartupConfiguration.h"

std::shared_ptr<OXStartupConfiguration> OXNativeSDKStartupConfiguration::makeConfigurationOfSameClass() const {
    return std::make_shared<OXNativeSDKStartupConfiguration>();
}
