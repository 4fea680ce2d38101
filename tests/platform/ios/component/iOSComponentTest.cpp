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
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/ios/arkit/ARKitPlugin.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "tests/platform/ios/support/ARKitFrameScripts.h"
#include "tests/platform/ios/support/ARKitPluginHarness.h"
#include <algorithm>
#include <cstdlib>
#include "platform/compat/egl/GlesApi.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "tests/platform/ios/support/FrameReadBack.h"
#include "tests/support/Eventually.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/SceneRenderer.h"
#include "tests/scene/SyntheticPictures.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/MetalRenderingPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "tests/platform/ios/support/ComponentSources.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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
using ovrix::compat::gles;

using ovrix::ios::test::NilMetalSource;
using ovrix::ios::test::NoContextGlesSource;
using ovrix::ios::test::NoHandlersGlesSource;
using ovrix::ios::test::NoHandlersMetalSource;

// The log, the device and the logging instance go back to their start when a test ends.
class Component : public ::testing::Test {
protected:
    // The system log is global to the process, so it is emptied before each test as well as after;
    // any line checked later can then only come from that test.
    Component() { ovrix::compat::clearSystemLog(); }
    ~Component() override {
        ovrix::compat::clearSystemLog();
        ovrix::test::resetDeviceScripts();
    }
};

// Each of the four create operations is run in its own component, so every case starts with no
// logging instance and must end with none.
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
            // The configuration function runs during the constructor. The counter shows it is
            // called once and not again by any getter below.
            iOSComponent component([&](iOSComponentConfiguration& configuration) {
                ++calls;
                c.create(configuration);
            });
            EXPECT_EQ(calls, 1);
            // ASSERT rather than EXPECT: if the metadata module is missing, the rest of this case
            // is not worth checking.
            ASSERT_NE(dynamic_cast<ovrix::ios::iOSMetadataModule*>(component.getPlatformMetadataModule()), nullptr);
            EXPECT_NE(dynamic_cast<ovrix::ios::iOSCameraModule*>(component.getPlatformCameraModule()), nullptr);
            EXPECT_NE(dynamic_cast<ovrix::ios::iOSRenderingModule*>(component.getPlatformRenderingModule()), nullptr);
            EXPECT_NE(component.getPlatformRuntimeModule(), nullptr);
            EXPECT_NE(component.getPlatformTrackingModule(), nullptr);
            // The component hands the core no resource module, so this getter must stay null even
            // though the other six return modules.
            EXPECT_EQ(component.getPlatformResourceModule(), nullptr) << "the iOS resource module stays inside";
            EXPECT_NE(dynamic_cast<ovrix::ios::iOSDeviceMotionModule*>(component.getPlatformDeviceMotionModule()),
                      nullptr);
            EXPECT_NE(ovrix::common_code::LoggingManager::getInstance(), nullptr);
        }
        // Checked outside the inner block, after the component's destructor has run, to show the
        // logging instance lives no longer than the component.
        EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr) << "released with the last component";
    }
}

// Each case makes the constructor throw, and the case's own check identifies the exception type,
// so the three ways of failing can be told apart.
TEST_F(Component, AConfigurationThatBuildsNoSystemLeavesNothingBehind) {
    struct Case {
        const char* name;
        Configure configure;
        std::function<void(const std::exception&)> check;
    };
    // An empty std::function throws std::bad_function_call when invoked. A function that creates
    // nothing gives a logic_error with a fixed message. A null source passed to a create operation
    // gives invalid_argument.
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
            // If construction does not throw, the component is destroyed at the end of the try
            // block and raised stays false, which fails the case.
            iOSComponent component(c.configure);
        } catch (const std::exception& e) {
            raised = true;
            c.check(e);
        }
        EXPECT_TRUE(raised);
        // Even after a failed construction, no logging instance is left set up for the next
        // component.
        EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr);
    }
}

// Lines sent through LoggingManager reach the system log with the fixed prefix "Universal SDK
// message: " in front of the text.
TEST_F(Component, LogLinesGoToTheSystemLog) {
    {
        iOSComponent component([](iOSComponentConfiguration& c) {
            c.createExternalMetalRenderingSystem(std::make_shared<NilMetalSource>());
        });
        // Cleared after construction, so anything the component logs while it is being built is
        // not part of the comparison.
        ovrix::compat::clearSystemLog();
        ovrix::common_code::LoggingManager::getInstance()->logMessage("Camera started",
                                                                      ovrix::common_code::LoggingManager::Info, 1);
        EXPECT_EQ(ovrix::compat::systemLogLines(),
                  std::vector<std::string>{"Universal SDK message: Camera started"});
    }
    EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr);
}

