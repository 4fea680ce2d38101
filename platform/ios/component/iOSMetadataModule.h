#pragma once

// What the SDK core asks of the system on iOS: the OS and its version, the device, the folders.
// Everything is read once at construction; only the development framework name changes later
// (the public API names itself once the component is built), from any thread.

#include "sdk/runtime/platform/PlatformMetadataModule.h"

#include <mutex>
#include <string>

namespace ovrix::ios {

class iOSMetadataModule : public ovrix::sdk::PlatformMetadataModule {
public:
    iOSMetadataModule();

    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    std::string getOSName() override { return _osName; }
    // "major.minor.patch", the patch number always written.
    std::string getOSVersion() override { return _osVersion; }
    void setDevelopmentFrameworkName(const std::string& name) override;
    std::string getDevelopmentFrameworkName() const override;
    std::string getTemporaryDirectory() override { return _temporaryDirectory; }
    // The temporary directory too: nothing of the SDK's belongs in the user's documents.
    std::string getDocumentDirectory() override { return _documentDirectory; }
    std::string getDeviceManufacturer() override { return _deviceManufacturer; }
    // The readable machine name ("iPhoneX"), or the machine name itself when it is not known.
    std::string getDeviceModel() override { return _deviceModel; }

private:
    const std::string _osName;
    const std::string _osVersion;
    mutable std::mutex _frameworkNameMutex;
    // Guarded by _frameworkNameMutex.
    std::string _developmentFrameworkName = "none";
    const std::string _deviceManufacturer;
    const std::string _deviceModel;
    const std::string _temporaryDirectory;
    const std::string _documentDirectory;
};

}  // namespace ovrix::ios
