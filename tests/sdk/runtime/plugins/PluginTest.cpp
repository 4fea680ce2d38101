/*
 * Tests Plugin's module slots, its iteration and destruction order, the default behaviour of
 * camera-frame-input and device-motion modules, and the RingBuffer facade. Each module double
 * derives from LoggedModule, whose destructor appends to a shared Events vector, so tests can see
 * exactly when a plug-in destroys what it owns. Plug-in tests install these doubles through
 * ModularPlugin and compare the log, or the pointers gathered by enabledModules, with expected
 * sequences. Handler tests are parameterised: each HandlerCase pairs a registration step with a
 * notification step and the text the handler should log.
 */
#include "sdk/runtime/plugins/Plugin.h"

#include "sdk/runtime/camera/RingBuffer.h"
#include "sdk/runtime/camera/RingBufferInternal.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovrix::sdk {
namespace {

using Events = std::vector<std::string>;
using universal_sdk::test::FrameSourceModule;

// Modules that log their destruction as "<name> destroyed".
template <typename Base>
class LoggedModule : public Base {
public:
    // Trailing arguments go to Base by value, so InputModule can pass its constructor flag while
    // the other modules pass nothing.
    template <typename... BaseArguments>
    LoggedModule(std::string name, Events& log, BaseArguments... baseArguments)
        : Base(baseArguments...), _name(std::move(name)), _log(log) {}
    // Logging here is what lets the destruction tests check order; the log must be declared
    // before, and so outlive, any plug-in that owns these modules.
    ~LoggedModule() override { _log.push_back(_name + " destroyed"); }

private:
    std::string _name;
    // Held by reference: the Events vector belongs to the test body.
    Events& _log;
};

class GLESModule : public LoggedModule<OpenGLESRenderingPluginModule> {
public:
    using LoggedModule::LoggedModule;
    // Empty render hooks: the tests only check ownership and order, never rendering.
    void startRender(RenderableCameraFrameBucket&) override {}
    void endRender(RenderableCameraFrameBucket&) override {}
};

class MetalModule : public LoggedModule<MetalRenderingPluginModule> {
public:
    using LoggedModule::LoggedModule;
    void startRender(const MetalRenderingObjects&, RenderableCameraFrameBucket&) override {}
    void endRender(const MetalRenderingObjects&, RenderableCameraFrameBucket&) override {}
};

class MotionModule : public LoggedModule<DeviceMotionInputPluginModule> {
public:
    using LoggedModule::LoggedModule;
    // Exposes the protected notifications so a test can fire events as the module itself would.
    void rotate(DeviceRotationEvent event) { notifyNewDeviceRotationEvent(std::move(event)); }
    void orient(DeviceOrientationEvent event) { notifyNewDeviceOrientationEvent(std::move(event)); }
};

class InputModule : public LoggedModule<CameraFrameInputPluginModule> {
public:
    // Passes false to CameraFrameInputPluginModule, which, as the FrameSourceModule test shows, is
    // whether the module requests camera frame rendering.
    InputModule(std::string name, Events& log) : LoggedModule(std::move(name), log, false) {}
    void onCameraReleased() override {}
    void onCameraReleaseFailed(const Error&) override {}
};

class BridgeModule : public LoggedModule<ARBridgePluginModule> {
public:
    using LoggedModule::LoggedModule;
    // A fixed identifier; none of these tests depends on it.
    std::string getIdentifier() const override { return "bridge"; }
    void addARBridge(universal_sdk::ARBridgeInternal&) override {}
    void removeARBridge(universal_sdk::ARBridgeInternal&) override {}
};

// A plug-in that installs modules from outside, as a derived plug-in does from within.
class ModularPlugin : public Plugin {
public:
    // The identifier the first test reads back.
    ModularPlugin() : Plugin("modular") {}
    using Plugin::setARBridgePluginModule;
    using Plugin::setCameraFrameInputPluginModule;
    using Plugin::setDeviceMotionInputPluginModule;
    using Plugin::setMetalRenderingPluginModule;
    using Plugin::setOpenGLESRenderingPluginModule;
};

// In the order of iteration.
std::vector<PluginModule*> enabledModules(Plugin& plugin) {
    // Collects raw pointers so tests compare modules by identity, in the order the plug-in visits
    // them.
    std::vector<PluginModule*> modules;
    plugin.iterateEnabledPluginModules([&modules](PluginModule& module) { modules.push_back(&module); });
    return modules;
}

TEST(Plugin, NewPluginIsEnabledWithoutModules) {
    ModularPlugin plugin;
    EXPECT_EQ(plugin.getIdentifier(), "modular");
    EXPECT_TRUE(plugin.isEnabled());
    // A plug-in that sets no type reports 0.
    EXPECT_EQ(plugin.getPluginType(), 0);
    EXPECT_TRUE(plugin.canPerformTrackingOperationsAlongOtherPlugins());
    EXPECT_TRUE(plugin.canUpdateMultipleTrackingInterfacesSimultaneously());
    EXPECT_EQ(plugin.getImageTrackingPluginModule(), nullptr);
    EXPECT_EQ(plugin.getInstantTrackingPluginModule(), nullptr);
    EXPECT_EQ(plugin.getObjectTrackingPluginModule(), nullptr);
    EXPECT_EQ(plugin.getARBridgePluginModule(), nullptr);
    EXPECT_EQ(plugin.getCameraFrameInputPluginModule(), nullptr);
    EXPECT_EQ(plugin.getDeviceIMUInpputPluginModule(), nullptr);
    EXPECT_EQ(plugin.getOpenGLESRenderingPluginModule(), nullptr);
    EXPECT_EQ(plugin.getMetalRenderingPluginModule(), nullptr);
    EXPECT_TRUE(enabledModules(plugin).empty());
}

TEST(Plugin, SettingAModuleReplacesAndDestroysOnlyTheOneOfItsKind) {
    Events log;
    ModularPlugin plugin;
    plugin.setOpenGLESRenderingPluginModule(std::make_unique<GLESModule>("first", log));
    auto input = std::make_unique<InputModule>("input", log);
    // Raw pointers are kept before ownership moves into the plug-in, so later expectations can
    // compare by identity.
    PluginModule* inputModule = input.get();
    plugin.setCameraFrameInputPluginModule(std::move(input));
    auto second = std::make_unique<GLESModule>("second", log);
    GLESModule* secondModule = second.get();

    // Replacing the OpenGL ES slot destroys only its previous occupant; the camera input module
    // already installed is untouched.
    plugin.setOpenGLESRenderingPluginModule(std::move(second));
    EXPECT_EQ(log, (Events{"first destroyed"}));
    EXPECT_EQ(plugin.getOpenGLESRenderingPluginModule(), secondModule);
    // OpenGL ES was installed before camera input, yet iteration yields input first, so order
    // comes from the kind of module, not from installation.
    EXPECT_EQ(enabledModules(plugin), (std::vector<PluginModule*>{inputModule, secondModule}))
        << "camera input comes before rendering, whatever the order of installation";

    // Passing nullptr destroys the current module and leaves the slot empty.
    plugin.setOpenGLESRenderingPluginModule(nullptr);
    EXPECT_EQ(log, (Events{"first destroyed", "second destroyed"})) << "an empty module empties the slot";
    EXPECT_EQ(plugin.getOpenGLESRenderingPluginModule(), nullptr);
    EXPECT_EQ(enabledModules(plugin), (std::vector<PluginModule*>{inputModule}));
}

TEST(Plugin, IterationSkipsDisabledModules) {
    Events log;
    ModularPlugin plugin;
    auto metal = std::make_unique<MetalModule>("metal", log);
    auto motion = std::make_unique<MotionModule>("motion", log);
    PluginModule* metalModule = metal.get();
    // Disabled before installation; iteration must skip it while the Metal module still appears.
    motion->setEnabled(false);
    plugin.setMetalRenderingPluginModule(std::move(metal));
    plugin.setDeviceMotionInputPluginModule(std::move(motion));
    EXPECT_EQ(enabledModules(plugin), (std::vector<PluginModule*>{metalModule}));

    // Enabling goes through the installed module itself, and the next iteration includes it
    // without reinstalling anything.
    plugin.getDeviceIMUInpputPluginModule()->setEnabled(true);
    EXPECT_EQ(enabledModules(plugin).size(), 2u);
}

TEST(Plugin, DestroysRenderingModulesFirst) {
    Events log;
    {
        // Installed as bridge, input, Metal, motion, OpenGL ES; the expected log below puts both
        // rendering modules first, then motion, input and bridge last.
        ModularPlugin plugin;
        plugin.setARBridgePluginModule(std::make_unique<BridgeModule>("bridge", log));
        plugin.setCameraFrameInputPluginModule(std::make_unique<InputModule>("input", log));
        plugin.setMetalRenderingPluginModule(std::make_unique<MetalModule>("metal", log));
        plugin.setDeviceMotionInputPluginModule(std::make_unique<MotionModule>("motion", log));
        plugin.setOpenGLESRenderingPluginModule(std::make_unique<GLESModule>("gles", log));
    }
    EXPECT_EQ(log, (Events{"metal destroyed", "gles destroyed", "motion destroyed", "input destroyed",
                           "bridge destroyed"}));
}

TEST(CameraFrameInputPluginModule, DefaultFocusModeFails) {
    FrameSourceModule module;
    // FrameSourceModule does not override setFocusMode, so the base reports failure with this
    // fixed code, domain and message.
    const CallStatus status = module.setFocusMode(CameraFocusMode::ContinuousAutoFocus);
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), 1000);
    EXPECT_EQ(status.error.getDomain(), "com.ovrix.camera_frame_input_plugin_module");
    EXPECT_EQ(status.error.getMessage(), "SetFocusMode implementation not found");
}

