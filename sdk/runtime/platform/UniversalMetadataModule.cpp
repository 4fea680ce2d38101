/*
 * Stores the device and system facts given at construction, and guards the one value that can
 * change, the development framework name, with a mutex for both set and get.
 */
#include "sdk/runtime/platform/UniversalMetadataModule.h"

#include <utility>

namespace ovrix::sdk {

// The two directories are taken by value and moved in; the other strings are copied.
UniversalMetadataModule::UniversalMetadataModule(std::string temporaryDirectory, std::string documentDirectory,
                                                 const std::string& osName, const std::string& osVersion,
                                                 const std::string& deviceManufacturer,
                                                 const std::string& deviceModel)
    : _osName(osName),
      _osVersion(osVersion),
      _temporaryDirectory(std::move(temporaryDirectory)),
      _documentDirectory(std::move(documentDirectory)),
      _deviceManufacturer(deviceManufacturer),
      _deviceModel(deviceModel) {}

void UniversalMetadataModule::setDevelopmentFrameworkName(const std::string& name) {
    std::lock_guard<std::mutex> guard(_frameworkNameMutex);
    _developmentFrameworkName = name;
}

std::string UniversalMetadataModule::getDevelopmentFrameworkName() const {
    std::lock_guard<std::mutex> guard(_frameworkNameMutex);
    // Returns a copy made under the lock, so a concurrent set never yields a half-written name.
    return _developmentFrameworkName;
}

}  // namespace ovrix::sdk