// For each feature set, the component's answer is compared with OXFiOSDeviceInfo called directly
// on the matching mask. Where the device is not supported, the component's error must carry the
// same code, domain and message.
TEST_F(Component, DeviceSupportAsksDeviceInformationForTheFeaturesMask) {
    // A model is set for the device-info code to read, so that both calls see the same machine.
    ovrix::compat::setSysctlValue("hw.machine", std::string("iPhone10,3"));
    struct Case {
        unsigned flags;
        unsigned mask;
    };
    // Each flag bit maps to one mask bit: 1 to 1, 2 to 8, 4 to 4 and 8 to 64. Combined flags map
    // to the OR of these, so 1 | 4 gives 1 + 4 = 5, and all four give 1 + 8 + 4 + 64 = 77.
    const Case cases[] = {{1, 1}, {2, 8}, {4, 4}, {8, 64}, {1 | 4, 5}, {1 | 2 | 4 | 8, 77}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        NSError expected;
        // expected is an out-parameter, filled only when the answer is no. Its fields are compared
        // below only in that case.
        const bool supported = OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(c.mask, &expected);
        const ovrix::sdk::CallStatus status = iOSComponent::isDeviceSupporting(static_cast<FeatureFlags>(c.flags));
        EXPECT_EQ(status.success, supported);
        if (!supported) {
            EXPECT_EQ(status.error.getCode(), expected.code());
            EXPECT_EQ(status.error.getDomain(), expected.domain());
            EXPECT_EQ(status.error.getMessage(), expected.localizedDescription());
        }
    }
    // An empty feature set still yields this exact error code from the component.
    EXPECT_EQ(iOSComponent::isDeviceSupporting(static_cast<FeatureFlags>(0)).error.getCode(), 983);
}

// The component, not the SDK object, owns the device-motion module, so the raw pointer taken here
// stays valid after the SDK is destroyed.
TEST_F(Component, TheDeviceMotionModuleOutlivesTheSdksHandle) {
    const std::shared_ptr<iOSComponent> component = ovrix::ios::test::externalMetalComponent();
    auto* deviceMotion = dynamic_cast<ovrix::ios::iOSDeviceMotionModule*>(component->getPlatformDeviceMotionModule());
    ASSERT_NE(deviceMotion, nullptr);
    {
        // The SDK object takes a shared handle to the component and drops it when this scope ends.
        // The component is kept alive by the test's own pointer.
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
    // Both modules write to the same call log under different labels, "gles" and "metal", so a
    // test can tell which of the two rendering APIs the component actually ran.
    explicit RenderingPlugin(ovrix::sdk::test::CallLog& log) : Plugin("com.ovrix.test.rendering") {
        setOpenGLESRenderingPluginModule(std::make_unique<ovrix::test::RecordingOpenGLESModule>(log, "gles"));
        setMetalRenderingPluginModule(std::make_unique<ovrix::test::RecordingMetalModule>(log, "metal"));
    }
};

// A running SDK object over a component with an external Metal system on no device; a pass is the
// app's update, then its draw.
class ComponentOverMetal : public Component {
protected:
    // Camera access is marked as authorised on the capture rig first, so that the SDK's start is
    // not held up by the permission check.
    void SetUp() override {
        ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
        // Capturing by reference is fine here because the lambda runs inside the constructor.
        // facade is the only way the test reaches the update and draw handlers.
        component = std::make_shared<iOSComponent>([&](iOSComponentConfiguration& c) {
            facade = c.createExternalMetalRenderingSystem(std::make_shared<NilMetalSource>());
        });
        sdk = std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition{});
        sdk->start(nullptr, nullptr);
        ASSERT_TRUE(sdk->isRunning());
    }
    // stop is guarded because SetUp may have failed before sdk was made. The SDK is released
    // before the component, and the shared capture rig is reset last so the next test starts with
    // no authorisation or devices.
    void TearDown() override {
        if (sdk) {
            sdk->stop();
        }
        sdk.reset();
        component.reset();
        ovrix::compat::CaptureRig::shared().reset();
    }
    // One frame of the app's loop: update first, then draw. The draw handler is given a null
    // argument because there is no device.
    void pass() const {
        facade->getExternalUpdateHandler()();
        facade->getExternalDrawHandler()(nullptr);
    }

    std::shared_ptr<ovrix::sdk::ExternalMetalRenderingSystem> facade;
    std::shared_ptr<iOSComponent> component;
    std::unique_ptr<ovrix::sdk::OvrixUniversalSDK> sdk;
};

