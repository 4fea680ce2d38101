/*
 * Holds the device-motion settings as plain fields, with defaults set at construction; the startup
 * configuration is a separate reference that only its setter fills.
 */
#include "api/OXNativeSDKDeviceMotionConfiguration.h"

#include "api/OXNativeSDKStartupConfiguration.h"
#include "platform/compat/corelocation/CLHeading.h"
#include "platform/compat/coremotion/CMAttitude.h"

#include <utility>

// The passed configuration is ignored; the reference frame defaults to the X-arbitrary, Z-vertical
// attitude frame.
OXNativeSDKDeviceMotionConfiguration::OXNativeSDKDeviceMotionConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& /*nativeSDKStartupConfiguration*/)
    : _referenceFrame(CMAttitudeReferenceFrameXArbitraryZVertical),
      _headingFilter(kCLHeadingFilterNone),
      _isUsingSystemCalibrationScreens(false) {}

void OXNativeSDKDeviceMotionConfiguration::setNativeSDKStartupConfiguration(
    std::shared_ptr<OXNativeSDKStartupConfiguration> configuration) {
    // Taken by value and moved in, so a caller's temporary adds no extra reference.
    _nativeSDKStartupConfiguration = std::move(configuration);
}