TEST(CameraFrameInputPluginModule, RenderingRequestComesFromTheDerivedModule) {
    // The value given to the constructor is what requestsCameraFrameRendering returns.
    EXPECT_TRUE(FrameSourceModule(true).requestsCameraFrameRendering());
    EXPECT_FALSE(FrameSourceModule(false).requestsCameraFrameRendering());
}

// The module's calls to the SDK, each with the registration of its handler.
class InputProbe : public CameraFrameInputPluginModule {
public:
    // False means this probe does not request camera frame rendering.
    InputProbe() : CameraFrameInputPluginModule(false) {}
    void onCameraReleased() override {}
    void onCameraReleaseFailed(const Error&) override {}

    using CameraFrameInputPluginModule::notifyNewUnmanagedCameraFrameToSDK;
    using CameraFrameInputPluginModule::notifyNewUnmanagedCameraFramesToSDK;
    using CameraFrameInputPluginModule::notifyPluginCameraReleased;
    using CameraFrameInputPluginModule::onPluginCameraError;
    using CameraFrameInputPluginModule::setCameraToSurfaceAngle;
};

// One notification kind under test; name also becomes the test name suffix.
struct HandlerCase {
    const char* name;
    // Installs a handler that logs `tag` and what it received.
    std::function<void(InputProbe&, Events&, std::string tag)> install;
    std::function<void(InputProbe&)> notify;
    // What a handler logs after its tag, e.g. "frame 5" for a frame with id 5.
    std::string heard;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const HandlerCase& c, std::ostream* out) {
    *out << c.name;
}

