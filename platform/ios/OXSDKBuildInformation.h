#pragma once

// How the SDK was built, as the public API hands it to the app: configuration, number and date
// copied once when the object is made, and the JSON text read from the core's build
// information on every call. The core's object is not owned and must outlive this one.

#include "platform/compat/foundation/NSObject.h"
#include "sdk/runtime/sdk_object/BuildInformation.h"

#include <atomic>
#include <string>

class OXSDKBuildInformation : public virtual NSObject {
public:
    // Objective-C's "initWithInternalBuildInformation:". Without a core object (null) the
    // copies are empty, as is the JSON text.
    explicit OXSDKBuildInformation(const ovrix::sdk::BuildInformation* buildInformation);

    const std::string& buildDate() const { return _buildDate; }
    const std::string& buildNumber() const { return _buildNumber; }
    const std::string& buildConfiguration() const { return _buildConfiguration; }
    std::string toJSONString() const;

    const ovrix::sdk::BuildInformation* buildInformationPtr() const { return _buildInformationPtr.load(); }
    void setBuildInformationPtr(const ovrix::sdk::BuildInformation* buildInformationPtr) {
        _buildInformationPtr.store(buildInformationPtr);
    }

private:
    std::atomic<const ovrix::sdk::BuildInformation*> _buildInformationPtr;
    const std::string _buildDate;
    const std::string _buildNumber;
    const std::string _buildConfiguration;
};