// The plug-in carries both a Metal and an OpenGL ES module. Over a Metal system only the Metal
// module's start and end calls may show, and only between pluginAdded and pluginRemoved, and never
// while the plug-in is disabled.
TEST_F(ComponentOverMetal, APassDrawsOnlyThePluginsMetalModuleWhileItIsEnabled) {
    ovrix::sdk::test::CallLog log;
    RenderingPlugin plugin(log);
    // Each call empties the log, runs one pass and returns just that pass's calls, so no result
    // carries over from the previous step.
    const auto calls = [&] {
        log.clear();
        pass();
        return log.calls();
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(calls(), Calls{});
    component->pluginAdded(plugin);
    EXPECT_EQ(calls(), (Calls{"metal start", "metal end"})) << "the OpenGL ES module is ignored";
    component->pluginDisabled(plugin);
    EXPECT_EQ(calls(), Calls{});
    component->pluginEnabled(plugin);
    EXPECT_EQ(calls(), (Calls{"metal start", "metal end"}));
    component->pluginRemoved(plugin);
    EXPECT_EQ(calls(), Calls{});
}

// A camera-frame input module whose plug-in turns the camera, sends frames and reports errors as
// a test tells it.
class AngleInputModule : public ovrix::sdk::CameraFrameInputPluginModule {
public:
    // The three methods below only pass on to protected calls of the base class, so a test can act
    // as the plug-in's camera.
    AngleInputModule() : CameraFrameInputPluginModule(true) {}
    void onCameraReleased() override {}
    void onCameraReleaseFailed(const ovrix::sdk::Error&) override {}
    void turn(float angle) const { setCameraToSurfaceAngle(angle); }
    void send(const ovrix::sdk::CameraFrame& frame) const { notifyNewUnmanagedCameraFrameToSDK(frame); }
    void fail(const ovrix::sdk::Error& error) const { onPluginCameraError(error); }
};

class InputPlugin : public ovrix::sdk::Plugin {
public:
    // A raw pointer to the module is kept before ownership moves to the plug-in. It stays valid as
    // long as the plug-in object lives.
    InputPlugin() : Plugin("com.ovrix.test.input") {
        auto module = std::make_unique<AngleInputModule>();
        input = module.get();
        setCameraFrameInputPluginModule(std::move(module));
    }
    AngleInputModule* input = nullptr;
};

// The SDK object is made but never started; wiring the input plug-in into the runtime parameters
// does not need a running SDK.
TEST_F(Component, AnInputPluginTurnsTheSurfaceUntilItIsRemoved) {
    std::shared_ptr<iOSComponent> component = ovrix::ios::test::externalMetalComponent();
    auto sdk = std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition{});
    const auto angle = [&] {
        return component->getPlatformRuntimeModule()->getRuntimeParameters().getCameraToSurfaceAngle();
    };
    InputPlugin plugin;
    // Turned before pluginAdded: the angle must not reach the runtime parameters, since the
    // component has not yet hooked the module's handlers.
    plugin.input->turn(180);
    EXPECT_NE(angle(), 180.0f) << "not wired before it is added";
    component->pluginAdded(plugin);
    plugin.input->turn(90);
    EXPECT_EQ(angle(), 90.0f);
    component->pluginRemoved(plugin);
    plugin.input->turn(270);
    // After removal the last wired value, 90, stays in place and the 270 is dropped.
    EXPECT_EQ(angle(), 90.0f) << "the removed plug-in's handlers were emptied";
    // The app keeps the plug-in past the component: its calls reach nothing (freed memory would
    // show here).
    sdk.reset();
    component.reset();
    plugin.input->turn(0);
}


// An app's Metal source that writes a log line when it is released: the rendering system, and with
// it this source, goes while the component's modules are torn down.
class LogsWhenReleasedSource : public NilMetalSource {
public:
    // The logging manager is checked for null because, in general, the source could be released
    // after logging has gone. The test below shows that on teardown it is still there.
    ~LogsWhenReleasedSource() override {
        if (ovrix::common_code::LoggingManager* logging = ovrix::common_code::LoggingManager::getInstance()) {
            logging->logMessage("Rendering source released", ovrix::common_code::LoggingManager::Info, 1);
        }
    }
};

