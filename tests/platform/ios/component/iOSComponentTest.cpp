// The iOS platform component: how it is built from the app's configuration, what it hands the
// core, the log lines it writes, the device-support answer, and the plug-ins it wires in.

#include "platform/ios/component/iOSComponent.h"

#include "common/logging/LoggingManager.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/component/iOSMetadataModule.h"
#include "platform/ios/OXFiOSDeviceInfo.h"
#include "platform/ios/iOSDeviceMotionModule.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/InternalMetalRenderingSystem.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "platform/ios/rendering/iOSRenderingModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "tests/platform/ios/support/ComponentSources.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ovrix::ios::iOSComponentConfiguration;
using ovrix::sdk::FeatureFlags;
using ovrix::sdk::iOSComponent;
using Configure = std::function<void(iOSComponentConfiguration&)>;

using ovrix::ios::test::NilMetalSource;
using ovrix::ios::test::NoContextGlesSource;
using ovrix::ios::test::NoHandlersGlesSource;
using ovrix::ios::test::NoHandlersMetalSource;

// The log, the device and the logging instance go back to their start when a test ends.
class Component : public ::testing::Test {
protected:
    Component() { ovrix::compat::clearSystemLog(); }
    ~Component() override {
        ovrix::compat::clearSystemLog();
        ovrix::test::resetDeviceScripts();
    }
};

