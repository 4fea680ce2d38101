// The SDK object an app builds: refused plain construction, life without a rendering
// configuration, the start road's checks, the Info.plist's cloud recognition server, plug-ins, and
// the class methods (version, build information, device features, capture settings, the choice
// of a rendering configuration).

#include "api/OXExternalOpenGLESRenderingMode.h"
#include "api/OXInternalMetalRenderingMode.h"
#include "api/OXInternalMetalRenderingProtocol.h"
#include "api/OXInternalOpenGLESRenderingMode.h"
#include "api/OXInternalOpenGLESRenderingProtocol.h"
#include "api/OXExternalOpenGLESRenderingProtocol.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOpenGLESRenderingConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/OXOvrixNativeSDKDelegate.h"
#include "api/tracking/OXTrackerManager.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/ios/OXFiOSDeviceInfo.h"
#include "platform/ios/OXSDKBuildInformation.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "tests/api/support/NativeSDKScripts.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ovrix::api::test::ExternalMetalApp;
using ovrix::api::test::Outcome;
using ovrix::sdk::FeatureFlags;

using OvrixNativeSDK = ovrix::api::test::NativeSDKFixture;

class AppDelegate : public OXOvrixNativeSDKDelegate {};

class InternalGlesApp : public OXInternalOpenGLESRenderingProtocol {
public:
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*) override { return {}; }
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK*) override { return {}; }
};

class ExternalGlesApp : public OXExternalOpenGLESRenderingProtocol {
public:
    CGRect eaglViewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK*) override { return CGRectZero; }
    std::shared_ptr<EAGLContext> eaglContextForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK*) override {
        return nullptr;
    }
    void ovrixNativeSDKDidCreateExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*, std::function<void()>) override {}
    void ovrixNativeSDKDidCreateExternalOpenGLESDrawHandler(OXOvrixNativeSDK*, std::function<void()>) override {}
};

class InternalMetalApp : public OXInternalMetalRenderingProtocol {
public:
    std::function<void()> ovrixNativeSDKNeedsExternalMetalUpdateHandler(OXOvrixNativeSDK*) override { return {}; }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ovrixNativeSDKNeedsExternalMetalDrawHandler(
        OXOvrixNativeSDK*) override {
        return {};
    }
};

TEST_F(OvrixNativeSDK, PlainConstructionRaisesAnInconsistency) {
    for (const auto& init : {std::function<void()>([] { OXOvrixNativeSDK::init(); }),
                             std::function<void()>([] { OXNativeSDKManager::init(); })}) {
        try {
            init();
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            EXPECT_EQ(e.reason(), "");
        }
    }
}

TEST_F(OvrixNativeSDK, WithoutARenderingConfigurationNothingRunsAndAStartSaysWhy) {
    const auto delegate = std::make_shared<AppDelegate>();
    const auto sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(nullptr, delegate);
    EXPECT_EQ(sdk->nativeSDKManager(), nullptr);
    EXPECT_EQ(sdk->trackerManager(), nullptr);
    EXPECT_EQ(sdk->captureDeviceManager(), nullptr);
    EXPECT_EQ(sdk->renderingConfiguration(), nullptr);
    EXPECT_EQ(sdk->delegate(), delegate);

    int configured = 0;
    Outcome outcome;
    sdk->start([&](OXNativeSDKStartupConfiguration&) { ++configured; }, outcome.completion());
    EXPECT_EQ(configured, 1) << "the app fills its configuration before the checks";
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), "com.ovrix.vistrel.PublicAPIUsage");
    EXPECT_EQ(outcome.error->code(), 1094);
    EXPECT_EQ(outcome.error->localizedDescription(),
              "The passed rendering configuration is nil. Please make sure to check for nil when calling "
              "selectRenderingConfiguration.");
    sdk->start(nullptr, nullptr);
    EXPECT_FALSE(sdk->isRunning());

    NSError error("untouched", 7);
    auto plugin = std::make_shared<ovrix::sdk::Plugin>("com.ovrix.test.plugin");
    EXPECT_FALSE(sdk->registerPlugin(plugin, &error));
    EXPECT_EQ(error.domain(), "untouched");
    EXPECT_EQ(error.code(), 7);
    EXPECT_FALSE(sdk->removePlugin(plugin));
    EXPECT_FALSE(sdk->removeNamedPlugin("com.ovrix.test.plugin"));
    sdk->stop();
    sdk->clearCache();
    sdk->shouldTransitionToSize(CGSizeMake(375, 667), nullptr);
    EXPECT_EQ(sdk->size().width, 375.0);
    EXPECT_EQ(sdk->size().height, 667.0);
}

