/*
 * Copies three build strings from a core object once, at construction. toJSONString asks whichever
 * core pointer is stored at call time. A later setBuildInformationPtr changes only that answer,
 * never the copies, and the atomic lets it run concurrently with readers.
 */
#include "platform/ios/OXSDKBuildInformation.h"

OXSDKBuildInformation::OXSDKBuildInformation(const ovrix::sdk::BuildInformation* buildInformation)
    : _buildInformationPtr(buildInformation),
      _buildDate(buildInformation != nullptr ? buildInformation->getBuildDate() : std::string()),
      _buildNumber(buildInformation != nullptr ? buildInformation->getBuildNumber() : std::string()),
      _buildConfiguration(buildInformation != nullptr ? buildInformation->getBuildConfiguration() : std::string()) {}

std::string OXSDKBuildInformation::toJSONString() const {
    const ovrix::sdk::BuildInformation* buildInformation = _buildInformationPtr.load();
    return buildInformation != nullptr ? buildInformation->toJSONString() : std::string();
}