class CameraFrameInputHandlers : public testing::TestWithParam<HandlerCase> {};

TEST_P(CameraFrameInputHandlers, ReachTheInstalledHandlerOnly) {
    const HandlerCase& c = GetParam();
    InputProbe module;
    Events log;
    // Notifying before any handler is registered must neither crash nor log.
    c.notify(module);  // Nothing installed yet: nothing happens.

    c.install(module, log, "first");
    c.notify(module);
    c.install(module, log, "second");
    c.notify(module);
    // If both handlers stayed registered, the second notify would log twice and the log would hold
    // three entries instead of two.
    EXPECT_EQ(log, (Events{"first " + c.heard, "second " + c.heard})) << "each registration replaces the last";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CameraFrameInputHandlers,
    testing::Values(
        HandlerCase{"Frame",
                    [](InputProbe& m, Events& log, std::string tag) {
                        // The log is captured by reference and the tag by value, because the
                        // install lambda's own tag argument is gone once it returns.
                        m.registerNotifyNewUnmanagedCameraFrameHandler(
                            [&log, tag](const CameraFrame& f) { log.push_back(tag + " frame " + std::to_string(f.getId())); });
                    },
                    [](InputProbe& m) { m.notifyNewUnmanagedCameraFrameToSDK(universal_sdk::test::makeFrame(5)); },
                    "frame 5"},
        HandlerCase{"Frames",
                    [](InputProbe& m, Events& log, std::string tag) {
                        // Logs how many frames arrived in one call.
                        m.registerNotifyNewUnmanagedCameraFramesHandler([&log, tag](const std::vector<CameraFrame>& f) {
                            log.push_back(tag + " frames " + std::to_string(f.size()));
                        });
                    },
                    [](InputProbe& m) {
                        // Two frames, so the handler logs "frames 2".
                        m.notifyNewUnmanagedCameraFramesToSDK(
                            {universal_sdk::test::makeFrame(1), universal_sdk::test::makeFrame(2)});
                    },
                    "frames 2"},
        HandlerCase{"CameraReleased",
                    [](InputProbe& m, Events& log, std::string tag) {
                        m.registerOnPluginCameraReleasedHandler([&log, tag] { log.push_back(tag + " released"); });
                    },
                    [](InputProbe& m) { m.notifyPluginCameraReleased(); }, "released"},
        HandlerCase{"Angle",
                    [](InputProbe& m, Events& log, std::string tag) {
                        // The angle is truncated to int, so 90.0f logs as "angle 90".
                        m.registerCameraToSurfaceAngleChangedHandler(
                            [&log, tag](float angle) { log.push_back(tag + " angle " + std::to_string(int(angle))); });
                    },
                    [](InputProbe& m) { m.setCameraToSurfaceAngle(90.0f); }, "angle 90"},
        HandlerCase{"Error",
                    [](InputProbe& m, Events& log, std::string tag) {
                        // Only the error code is logged, so an error with code 7 logs "error 7".
                        m.registerOnPluginCameraErrorHandler(
                            [&log, tag](const Error& e) { log.push_back(tag + " error " + std::to_string(e.getCode())); });
                    },
                    [](InputProbe& m) { m.onPluginCameraError(Error(7, "test", "camera lost", nullptr, true)); },
                    "error 7"}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

// Each handler stores its own event object, yet both still see a later write to the sample, so the
// events share one DeviceMotionData rather than copying its floats.
TEST(DeviceMotionInputPluginModule, HandlersGetTheirOwnCopyOfEachEventSharingTheSample) {
    Events log;
    MotionModule module("motion", log);
    // Sixteen floats, value-initialised to zero.
    DeviceMotionData sample(new float[16]());
    // No handler is registered yet, so this event reaches nobody; the size checks below depend on
    // that.
    module.rotate(DeviceRotationEvent(sample));  // No handler yet.

    std::vector<DeviceRotationEvent> rotations;
    std::vector<DeviceOrientationEvent> orientations;
    // Handlers take events by value and keep them, so the stored events outlive the calls that
    // delivered them.
    module.registerNotifyNewDeviceRotationEventHandler([&](DeviceRotationEvent event) { rotations.push_back(event); });
    module.registerNotifyNewDeviceOrientationEventHandler(
        [&](DeviceOrientationEvent event) { orientations.push_back(event); });
    module.rotate(DeviceRotationEvent(sample));
    module.orient(DeviceOrientationEvent(sample));

    ASSERT_EQ(rotations.size(), 1u);
    ASSERT_EQ(orientations.size(), 1u);
    // Written after delivery; the checks below read it through the stored events.
    sample[3] = 2.5f;
    EXPECT_EQ(rotations[0].getDeviceMotionData()[3], 2.5f);
    EXPECT_EQ(orientations[0].getDeviceMotionData()[3], 2.5f);
}

// A platform handle that owns one number.
class NumberHandle : public Handle {
public:
    // The base Handle is given nullptr; value is the payload the copy callback moves between
    // handles.
    explicit NumberHandle(int value) : Handle(nullptr), value(value) {}
    int value;
};

TEST(RingBuffer, ForwardsToItsRing) {
    universal_sdk::RingBufferInternal ring(2);
    RingBuffer facade(&ring);
    // The three callbacks make an empty handle, copy the number from a source handle into a
    // target, and do nothing for the third role.
    facade.configure([] { return std::make_unique<NumberHandle>(0); },
                     [](Handle& to, Handle& from) {
                         static_cast<NumberHandle&>(to).value = static_cast<NumberHandle&>(from).value;
                     },
                     [](Handle&) {});
    NumberHandle source(42);
    // Adding under id 9 stores a handle that reads 42, as checked below.
    facade.addHandle(9, source);

    ASSERT_NE(facade.getHandle(9), nullptr);
    EXPECT_EQ(static_cast<NumberHandle*>(facade.getHandle(9))->value, 42);
    // After one add, the latest handle is the one stored under id 9.
    EXPECT_EQ(facade.getLatestHandle(), facade.getHandle(9));
    // An id that was never added yields nullptr.
    EXPECT_EQ(facade.getHandle(8), nullptr);

    // A facade built on nullptr ignores additions and reports no latest handle, without crashing.
    RingBuffer detached(nullptr);
    detached.addHandle(1, source);
    EXPECT_EQ(detached.getLatestHandle(), nullptr);
}

}  // namespace
}  // namespace ovrix::sdk
