/*
 * Checks the defaults and copying of the native startup configuration, and the defaults and
 * setters of the device-motion configuration. A copy of the startup configuration is expected to
 * keep its class and its camera settings but start with texture 0, while the original keeps its
 * own texture. The device-motion configuration is read both directly and through its
 * OXDeviceMotionConfiguration base reference.
 */
#include "api/OXNativeSDKDeviceMotionConfiguration.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/corelocation/CLHeading.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(OXNativeSDKStartupConfiguration, StartsWithTheCameraDefaultsAndNoTexture) {
    const OXNativeSDKStartupConfiguration configuration;
    EXPECT_EQ(configuration.cameraRenderingTargetTexture(), 0u);
    EXPECT_EQ(configuration.captureDeviceResolution(), 1u);
    EXPECT_EQ(configuration.captureDevicePosition(), AVCaptureDevicePositionBack);
    EXPECT_EQ(configuration.captureDeviceFocusMode(), 2);
    EXPECT_EQ(configuration.captureDeviceFocusDistance(), -1.0f);
    // CMTimeCompare gives 0 for numerically equal times, so a default stored as 2/60 would pass as
    // well as 1/30.
    EXPECT_EQ(CMTimeCompare(configuration.targetFrameRate(), CMTimeMake(1, 30)), 0);
}

TEST(OXNativeSDKStartupConfiguration, ACopyIsOfItsClassWithTheSettingsButNotTheTexture) {
    OXNativeSDKStartupConfiguration original;
    original.setCameraRenderingTargetTexture(5);
    original.setCaptureDeviceResolution(2);
    original.setCaptureDevicePosition(AVCaptureDevicePositionFront);
    original.setTargetFrameRate(CMTimeMake(1, 60));
    original.setFrontCaptureDeviceResolution(3);

    const std::shared_ptr<OXStartupConfiguration> copy = original.copy();
    const auto native = std::dynamic_pointer_cast<OXNativeSDKStartupConfiguration>(copy);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->cameraRenderingTargetTexture(), 0u);
    EXPECT_EQ(native->captureDeviceResolution(), 2u);
    // The preset is derived from the copied resolution: resolution 2 is expected to convert to the
    // 1280x720 session preset.
    EXPECT_EQ(native->convertedCaptureDevicePreset(), AVCaptureSessionPreset1280x720);
    EXPECT_EQ(native->captureDevicePosition(), AVCaptureDevicePositionFront);
    EXPECT_EQ(CMTimeCompare(native->targetFrameRate(), CMTimeMake(1, 60)), 0);
    EXPECT_EQ(native->frontCaptureDeviceResolution(), 3u);
    // Only the copy drops the texture; the original still holds the 5 set above.
    EXPECT_EQ(original.cameraRenderingTargetTexture(), 5u);

    // A plain startup configuration copies to its own class.
    const OXStartupConfiguration plain;
    // dynamic_pointer_cast yields null when the copy's dynamic type is not the native class, so a
    // base object must not copy up to it.
    EXPECT_EQ(std::dynamic_pointer_cast<OXNativeSDKStartupConfiguration>(plain.copy()), nullptr);
}

TEST(OXNativeSDKDeviceMotionConfiguration, StartsWithItsDefaultsWhateverConfigurationItWasGiven) {
    const auto given = std::make_shared<OXNativeSDKStartupConfiguration>();
    given->setCameraRenderingTargetTexture(9);
    // Covers both a configured startup configuration and an empty shared_ptr; in neither case is
    // the constructor's argument expected to reach the configuration's defaults or its stored
    // startup configuration.
    for (const auto& startup : {given, std::shared_ptr<OXNativeSDKStartupConfiguration>()}) {
        OXNativeSDKDeviceMotionConfiguration configuration(startup);
        OXDeviceMotionConfiguration& protocol = configuration;
        EXPECT_EQ(protocol.referenceFrame(), 1u);
        EXPECT_EQ(protocol.headingFilter(), kCLHeadingFilterNone);
        EXPECT_FALSE(protocol.shouldUseSystemCalibrationScreens());
        EXPECT_FALSE(configuration.isUsingSystemCalibrationScreens());
        EXPECT_EQ(configuration.nativeSDKStartupConfiguration(), nullptr);
    }

    OXNativeSDKDeviceMotionConfiguration configuration(given);
    configuration.setReferenceFrame(8);
    configuration.setHeadingFilter(2.5);
    configuration.setIsUsingSystemCalibrationScreens(true);
    // The constructor left the stored startup configuration null (checked above), so it is linked
    // only through this setter.
    configuration.setNativeSDKStartupConfiguration(given);
    OXDeviceMotionConfiguration& protocol = configuration;
    EXPECT_EQ(protocol.referenceFrame(), 8u);
    EXPECT_EQ(protocol.headingFilter(), 2.5);
    EXPECT_TRUE(protocol.shouldUseSystemCalibrationScreens());
    EXPECT_EQ(configuration.nativeSDKStartupConfiguration(), given);
}

}  // namespace
