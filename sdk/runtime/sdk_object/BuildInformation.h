#pragma once

#include <string>

namespace ovrix::sdk {

// How a library of the SDK was built.
class BuildInformation {
public:
    virtual ~BuildInformation() = default;

    virtual const std::string& getBuildConfiguration() const = 0;
    virtual const std::string& getBuildNumber() const = 0;
    virtual const std::string& getBuildDate() const = 0;
    // The three values as a JSON object ("buildConfiguration", "buildDate", "buildNumber").
    virtual const std::string& toJSONString() const = 0;
};

}  // namespace ovrix::sdk
