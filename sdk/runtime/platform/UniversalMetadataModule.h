/*
 * Declares a metadata module whose facts are fixed at construction; all getters but the framework
 * name's read const strings without locking, and only the framework name can change.
 */
#pragma once

#include "sdk/runtime/platform/PlatformMetadataModule.h"

#include <mutex>
#include <string>

namespace ovrix::sdk {

// Device and system facts given at construction. The development framework name starts as
// "none" and may be replaced from any thread.
class UniversalMetadataModule : public PlatformMetadataModule {
public:
    UniversalMetadataModule(std::string temporaryDirectory, std::string documentDirectory, const std::string& osName,
                            const std::string& osVersion, const std::string& deviceManufacturer,
                            const std::string& deviceModel);

    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    // Each of these getters returns a copy of a const member that no thread writes after
    // construction, so none of them takes the lock.
    std::string getOSName() override { return _osName; }
    std::string getOSVersion() override { return _osVersion; }
    void setDevelopmentFrameworkName(const std::string& name) override;
    std::string getDevelopmentFrameworkName() const override;
    std::string getTemporaryDirectory() override { return _temporaryDirectory; }
    std::string getDocumentDirectory() override { return _documentDirectory; }
    std::string getDeviceManufacturer() override { return _deviceManufacturer; }
    std::string getDeviceModel() override { return _deviceModel; }

private:
    // Member order sets initialization order; the constructor's initializer list follows it.
    const std::string _osName;
    const std::string _osVersion;
    // Mutable so that the const getter can lock it.
    mutable std::mutex _frameworkNameMutex;
    // Guarded by _frameworkNameMutex.
    std::string _developmentFrameworkName = "none";
    const std::string _temporaryDirectory;
    const std::string _documentDirectory;
    const std::string _deviceManufacturer;
    const std::string _deviceModel;
};

}  // namespace ovrix::sdk
