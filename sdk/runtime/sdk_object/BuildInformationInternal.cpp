#include "sdk/runtime/sdk_object/BuildInformationInternal.h"

#include "engine/foundation/BuildValues.h"
#include "sdk/runtime/sdk_object/BuildValues.h"

#include <json/json.h>

#include <memory>
#include <sstream>

namespace ovrix::universal_sdk {

BuildInformationInternal::BuildInformationInternal(const char* buildConfiguration, const char* buildNumber,
                                                   const char* buildDate)
    : _buildConfiguration(buildConfiguration), _buildNumber(buildNumber), _buildDate(buildDate),
      _json(toJSONStringInternal()) {}

BuildInformationInternal BuildInformationInternal::createBuildInformationInternal() {
    const std::string buildNumber = std::string(gBuildNumber) + "-" + keldra::gBuildNumber;
    return BuildInformationInternal(gBuildConfiguration, buildNumber.c_str(), gBuildDate);
}

BuildInformationInternal BuildInformationInternal::createCVBuildInformationInternal() {
    return BuildInformationInternal(keldra::gBuildConfiguration, keldra::gBuildNumber, keldra::gBuildDate);
}

std::string BuildInformationInternal::toJSONStringInternal() const {
    Json::Value root(Json::objectValue);
    root["buildConfiguration"] = _buildConfiguration;
    root["buildNumber"] = _buildNumber;
    root["buildDate"] = _buildDate;
    // The stream writer with a three-space indentation lays the object out as the styled
    // writer does (which this jsoncpp marks deprecated), except for the final line feed.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(root, &out);
    out << '\n';
    return out.str();
}

}  // namespace ovrix::universal_sdk
