/*
 * Gathers the iOS facts the SDK core asks for and stores them as constant strings when the module
 * is built. Only the development framework name changes afterwards, and a mutex guards it so any
 * thread may set or read it.
 */
#include "platform/ios/component/iOSMetadataModule.h"

#include "platform/compat/foundation/NSPathUtilities.h"
#include "platform/compat/foundation/NSProcessInfo.h"
#include "platform/ios/OXFiOSDeviceInfo.h"

#include <cstdio>

namespace ovrix::ios {

namespace {

std::string operatingSystemVersionText() {
    const NSOperatingSystemVersion version = NSProcessInfo::processInfo()->operatingSystemVersion();
    char text[80];
    // A version of 17, 2 and 0 gives "17.2.0". The 80-character buffer has room for three long
    // integers, and snprintf truncates anything longer.
    std::snprintf(text, sizeof text, "%ld.%ld.%ld", version.majorVersion, version.minorVersion,
                  version.patchVersion);
    return text;
}

}  // namespace

iOSMetadataModule::iOSMetadataModule()
    : _osName("iOS"),
      _osVersion(operatingSystemVersionText()),
      _deviceManufacturer("Apple"),
      _deviceModel(OXFiOSDeviceInfo::fullDeviceName()),
      _temporaryDirectory(NSTemporaryDirectory()),
      _documentDirectory(NSTemporaryDirectory()) {}

void iOSMetadataModule::setDevelopmentFrameworkName(const std::string& name) {
    std::lock_guard<std::mutex> guard(_frameworkNameMutex);
    _developmentFrameworkName = name;
}

std::string iOSMetadataModule::getDevelopmentFrameworkName() const {
    std::lock_guard<std::mutex> guard(_frameworkNameMutex);
    // The name is returned as a copy made under the lock, so a concurrent set cannot change it
    // while the caller reads it.
    return _developmentFrameworkName;
}

}  // namespace ovrix::ios