TEST_F(Component, EachCreateOperationBuildsTheModulesOnce) {
    struct Case {
        const char* name;
        Configure create;
    };
    const Case cases[] = {
        {"external Metal",
         [](iOSComponentConfiguration& c) { c.createExternalMetalRenderingSystem(std::make_shared<NilMetalSource>()); }},
        {"internal Metal",
         [](iOSComponentConfiguration& c) {
             c.createInternalMetalRenderingSystem(std::make_shared<NoHandlersMetalSource>());
         }},
        {"external OpenGL ES",
         [](iOSComponentConfiguration& c) {
             c.createExternalOpenGLESRenderingSystem(ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3,
                                                     std::make_shared<NoContextGlesSource>());
         }},
        {"internal OpenGL ES",
         [](iOSComponentConfiguration& c) {
             c.createInternalOpenGLESRenderingSystem(ovrix::sdk::OpenGLESRenderingAPI::OpenGLES2,
                                                     std::make_shared<NoHandlersGlesSource>());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        {
            iOSComponent component([&](iOSComponentConfiguration& configuration) {
                ++calls;
                c.create(configuration);
            });
            EXPECT_EQ(calls, 1);
            ASSERT_NE(dynamic_cast<ovrix::ios::iOSMetadataModule*>(component.getPlatformMetadataModule()), nullptr);
            EXPECT_NE(dynamic_cast<ovrix::ios::iOSCameraModule*>(component.getPlatformCameraModule()), nullptr);
            EXPECT_NE(dynamic_cast<ovrix::ios::iOSRenderingModule*>(component.getPlatformRenderingModule()), nullptr);
            EXPECT_NE(component.getPlatformRuntimeModule(), nullptr);
            EXPECT_NE(component.getPlatformTrackingModule(), nullptr);
            EXPECT_EQ(component.getPlatformResourceModule(), nullptr) << "the iOS resource module stays inside";
            EXPECT_NE(dynamic_cast<ovrix::ios::iOSDeviceMotionModule*>(component.getPlatformDeviceMotionModule()),
                      nullptr);
            EXPECT_NE(ovrix::common_code::LoggingManager::getInstance(), nullptr);
        }
        EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr) << "released with the last component";
    }
}

TEST_F(Component, AConfigurationThatBuildsNoSystemLeavesNothingBehind) {
    struct Case {
        const char* name;
        Configure configure;
        std::function<void(const std::exception&)> check;
    };
    const Case cases[] = {
        {"empty function", Configure{},
         [](const std::exception& e) { EXPECT_NE(dynamic_cast<const std::bad_function_call*>(&e), nullptr); }},
        {"no system selected", [](iOSComponentConfiguration&) {},
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const std::logic_error*>(&e), nullptr);
             EXPECT_STREQ(e.what(), "The configuration function did not create a rendering system.");
         }},
        {"a refused create", [](iOSComponentConfiguration& c) { c.createExternalMetalRenderingSystem(nullptr); },
         [](const std::exception& e) { EXPECT_NE(dynamic_cast<const std::invalid_argument*>(&e), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool raised = false;
        try {
            iOSComponent component(c.configure);
        } catch (const std::exception& e) {
            raised = true;
            c.check(e);
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr);
    }
}

TEST_F(Component, LogLinesGoToTheSystemLog) {
    {
        iOSComponent component([](iOSComponentConfiguration& c) {
            c.createExternalMetalRenderingSystem(std::make_shared<NilMetalSource>());
        });
        ovrix::compat::clearSystemLog();
        ovrix::common_code::LoggingManager::getInstance()->logMessage("Camera started",
                                                                      ovrix::common_code::LoggingManager::Info, 1);
        EXPECT_EQ(ovrix::compat::systemLogLines(),
                  std::vector<std::string>{"Universal SDK message: Camera started"});
    }
    EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr);
}

TEST_F(Component, DeviceSupportAsksDeviceInformationForTheFeaturesMask) {
    ovrix::compat::setSysctlValue("hw.machine", std::string("iPhone10,3"));
    struct Case {
        unsigned flags;
        unsigned mask;
    };
    const Case cases[] = {{1, 1}, {2, 8}, {4, 4}, {8, 64}, {1 | 4, 5}, {1 | 2 | 4 | 8, 77}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        NSError expected;
        const bool supported = OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(c.mask, &expected);
        const ovrix::sdk::CallStatus status = iOSComponent::isDeviceSupporting(static_cast<FeatureFlags>(c.flags));
        EXPECT_EQ(status.success, supported);
        if (!supported) {
            EXPECT_EQ(status.error.getCode(), expected.code());
            EXPECT_EQ(status.error.getDomain(), expected.domain());
            EXPECT_EQ(status.error.getMessage(), expected.localizedDescription());
        }
    }
    EXPECT_EQ(iOSComponent::isDeviceSupporting(static_cast<FeatureFlags>(0)).error.getCode(), 983);
}

TEST_F(Component, TheDeviceMotionModuleOutlivesTheSdksHandle) {
    const std::shared_ptr<iOSComponent> component = ovrix::ios::test::externalMetalComponent();
    auto* deviceMotion = dynamic_cast<ovrix::ios::iOSDeviceMotionModule*>(component->getPlatformDeviceMotionModule());
    ASSERT_NE(deviceMotion, nullptr);
    {
        ovrix::sdk::OvrixUniversalSDK sdk(component, ovrix::sdk::SDKEdition{});
    }
    // Reached after the SDK object let go of its handle: freed memory would show here.
    deviceMotion->connect();
    deviceMotion->disconnect();
    EXPECT_EQ(component->getPlatformDeviceMotionModule(), deviceMotion);
}

// A plug-in that brings a rendering module of each API, as the core's plug-in manager hands it.
class RenderingPlugin : public ovrix::sdk::Plugin {
public:
    explicit RenderingPlugin(ovrix::sdk::test::CallLog& log) : Plugin("com.ovrix.test.rendering") {
        setOpenGLESRenderingPluginModule(std::make_unique<ovrix::test::RecordingOpenGLESModule>(log, "gles"));
        setMetalRenderingPluginModule(std::make_unique<ovrix::test::RecordingMetalModule>(log, "metal"));
    }
};

TEST_F(Component, AMetalSystemDrawsOnlyThePluginsMetalModuleWhileItIsEnabled) {
    ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    std::shared_ptr<ovrix::sdk::ExternalMetalRenderingSystem> facade;
    auto component = std::make_shared<iOSComponent>([&](iOSComponentConfiguration& c) {
        facade = c.createExternalMetalRenderingSystem(std::make_shared<NilMetalSource>());
    });
    ovrix::sdk::OvrixUniversalSDK sdk(component, ovrix::sdk::SDKEdition{});
    sdk.start(nullptr, nullptr);
    ASSERT_TRUE(sdk.isRunning());
    ovrix::sdk::test::CallLog log;
    RenderingPlugin plugin(log);
    const auto pass = [&] {
        log.clear();
        facade->getExternalUpdateHandler()();
        facade->getExternalDrawHandler()(nullptr);
        return log.calls();
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(pass(), Calls{});
    component->pluginAdded(plugin);
    EXPECT_EQ(pass(), (Calls{"metal start", "metal end"})) << "the OpenGL ES module is ignored";
    component->pluginDisabled(plugin);
    EXPECT_EQ(pass(), Calls{});
    component->pluginEnabled(plugin);
    EXPECT_EQ(pass(), (Calls{"metal start", "metal end"}));
    component->pluginRemoved(plugin);
    EXPECT_EQ(pass(), Calls{});
    sdk.stop();
    ovrix::compat::CaptureRig::shared().reset();
}

// A camera-frame input module whose plug-in turns the camera by the angles a test gives it.
class AngleInputModule : public ovrix::sdk::CameraFrameInputPluginModule {
public:
    AngleInputModule() : CameraFrameInputPluginModule(true) {}
    void onCameraReleased() override {}
    void onCameraReleaseFailed(const ovrix::sdk::Error&) override {}
    void turn(float angle) const { setCameraToSurfaceAngle(angle); }
};

class InputPlugin : public ovrix::sdk::Plugin {
public:
    InputPlugin() : Plugin("com.ovrix.test.input") {
        auto module = std::make_unique<AngleInputModule>();
        input = module.get();
        setCameraFrameInputPluginModule(std::move(module));
    }
    AngleInputModule* input = nullptr;
};

TEST_F(Component, AnInputPluginTurnsTheSurfaceUntilItIsRemoved) {
    std::shared_ptr<iOSComponent> component = ovrix::ios::test::externalMetalComponent();
    auto sdk = std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition{});
    const auto angle = [&] {
        return component->getPlatformRuntimeModule()->getRuntimeParameters().getCameraToSurfaceAngle();
    };
    InputPlugin plugin;
    plugin.input->turn(180);
    EXPECT_NE(angle(), 180.0f) << "not wired before it is added";
    component->pluginAdded(plugin);
    plugin.input->turn(90);
    EXPECT_EQ(angle(), 90.0f);
    component->pluginRemoved(plugin);
    plugin.input->turn(270);
    EXPECT_EQ(angle(), 90.0f) << "the removed plug-in's handlers were emptied";
    // The app keeps the plug-in past the component: its calls reach nothing (freed memory would
    // show here).
    sdk.reset();
    component.reset();
    plugin.input->turn(0);
}

}  // namespace