// The component is destroyed at the end of the inner block, which releases the rendering system
// and this source. The line logged from the source's destructor must still reach the system log,
// and logging must be gone afterwards.
TEST_F(Component, ALineLoggedWhileTheModulesAreTornDownStillReachesTheSystemLog) {
    {
        iOSComponent component([](iOSComponentConfiguration& c) {
            c.createExternalMetalRenderingSystem(std::make_shared<LogsWhenReleasedSource>());
        });
        // Cleared after construction so that the only expected line is the one written during
        // destruction.
        ovrix::compat::clearSystemLog();
    }
    EXPECT_EQ(ovrix::compat::systemLogLines(),
              std::vector<std::string>{"Universal SDK message: Rendering source released"});
    EXPECT_EQ(ovrix::common_code::LoggingManager::getInstance(), nullptr);
}

// An app over an external OpenGL ES system: its context, the camera and camera-to-texture
// contexts in its share group, and a 4 x 4 framebuffer of its own, bound, that passes draw into.
class GlesApp : public ovrix::sdk::ExternalOpenGLESRenderingDataSource {
public:
    // The camera and camera-to-texture contexts are made in the app context's share group, so
    // objects made in one of the three contexts can be used from the others.
    GlesApp() {
        app = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        camera = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, app->getSharegroup());
        toTexture = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, app->getSharegroup());
        EAGLContext::setCurrentContext(app);
        GLuint texture = 0;
        gles().glGenTextures(1, &texture);
        gles().glBindTexture(GL_TEXTURE_2D, texture);
        // Storage is allocated with no initial data, 4 x 4 RGBA bytes at level 0; the draw writes
        // the only pixels.
        gles().glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // A minification filter without mipmaps, since only level 0 exists.
        gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gles().glBindTexture(GL_TEXTURE_2D, 0);
        GLuint framebuffer = 0;
        gles().glGenFramebuffers(1, &framebuffer);
        // The framebuffer is left bound on the app's context, so passes draw into it and centre()
        // and framebufferPixels() read from it.
        gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gles().glViewport(0, 0, kSide, kSide);
    }
    // The centre pixel of the bound framebuffer.
    static ovrix::test::Rgba centre() {
        std::array<std::uint8_t, 4> rgba{};
        // kSide / 2 is 2, so with a 4 x 4 target this reads the pixel at (2, 2).
        gles().glReadPixels(kSide / 2, kSide / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    ovrix::sdk::Size<int> getEAGLRenderingViewSize() override { return {kSide, kSide}; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering() override { return camera; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering() override { return toTexture; }
    // Returns 0 as the camera frame's target texture id.
    uint32_t getCameraFrameRenderingTargetTextureId() override { return 0; }

    static constexpr int kSide = 4;
    std::shared_ptr<EAGLContext> app;
    std::shared_ptr<EAGLContext> camera;
    std::shared_ptr<EAGLContext> toTexture;
};

// A running SDK object over a component with an external OpenGL ES system drawing on Mesa, and a
// camera on the capture rig; a pass is the app's update, then its draw.
class ComponentOverGles : public Component {
protected:
    // Skipped, with the reason given, where no EAGL backend is available. Nothing has been set up
    // yet at that point, so TearDown has nothing of this test to undo.
    void SetUp() override {
        if (!ovrix::compat::eaglUnavailableReason().empty()) {
            GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
        }
        ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
        // A back camera whose one format the camera search can choose (full-range YUV, 640 x 480);
        // it makes a sample only when a test asks.
        ovrix::compat::CaptureRig::Device device;
        device.uniqueID = "back";
        device.localizedName = "Back Camera";
        device.formats[0].width = 640;
        device.formats[0].height = 480;
        device.formats[0].subtype = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
        ovrix::compat::CaptureRig::shared().addDevice(device);
        // With manual delivery the rig sends a sample only when deliverSample is called, so a test
        // decides when the platform camera's frame arrives.
        ovrix::compat::CaptureRig::shared().setManualDelivery(true);
        app = std::make_shared<GlesApp>();
        // Kept local: only the two handlers are stored, and they are taken from it right after
        // construction.
        std::shared_ptr<ovrix::sdk::ExternalOpenGLESRenderingSystem> facade;
        component = std::make_shared<iOSComponent>([&](iOSComponentConfiguration& c) {
            facade = c.createExternalOpenGLESRenderingSystem(ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3, app);
        });
        // Both handlers are copied into members so that pass() can call them without keeping the
        // facade.
        update = facade->getExternalUpdateHandler();
        draw = facade->getExternalDrawHandler();
        sdk = std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition{});
        sdk->start(nullptr, nullptr);
        ASSERT_TRUE(sdk->isRunning());
        // As the app's view reports its size in pixels.
        component->getPlatformRuntimeModule()->surfaceChanged({GlesApp::kSide, GlesApp::kSide});
    }
    // Same order as the Metal fixture, plus the app's contexts. The current context is cleared
    // after they are released, so the next test does not start with this one's context current.
    void TearDown() override {
        if (sdk) {
            sdk->stop();
        }
        sdk.reset();
        component.reset();
        app.reset();
        EAGLContext::setCurrentContext(nullptr);
        ovrix::compat::CaptureRig::shared().reset();
    }
    void pass() const {
        update();
        draw();
    }

    std::shared_ptr<GlesApp> app;
    std::shared_ptr<iOSComponent> component;
    std::unique_ptr<ovrix::sdk::OvrixUniversalSDK> sdk;
    std::function<void()> update;
    std::function<void()> draw;
};

// Mirror of the Metal test: over an OpenGL ES system only the plug-in's OpenGL ES module runs.
TEST_F(ComponentOverGles, EachPassRunsOnlyThePluginsOpenGLESModuleWhileItIsEnabled) {
    ovrix::sdk::test::CallLog log;
    RenderingPlugin plugin(log);
    const auto calls = [&] {
        log.clear();
        pass();
        return log.calls();
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(calls(), Calls{});
    component->pluginAdded(plugin);
    EXPECT_EQ(calls(), (Calls{"gles start", "gles end"})) << "the Metal module is ignored";
    // A second pass gives the same pair, so the module runs on every pass and not only on the
    // first one after it is added.
    EXPECT_EQ(calls(), (Calls{"gles start", "gles end"})) << "and runs again on the next pass";
    component->pluginDisabled(plugin);
    EXPECT_EQ(calls(), Calls{});
    component->pluginEnabled(plugin);
    EXPECT_EQ(calls(), (Calls{"gles start", "gles end"}));
    component->pluginRemoved(plugin);
    EXPECT_EQ(calls(), Calls{});
}

// One colour over a whole two-plane YUV frame of `size` (luma, then Cb, Cr pairs), as frame `id`.
struct UniformYuvFrame {
    // The frame's planes are given pointers into luma and chroma, so the struct must stay alive
    // for as long as frame is in use.
    UniformYuvFrame(long id, ovrix::sdk::Size<int> size, std::uint8_t y, std::uint8_t cb, std::uint8_t cr)
        : luma(static_cast<std::size_t>(size.width * size.height), y) {
        // One Cb, Cr pair per four pixels: 8 x 6 / 4 is 12 pairs, so 24 chroma bytes. Odd products
        // are cut down by the integer division.
        for (int i = 0; i < size.width * size.height / 4; ++i) {
            chroma.push_back(cb);
            chroma.push_back(cr);
        }
        frame = ovrix::sdk::CameraFrame(
            id, 0,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, size, ovrix::sdk::CameraPosition::Back,
                                                 ovrix::sdk::ColorSpace::YuvNv21, 1000),
            {ovrix::sdk::CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), -1, -1),
             ovrix::sdk::CameraFramePlane(chroma.data(), static_cast<unsigned>(chroma.size()), -1, -1)});
    }
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
    ovrix::sdk::CameraFrame frame;
};