TEST_F(OvrixNativeSDK, ARefusedViewRectRefusesTheStartWhateverTheAnswer) {
    const auto app = std::make_shared<ExternalMetalApp>();
    const auto sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(externalMetal(app), {});
    app->rect = CGRectMake(0, 0, 320, 0);
    Outcome outcome;
    sdk->start(nullptr, outcome.completion());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 1092);
    EXPECT_FALSE(sdk->isRunning());
}

TEST_F(OvrixNativeSDK, TheBuiltObjectHoldsItsManagersAndItsDelegateWeakly) {
    const auto app = std::make_shared<ExternalMetalApp>();
    auto delegate = std::make_shared<AppDelegate>();
    const auto configuration = externalMetal(app);
    std::weak_ptr<OXNativeSDKManager> manager;
    {
        const auto sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(configuration, delegate);
        ASSERT_NE(sdk->nativeSDKManager(), nullptr);
        ASSERT_NE(sdk->trackerManager(), nullptr);
        EXPECT_EQ(sdk->renderingConfiguration(), configuration);
        manager = sdk->nativeSDKManager();
        EXPECT_EQ(manager.lock()->nativeObjCSDK(), sdk);
        EXPECT_EQ(manager.lock()->nativeObjCSDKDelegate(), delegate);
        EXPECT_EQ(manager.lock()->renderingConfiguration(), configuration);
        EXPECT_FALSE(sdk->isRunning());
        delegate.reset();
        EXPECT_EQ(sdk->delegate(), nullptr);
    }
    EXPECT_TRUE(manager.expired()) << "releasing the SDK object releases its manager";
}

TEST_F(OvrixNativeSDK, TheInfoPlistsServerGoesToTheTrackerManagerOnlyWhenItIsHttps) {
    struct Case {
        const char* name;
        std::optional<id> value;
        const char* kept;  // null: none
        bool logged;
    };
    const Case cases[] = {
        {"absent", std::nullopt, nullptr, false},
        {"https", id(std::string("https://cloud.example.com/api")), "https://cloud.example.com/api", false},
        {"http with a password", id(std::string("http://user:secret@cloud.example.com")), nullptr, true},
        {"no URL", id(std::string("https://user:secret@cloud example")), nullptr, true},
        {"not text", id(42), nullptr, true},
    };
    const auto app = std::make_shared<ExternalMetalApp>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovrix::compat::clearSystemLog();
        ovrix::compat::setMainBundleInfoDictionary(c.value ? NSDictionary{{"OXSDKCloudRecognitionBaseURL", *c.value}}
                                                           : NSDictionary{});
        const auto sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(externalMetal(app), {});
        const std::shared_ptr<NSURL> kept = sdk->trackerManager()->customCloudRecognitionServerBaseURLInternal();
        if (c.kept) {
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->absoluteString(), c.kept);
        } else {
            EXPECT_EQ(kept, nullptr);
        }
        const std::vector<std::string> lines = ovrix::compat::systemLogLines();
        bool warned = false;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            warned = warned || line.find("ignored") != std::string::npos;
        }
        EXPECT_EQ(warned, c.logged);
    }
}

