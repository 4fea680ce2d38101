#pragma once

#include "sdk/runtime/platform/PlatformModule.h"

#include <string>

namespace ovrix::sdk {

// Device and system facts. The SDK core keeps plug-in files and its resource cache below the
// temporary directory.
class PlatformMetadataModule : public PlatformModule {
public:
    virtual std::string getOSName() = 0;
    // The system name the trackers go by; the OS name unless overridden.
    virtual std::string getTrackingOSName() { return getOSName(); }
    virtual std::string getOSVersion() = 0;
    virtual void setDevelopmentFrameworkName(const std::string& name) = 0;
    virtual std::string getDevelopmentFrameworkName() const = 0;
    virtual std::string getTemporaryDirectory() = 0;
    virtual std::string getDocumentDirectory() = 0;
    virtual std::string getDeviceManufacturer() = 0;
    virtual std::string getDeviceModel() = 0;
};

}  // namespace ovrix::sdk
