#pragma once

// The device-motion settings of the public API, offered to apps as a plain value object.

#include "api/OXDeviceMotionConfiguration.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <memory>

class OXNativeSDKStartupConfiguration;

class OXNativeSDKDeviceMotionConfiguration : public OXDeviceMotionConfiguration {
public:
    // initWithNativeSDKStartupConfiguration: reference frame 1, no heading filter
    // (kCLHeadingFilterNone), no system calibration screens. The configuration is not kept:
    // nativeSDKStartupConfiguration stays nil until it is set.
    explicit OXNativeSDKDeviceMotionConfiguration(
        const std::shared_ptr<OXNativeSDKStartupConfiguration>& nativeSDKStartupConfiguration);

    NSUInteger referenceFrame() override { return _referenceFrame; }
    void setReferenceFrame(NSUInteger referenceFrame) { _referenceFrame = referenceFrame; }
    double headingFilter() override { return _headingFilter; }
    void setHeadingFilter(double headingFilter) { _headingFilter = headingFilter; }
    bool isUsingSystemCalibrationScreens() const { return _isUsingSystemCalibrationScreens; }
    void setIsUsingSystemCalibrationScreens(bool use) { _isUsingSystemCalibrationScreens = use; }
    bool shouldUseSystemCalibrationScreens() override { return _isUsingSystemCalibrationScreens; }
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& nativeSDKStartupConfiguration() const {
        return _nativeSDKStartupConfiguration;
    }
    void setNativeSDKStartupConfiguration(std::shared_ptr<OXNativeSDKStartupConfiguration> configuration);

private:
    NSUInteger _referenceFrame;
    double _headingFilter;
    bool _isUsingSystemCalibrationScreens;
    std::shared_ptr<OXNativeSDKStartupConfiguration> _nativeSDKStartupConfiguration;
};