// An input plug-in's frames set the camera's frame size and, once the core hands them back as
// managed frames, are drawn. Its errors reach the app's error handler until the plug-in is
// removed.
TEST_F(ComponentOverGles, AnInputPluginsFramesReachTheCoreAndAreDrawnItsErrorsTheAppsHandler) {
    std::vector<int> errors;
    auto* camera = dynamic_cast<ovrix::ios::iOSCameraModule*>(component->getPlatformCameraModule());
    ASSERT_NE(camera, nullptr);
    // Only the third handler, the error one, is set. It records each error code so the test can
    // see which errors arrived.
    camera->setLifecycleHandlers(nullptr, nullptr,
                                 [&errors](const ovrix::sdk::Error& error) { errors.push_back(error.getCode()); });
    InputPlugin plugin;
    component->pluginAdded(plugin);

    // Sent after pluginAdded, so this error must reach the app's handler.
    plugin.input->fail(ovrix::sdk::Error(42, "com.ovrix.test", "The camera went away."));
    EXPECT_EQ(errors, std::vector<int>{42});

    // Frame id 1, 8 x 6, with Y 128, Cb 64 and Cr 192.
    const UniformYuvFrame coloured(1, {8, 6}, 128, 64, 192);
    plugin.input->send(coloured.frame);
    // Sending a frame alone updates the camera parameters to the frame's 8 x 6 size, before any
    // managed frame exists.
    EXPECT_EQ(component->getPlatformCameraModule()->getCameraParameters().getCameraFrameSize(),
              (ovrix::sdk::Size<int>{8, 6}));
    pass();
    // Opaque black: the frame sent above is not drawn until a managed frame is handed back.
    EXPECT_TRUE(ovrix::test::colourNear(GlesApp::centre(), {0, 0, 0, 255})) << "nothing in the ring yet";

    // The core hands the managed frames back to the component: into the ring the renderer draws
    // from, the newest drawn while no tracker has processed one.
    const auto handBack = [&](const UniformYuvFrame& yuv) {
        // Each hand-back wraps the plain frame as a managed one, gives it to the component, runs a
        // pass and reads the centre pixel.
        ovrix::sdk::ManagedCameraFrame managed(yuv.frame);
        component->managedCameraFrameAvailable(managed);
        pass();
        return GlesApp::centre();
    };
    EXPECT_TRUE(ovrix::test::colourNear(handBack(coloured), {230, 110, 10, 255}));
    // Neutral chroma, 128 and 128, leaves the colour grey at the luma value, 90. The second frame
    // replaces the first on screen.
    EXPECT_TRUE(ovrix::test::colourNear(handBack(UniformYuvFrame(2, {8, 6}, 90, 128, 128)), {90, 90, 90, 255}));

    // After removal the component goes back to its default camera source, which has no frame yet,
    // so the pass draws black.
    component->pluginRemoved(plugin);
    pass();
    EXPECT_TRUE(ovrix::test::colourNear(GlesApp::centre(), {0, 0, 0, 255}))
        << "the default source has no camera frame yet";
    // Sent after removal: the list stays at {42}, so the removed plug-in's error calls reach
    // nothing.
    plugin.input->fail(ovrix::sdk::Error(43, "com.ovrix.test", "Once more."));
    EXPECT_EQ(errors, std::vector<int>{42});
}