TEST_F(OvrixNativeSDK, PluginsAreRegisteredWithTheSdkAndItsRefusalsReported) {
    const auto app = std::make_shared<ExternalMetalApp>();
    const auto sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(externalMetal(app), {});
    const auto plugin = std::make_shared<ovrix::sdk::Plugin>("com.ovrix.test.plugin");

    NSError error("untouched", 7);
    EXPECT_TRUE(sdk->registerPlugin(plugin, &error));
    EXPECT_EQ(error.domain(), "untouched") << "success leaves the error alone";

    // The same identifier again, then one without an identifier: each refused with the SDK's reason.
    for (const auto& refused :
         {std::make_shared<ovrix::sdk::Plugin>("com.ovrix.test.plugin"), std::make_shared<ovrix::sdk::Plugin>("")}) {
        NSError reason;
        EXPECT_FALSE(sdk->registerPlugin(refused, &reason));
        EXPECT_EQ(reason.domain(), "com.ovrix.vistrel.PublicAPIUsage");
        EXPECT_NE(reason.code(), 0);
        EXPECT_FALSE(reason.localizedDescription().empty());
        EXPECT_FALSE(sdk->registerPlugin(refused)) << "without an error to fill";
    }

    EXPECT_FALSE(sdk->removeNamedPlugin("com.ovrix.test.unknown"));
    EXPECT_FALSE(sdk->removePlugin(nullptr));
    EXPECT_TRUE(sdk->removePlugin(plugin));
    EXPECT_FALSE(sdk->removePlugin(plugin)) << "already gone";
    EXPECT_TRUE(sdk->registerPlugin(plugin));
    EXPECT_TRUE(sdk->removeNamedPlugin("com.ovrix.test.plugin"));
}

TEST_F(OvrixNativeSDK, VersionAndBuildInformationAreTheSdks) {
    EXPECT_EQ(OXOvrixNativeSDK::sdkVersion(), ovrix::sdk::OvrixUniversalSDK::getVersionNumber().toString());
    EXPECT_FALSE(OXOvrixNativeSDK::sdkVersion().empty());
    const auto information = OXOvrixNativeSDK::SDKBuildInformation();
    ASSERT_NE(information, nullptr);
    EXPECT_EQ(information->buildInformationPtr(), &ovrix::sdk::OvrixUniversalSDK::getBuildInformation());
    EXPECT_NE(OXOvrixNativeSDK::SDKBuildInformation(), information) << "a new object each time";
}

