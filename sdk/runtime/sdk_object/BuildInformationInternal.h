#pragma once

#include "sdk/runtime/sdk_object/BuildInformation.h"

#include <string>

namespace ovrix::universal_sdk {

// Immutable build information with its JSON text, made once at construction.
class BuildInformationInternal : public ovrix::sdk::BuildInformation {
public:
    BuildInformationInternal(const char* buildConfiguration, const char* buildNumber, const char* buildDate);

    // The SDK's: its configuration and date, and the SDK's build number, "-", the engine's.
    static BuildInformationInternal createBuildInformationInternal();
    // The engine's.
    static BuildInformationInternal createCVBuildInformationInternal();

    const std::string& getBuildConfiguration() const override { return _buildConfiguration; }
    const std::string& getBuildNumber() const override { return _buildNumber; }
    const std::string& getBuildDate() const override { return _buildDate; }
    const std::string& toJSONString() const override { return _json; }

private:
    // A styled JSON object: members in key order, each on a line of its own indented by three
    // spaces as "key" : "value", the braces on lines of their own, a line feed at the end.
    std::string toJSONStringInternal() const;

    std::string _buildConfiguration;
    std::string _buildNumber;
    std::string _buildDate;
    std::string _json;
};

}  // namespace ovrix::universal_sdk