// A plug-in whose Metal module, on each pass, asks the pass's camera frames for the ids a test
// names, as a plug-in drawing over the frame its tracking results belong to does, and notes the
// luma of each frame it is given (minus the code of an error).
class FrameByIdModule : public ovrix::sdk::MetalRenderingPluginModule {
public:
    // found is emptied at the start of each pass and filled in the order of asked. The test reads
    // it right after the pass, so it relies on each callback having run by then.
    void startRender(const ovrix::sdk::MetalRenderingObjects&, ovrix::sdk::RenderableCameraFrameBucket& frames) override {
        found.clear();
        for (long id : asked) {
            // The success callback records the first byte of the first plane, or -1 if the frame
            // has no planes. The error callback records the negated error code, so errors and luma
            // values never clash.
            frames.getRenderableCameraFrameForId(
                id,
                [this](ovrix::sdk::RenderableCameraFrame& frame) {
                    const std::vector<ovrix::sdk::CameraFramePlane> planes = frame.getData();
                    // Every byte of a UniformYuvFrame's luma plane is the same, so the first byte
                    // is that frame's luma.
                    found.push_back(planes.empty() ? -1 : *static_cast<const std::uint8_t*>(planes[0].getData()));
                },
                [this](const ovrix::sdk::Error& error) { found.push_back(-error.getCode()); });
        }
    }
    void endRender(const ovrix::sdk::MetalRenderingObjects&, ovrix::sdk::RenderableCameraFrameBucket&) override {}

    std::vector<long> asked;
    std::vector<int> found;
};

class FrameByIdPlugin : public ovrix::sdk::Plugin {
public:
    // Same pattern as InputPlugin: a raw pointer is kept before ownership passes to the plug-in.
    FrameByIdPlugin() : Plugin("com.ovrix.test.frame_by_id") {
        auto owned = std::make_unique<FrameByIdModule>();
        module = owned.get();
        setMetalRenderingPluginModule(std::move(owned));
    }
    FrameByIdModule* module = nullptr;
};