TEST_F(OvrixNativeSDK, FeatureBitsBecomeTheSdksFlags) {
    struct Case {
        NSUInteger bits;
        unsigned flags;
    };
    const Case cases[] = {
        {1, 1},
        {4, 4},
        {1 | 4, 1 | 4},
        {8, 2},
        {64, 8},
        {1 | 4 | 8 | 64, 15},
        // Other bits are ignored.
        {0, 0},
        {2, 0},
        {16 | 32 | 128, 0},
        {8 | 2 | 256, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(static_cast<unsigned>(OXOvrixNativeSDK::convertToFeatureFlags(c.bits)), c.flags);
    }
}

TEST_F(OvrixNativeSDK, TheDeviceAnswersTheFeatureCheck) {
    ovrix::compat::setSysctlValue("hw.machine", std::string("iPhone10,3"));
    for (const NSUInteger bits :
         {NSUInteger{1}, NSUInteger{1 | 4}, NSUInteger{8}, NSUInteger{64}, NSUInteger{0}, NSUInteger{2}}) {
        SCOPED_TRACE(bits);
        const unsigned mask = static_cast<unsigned>(OXOvrixNativeSDK::convertToFeatureFlags(bits));
        // The public bits are the device information's own.
        NSError expected;
        const bool supported =
            OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(bits & (1 | 4 | 8 | 64), &expected);
        ASSERT_EQ(supported, ovrix::sdk::iOSComponent::isDeviceSupporting(static_cast<FeatureFlags>(mask)).success);
        NSError error("untouched", 7);
        EXPECT_EQ(OXOvrixNativeSDK::isDeviceSupportingFeatures(bits, &error), supported);
        if (supported) {
            EXPECT_EQ(error.domain(), "untouched");
        } else {
            EXPECT_EQ(error.domain(), "com.ovrix.vistrel.PublicAPIUsage");
            EXPECT_EQ(error.code(), expected.code());
            EXPECT_EQ(error.localizedDescription(), expected.localizedDescription());
        }
        EXPECT_EQ(OXOvrixNativeSDK::isDeviceSupportingFeatures(bits), supported) << "without an error to fill";
    }
    NSError none;
    EXPECT_FALSE(OXOvrixNativeSDK::isDeviceSupportingFeatures(0, &none));
    EXPECT_EQ(none.code(), 983);
}

class ResolveCaptureSettings : public ovrix::test::CaptureRigFixture {};

TEST_F(ResolveCaptureSettings, TheStartsCameraSettingsWithoutAnInstance) {
    struct Case {
        const char* name;
        bool cameras;
        AVCaptureDevicePosition position;
        NSUInteger resolution;
        CMTime frameRate;
        CGSize size;
        CMTime resolvedRate;
    };
    const CMTime automatic = kCMTimePositiveInfinity;
    const Case cases[] = {
        // Fixed values are taken as they are: no camera is asked (there is none).
        {"back, fixed", false, AVCaptureDevicePositionBack, 3, CMTimeMake(1, 30), CGSizeMake(1920, 1080),
         CMTimeMake(1, 30)},
        {"front, fixed", false, AVCaptureDevicePositionFront, 2, CMTimeMake(1, 60), CGSizeMake(1280, 720),
         CMTimeMake(1, 60)},
        {"unspecified position", true, AVCaptureDevicePositionUnspecified, 3, CMTimeMake(1, 60), CGSizeMake(640, 480),
         CMTimeMake(1, 30)},
        // Automatic values: the back camera's best pair, tried in order.
        {"back, automatic", true, AVCaptureDevicePositionBack, 4, automatic, CGSizeMake(1280, 720), CMTimeMake(1, 60)},
        {"front, automatic", true, AVCaptureDevicePositionFront, 4, automatic, CGSizeMake(1280, 720),
         CMTimeMake(1, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        if (c.cameras) {
            auto back = camera("back");
            back.formats = {captureFormat(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 1920, 1080, 30),
                            captureFormat(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 1280, 720, 60)};
            rig().addDevice(back);
            auto front = camera("front", AVCaptureDevicePositionFront);
            front.formats = {captureFormat(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 1280, 720, 30)};
            rig().addDevice(front);
        }
        CGSize size = CGSizeZero;
        CMTime rate = kCMTimeZero;
        OXOvrixNativeSDK::resolveCaptureDeviceSettings(
            [&](OXNativeSDKStartupConfiguration& configuration) {
                configuration.setCaptureDevicePosition(c.position);
                configuration.setCaptureDeviceResolution(c.resolution);
                configuration.setTargetFrameRate(c.frameRate);
            },
            &size, &rate);
        EXPECT_EQ(size.width, c.size.width);
        EXPECT_EQ(size.height, c.size.height);
        EXPECT_EQ(CMTimeCompare(rate, c.resolvedRate), 0) << rate.value << "/" << rate.timescale;
    }
    // Pointers are written only when given.
    CGSize size = CGSizeMake(1, 1);
    OXOvrixNativeSDK::resolveCaptureDeviceSettings(nullptr, &size, nullptr);
    EXPECT_EQ(size.width, 640.0) << "the defaults: back camera, 640 x 480";
    CMTime rate = kCMTimeZero;
    OXOvrixNativeSDK::resolveCaptureDeviceSettings(nullptr, nullptr, &rate);
    EXPECT_EQ(CMTimeCompare(rate, CMTimeMake(1, 30)), 0);
}

TEST_F(OvrixNativeSDK, SelectionTakesTheFirstAvailableConfigurationInOrder) {
    const auto metalApp = std::make_shared<InternalMetalApp>();
    const auto metal =
        std::make_shared<OXMetalRenderingConfiguration>(OXInternalMetalRenderingMode::initWithDelegate(metalApp));
    const auto none = std::make_shared<OXRenderingConfiguration>();
    const auto modeless = std::make_shared<OXMetalRenderingConfiguration>(nullptr);

    EXPECT_EQ(OXOvrixNativeSDK::selectRenderingConfiguration({}), nullptr);
    EXPECT_EQ(OXOvrixNativeSDK::selectRenderingConfiguration({none, nullptr, modeless}), nullptr);
    EXPECT_EQ(OXOvrixNativeSDK::selectRenderingConfiguration({none, metal, modeless}), metal);
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    EXPECT_EQ(OXOvrixNativeSDK::selectRenderingConfiguration({metal}), nullptr);
}

TEST_F(OvrixNativeSDK, FactoriesPreferMetalThenOpenGLESThreeThenTwo) {
    const auto metalApp = std::make_shared<InternalMetalApp>();
    const auto glesApp = std::make_shared<InternalGlesApp>();
    const auto externalMetalApp = std::make_shared<ExternalMetalApp>();
    const auto externalGlesApp = std::make_shared<ExternalGlesApp>();

    const auto internal = OXOvrixNativeSDK::createInternalRenderingConfiguration(metalApp, glesApp);
    const auto* internalMetal = dynamic_cast<OXMetalRenderingConfiguration*>(internal.get());
    ASSERT_NE(internalMetal, nullptr) << "Metal wins whatever OpenGL ES can do";
    ASSERT_NE(std::dynamic_pointer_cast<OXInternalMetalRenderingMode>(internalMetal->metalRenderingMode()), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<OXInternalMetalRenderingMode>(internalMetal->metalRenderingMode())->delegate(),
              metalApp);
    const auto external = OXOvrixNativeSDK::createExternalMetalRenderingConfiguration(externalMetalApp);
    ASSERT_NE(dynamic_cast<OXMetalRenderingConfiguration*>(external.get()), nullptr);
    EXPECT_NE(OXOvrixNativeSDK::createInternalMetalRenderingConfiguration(metalApp), nullptr);

    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    EXPECT_EQ(OXOvrixNativeSDK::createExternalMetalRenderingConfiguration(externalMetalApp), nullptr);
    EXPECT_EQ(OXOvrixNativeSDK::createInternalMetalRenderingConfiguration(metalApp), nullptr);
    if (!ovrix::compat::eaglUnavailableReason().empty()) {
        EXPECT_EQ(OXOvrixNativeSDK::createInternalRenderingConfiguration(metalApp, glesApp), nullptr);
        GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
    }
    const auto version = [](const std::shared_ptr<OXRenderingConfiguration>& configuration) -> NSUInteger {
        const auto* gles = dynamic_cast<OXOpenGLESRenderingConfiguration*>(configuration.get());
        return gles && gles->openGLESRenderingMode() ? gles->openGLESRenderingMode()->version() : 0;
    };
    const auto fallback = OXOvrixNativeSDK::createInternalRenderingConfiguration(metalApp, glesApp);
    EXPECT_EQ(version(fallback), 3u);
    EXPECT_NE(std::dynamic_pointer_cast<OXInternalOpenGLESRenderingMode>(
                  dynamic_cast<OXOpenGLESRenderingConfiguration&>(*fallback).openGLESRenderingMode()),
              nullptr);
    EXPECT_EQ(version(OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(glesApp)), 3u);
    const auto externalGles = OXOvrixNativeSDK::createExternalRenderingConfiguration(externalMetalApp, externalGlesApp);
    EXPECT_EQ(version(externalGles), 3u);
    EXPECT_NE(std::dynamic_pointer_cast<OXExternalOpenGLESRenderingMode>(
                  dynamic_cast<OXOpenGLESRenderingConfiguration&>(*externalGles).openGLESRenderingMode()),
              nullptr);

    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES3, false);
    EXPECT_EQ(version(OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(glesApp)), 2u);
    EXPECT_EQ(version(OXOvrixNativeSDK::createInternalRenderingConfiguration(metalApp, glesApp)), 2u);
    EXPECT_EQ(version(OXOvrixNativeSDK::createExternalOpenGLESRenderingConfiguration(externalGlesApp)), 2u);
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, false);
    EXPECT_EQ(OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(glesApp), nullptr);
    EXPECT_EQ(OXOvrixNativeSDK::createExternalRenderingConfiguration(externalMetalApp, externalGlesApp), nullptr);
}

}  // namespace