// Frames delivered earlier can still be fetched by id as long as they are within the ring, not
// only the newest one.
TEST_F(ComponentOverMetal, ManagedFramesWaitInTheRingForTheirIdNotOnlyTheNewest) {
    FrameByIdPlugin plugin;
    component->pluginAdded(plugin);
    // Frame id × 10 as its luma, so 10 to 16 give 100 to 160, all of which fit in a byte and tell
    // the frames apart.
    const auto luma = [](long id) { return static_cast<int>(id * 10); };
    // As the core's camera delivery hands each frame over: to the component, then the deep copy
    // for the consumers that kept it, before the producer's memory goes.
    const auto deliver = [&](long id) {
        // The YUV buffers live only inside this lambda. The copy steps below must run before they
        // go, as the comment above says.
        const UniformYuvFrame yuv(id, {8, 6}, static_cast<std::uint8_t>(luma(id)), 128, 128);
        ovrix::sdk::ManagedCameraFrame managed(yuv.frame);
        component->managedCameraFrameAvailable(managed);
        // Lock, copy if needed, then unlock: the ring's entry keeps a copy of the data once the
        // source buffers are gone.
        managed.lockForCopy();
        managed.copyIfNeeded();
        managed.unlockAfterCopy();
    };
    // Sets the ids to ask for, runs one pass and returns what the module recorded for them.
    const auto found = [&](std::vector<long> ids) {
        plugin.module->asked = std::move(ids);
        pass();
        return plugin.module->found;
    };
    using Found = std::vector<int>;

    // Before any delivery the one lookup fails. The error callback stores the code negated, so
    // this is error code 10006.
    EXPECT_EQ(found({10}), Found{-10006}) << "no frame yet";
    for (long id = 10; id <= 13; ++id) {
        deliver(id);
    }
    // Ids can be asked in any order. The id -1 comes back here with frame 13's luma, the newest
    // delivered.
    EXPECT_EQ(found({11, 10, 13, 12, -1}), (Found{luma(11), luma(10), luma(13), luma(12), luma(13)}));
    for (long id = 14; id <= 16; ++id) {
        deliver(id);
    }
    // The system's ring holds five frames: 12 to 16; 11's place went to 16.
    EXPECT_EQ(found({12, 14, 16, 11}), (Found{luma(12), luma(14), luma(16), luma(16)}));
    component->pluginRemoved(plugin);
}

// An ARKit frame of a 64 x 48 camera whose image `fill` writes into the luma plane (rows `stride`
// bytes apart); the chroma plane is neutral.
std::shared_ptr<ARFrame> arkitFrame(int tick, const std::function<void(std::uint8_t* luma, int stride)>& fill) {
    // The luma plane is filled by the caller, with rows 64 bytes apart as the fill call passes.
    // The chroma plane is set to 128 so only the luma varies.
    ARFrameScript script;
    script.capturedImage = ovrix::compat::makeBiPlanarPixelBuffer(64, 48, 64, 64);
    // The base address is locked before the planes are written through their pointers and unlocked
    // once the writes are done.
    CVPixelBufferLockBaseAddress(script.capturedImage, 0);
    fill(static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(script.capturedImage, 0)), 64);
    auto* chroma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(script.capturedImage, 1));
    // 24 rows of 64 bytes: the chroma plane has half of the luma plane's 48 rows.
    std::fill(chroma, chroma + 64 * 24, std::uint8_t{128});
    CVPixelBufferUnlockBaseAddress(script.capturedImage, 0);
    // Ticks are 1/30 s apart: tick 1 is at about 0.0333 s.
    script.timestamp = tick / 30.0;
    script.camera = ovrix::ios::test::smallCameraScript();
    return std::make_shared<ARFrame>(script);
}

// The whole bound framebuffer.
std::vector<ovrix::test::Rgba> framebufferPixels() {
    // 4 × 4 pixels × 4 bytes is 64 bytes, read as 16 pixels, row by row from (0, 0).
    std::vector<std::uint8_t> rgba(GlesApp::kSide * GlesApp::kSide * 4);
    gles().glReadPixels(0, 0, GlesApp::kSide, GlesApp::kSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<ovrix::test::Rgba> pixels;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
    }
    return pixels;
}

// While an AR bridge exists, ARKit's frames are drawn in place of the capture rig's. Once the
// bridge is released the rig's frame is drawn again, and this holds on a second round as well.
TEST_F(ComponentOverGles, AnARBridgesARKitFramesReplaceTheCamerasUntilItGoes) {
    constexpr std::uint8_t kRigGrey = 200;
    constexpr std::uint8_t kARKitGrey = 77;
    // Each rig sample has luma 200 and neutral chroma, so a drawn rig frame is plain grey 200,
    // distinct from ARKit's 77.
    ovrix::compat::CaptureRig::shared().setFrameSource([](std::size_t, const CVPixelBufferRef& buffer) {
        for (std::size_t plane = 0; plane < 2; ++plane) {
            auto* bytes = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
            std::fill(bytes,
                      bytes + CVPixelBufferGetBytesPerRowOfPlane(buffer, plane) * CVPixelBufferGetHeightOfPlane(buffer, plane),
                      plane == 0 ? kRigGrey : std::uint8_t{128});
        }
    });
    // The rig's sample is drawn once its session runs (it starts on a queue of its own).
    const auto rigDrawn = [&] {
        // Retried until the rig delivers a sample, with the main queue drained on each try,
        // because the rig's session starts asynchronously.
        const bool delivered = ovrix::test::eventually([] {
            ovrix::compat::drainMainQueue();
            return ovrix::compat::CaptureRig::shared().deliverSample();
        });
        pass();
        return delivered && ovrix::test::colourNear(GlesApp::centre(), {kRigGrey, kRigGrey, kRigGrey, 255});
    };
    // A 64 x 48 pinhole camera with focal length 50 and its centre at (32, 24) renders a textured
    // floor with a box. Shot 1 of a two-shot sequence gives a frame whose luma varies.
    const ovrix::test::GreyImage floorTexture = ovrix::test::syntheticBackdrop();
    const ovrix::test::GreyImage boxTexture = ovrix::test::syntheticTarget();
    ovrix::test::PinholeCamera lens;
    lens.width = 64;
    lens.height = 48;
    lens.fx = lens.fy = 50;
    lens.cx = 32;
    lens.cy = 24;
    ovrix::test::SceneRenderer floor(lens, ovrix::test::GreyImage(), ovrix::test::floorWithBox(floorTexture, boxTexture));
    const std::vector<ovrix::test::Shot> shots = ovrix::test::floorSequence(2);

    // Twice: the bridge brings the ARKit plug-in (the platform camera makes way for it), and its
    // removal brings the platform camera back.
    for (int round = 0; round < 2; ++round) {
        // Round 0 is the first bridge; round 1 shows that a bridge can be made again after the
        // first one was released.
        SCOPED_TRACE(round);
        const auto states = std::make_shared<ovrix::ios::test::SessionStateRecorder>();
        // Creating the bridge brings in the plug-in with the id "com.ovrix.arkit", which is looked
        // up in the SDK's plug-in manager.
        auto bridge = sdk->getTrackerManager().createARBridge(states, nullptr);
        ASSERT_TRUE(bridge.status.success) << bridge.status.error.getMessage();
        const auto plugin =
            std::dynamic_pointer_cast<ovrix::ios::ARKitPlugin>(sdk->getPluginManager().getPlugin("com.ovrix.arkit"));
        ASSERT_TRUE(plugin);
        // The test drives this session directly: it sets its tracking state and current frame.
        const std::shared_ptr<ARSession> session = plugin->getTracker()->arSession();
        ovrix::compat::changeTrackingState(session, std::make_shared<ARCamera>(ARCameraScript{}));
        // Drained so that anything posted to the main queue by the state change has run before the
        // recorder is checked; exactly one state is expected.
        ovrix::compat::drainMainQueue();
        EXPECT_EQ(states->states, (std::vector<int>{5}));

        // A uniform grey ARKit frame: each of the 48 rows gets 64 bytes of 77. The next pass must
        // draw it, not the rig.
        ovrix::compat::setCurrentFrame(session, arkitFrame(0, [&](std::uint8_t* luma, int stride) {
                                           for (int row = 0; row < 48; ++row) {
                                               std::fill(luma + row * stride, luma + row * stride + 64, kARKitGrey);
                                           }
                                       }));
        pass();
        EXPECT_TRUE(ovrix::test::colourNear(GlesApp::centre(), {kARKitGrey, kARKitGrey, kARKitGrey, 255}));
        // The rendered floor: grey everywhere (neutral chroma) and textured, unlike the rig's one grey.
        ovrix::compat::setCurrentFrame(session, arkitFrame(1, [&](std::uint8_t* luma, int stride) {
                                           floor.render(shots[1].pose, shots[1].look, 1, luma, stride);
                                       }));
        pass();
        // Every pixel must be grey, since its red and blue match its green. At least one pixel's
        // green must differ from the first pixel's by more than 8, which a single-grey rig frame
        // would not give.
        const std::vector<ovrix::test::Rgba> pixels = framebufferPixels();
        bool varied = false;
        for (const ovrix::test::Rgba& pixel : pixels) {
            EXPECT_TRUE(ovrix::test::colourNear(pixel, {pixel[1], pixel[1], pixel[1], 255}));
            varied = varied || std::abs(pixel[1] - pixels[0][1]) > 8;
        }
        EXPECT_TRUE(varied) << "the floor's texture shows";

        // Releasing the bridge's value removes the ARKit plug-in, and the next rig sample must be
        // drawn again.
        bridge.value.reset();
        EXPECT_TRUE(rigDrawn()) << "the platform camera is back";
    }
}

}  // namespace
