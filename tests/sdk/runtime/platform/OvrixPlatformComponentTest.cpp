/*
 * Tests of the platform component's lifecycle built on the logging platform: each test builds the
 * component, links the bridges to its modules, drives the bridges or the component, and compares
 * the CallLog with an expected sequence. They cover connect and disconnect order, the tick passing
 * through the runtime bridge to the core, failures reported by start, which handlers remain after
 * disconnect, the rendering module's plain connect, frame delivery through a full SDK object, and
 * ownership of registered modules. Wiring is the shared fixture, and its connect clears the log,
 * so only the calls a test makes itself are compared.
 */
#include "sdk/runtime/platform/OvrixPlatformComponent.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"
#include "tests/sdk/runtime/platform/LoggingPlatform.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/support/RecorderPlugin.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::sdk {
namespace {

using test::CallLog;
using test::LoggingComponent;
using test::LoggingCore;
using universal_sdk::PlatformRuntimeInterface;
using universal_sdk::PlatformTrackingInterface;
using universal_sdk::UniversalCameraInterface;
using universal_sdk::UniversalDeviceMotionInterface;
using Calls = std::vector<std::string>;

// The four bridges over a logging component, handed to its modules and linked as the SDK object
// does it; the component is connected by the test.
struct Wiring {
    // Links each module to its bridge and points its parameters object at the bridge's internal
    // parameters; the body runs after all members are built, so every bridge already exists here.
    explicit Wiring(bool withDeviceMotion = true) : component(log, withDeviceMotion) {
        component.runtime.setRuntimeInterface(&runtime);
        component.runtime.getRuntimeParameters().setInternalRuntimeParameters(&runtime.getInternalRuntimeParameters());
        component.camera.setCameraInterface(&camera);
        component.camera.getCameraParameters().setInternalCameraParameters(&camera.getInternalCameraParameters());
        component.tracking.setTrackingInterface(&tracking);
        component.tracking.getTrackingParameters().setInternalTrackingParameters(
            &tracking.getInternalTrackingParameters());
        // Without device motion there is no module, so the motion bridge stays unlinked.
        if (component.motion) {
            component.motion->setDeviceMotionInterface(&motion);
        }
    }

    void connect() {
        // Connecting logs the modules' connects; clearing the log afterwards leaves only the calls
        // the test itself triggers.
        component.connect(&runtime, &camera);
        log.clear();
    }

    // Whether a completing operation completed at once, and with what.
    static std::vector<bool> outcomesOf(const std::function<void(std::function<void(bool)>)>& operation) {
        // Collects each completion value reported before operation returns; a completion kept for
        // later does not appear, so {false} means an immediate failure and {} would mean still
        // pending.
        std::vector<bool> outcomes;
        operation([&outcomes](bool success) { outcomes.push_back(success); });
        return outcomes;
    }

    // Declaration order matters: log comes before component and core, which keep references to it,
    // and component comes before the bridges that take it in their constructors.
    CallLog log;
    LoggingComponent component;
    LoggingCore core{log};
    PlatformRuntimeInterface runtime{component, core};
    UniversalCameraInterface camera{component};
    PlatformTrackingInterface tracking;
    UniversalDeviceMotionInterface motion;
};

// Builds an error with the given code and the test domain, so the assertions can check that both
// reach the caller of start unchanged.
Error refusal(int code) {
    return Error(code, "com.ovrix.test", "refused", nullptr, true);
}

TEST(PlatformComponent, ConnectsItsModulesInOrderAndDisconnectsThemInReverse) {
    struct Case {
        bool withDeviceMotion;
        Calls connected;
        Calls disconnected;
    };
    const std::vector<Case> cases{
        {true,
         {"metadata connect", "runtime connect", "camera connect", "tracking connect", "rendering connect",
          "motion connect"},
         {"motion disconnect", "rendering disconnect", "tracking disconnect", "camera disconnect",
          "runtime disconnect", "metadata disconnect"}},
        {false,
         {"metadata connect", "runtime connect", "camera connect", "tracking connect", "rendering connect"},
         {"rendering disconnect", "tracking disconnect", "camera disconnect", "runtime disconnect",
          "metadata disconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withDeviceMotion ? "with device motion" : "without device motion");
        Wiring wiring(c.withDeviceMotion);
        wiring.component.connect(&wiring.runtime, &wiring.camera);
        EXPECT_EQ(wiring.log.calls(), c.connected);
        wiring.log.clear();
        wiring.component.disconnect(&wiring.runtime);
        EXPECT_EQ(wiring.log.calls(), c.disconnected);
        // Disconnecting keeps the registrations: the motion module is still reachable exactly when
        // it was registered.
        EXPECT_EQ(wiring.component.getPlatformDeviceMotionModule() != nullptr, c.withDeviceMotion);
        EXPECT_EQ(wiring.component.getPlatformResourceModule(), nullptr) << "registered empty";
    }
}

TEST(PlatformComponent, ConnectedCoreReachesThePlatformThroughEveryBridge) {
    Wiring wiring;
    wiring.connect();

    // start runs the component's start, then the rendering start, as the log below shows.
    EXPECT_TRUE(wiring.runtime.start().success);
    wiring.runtime.resume();
    // The component's tick is the runtime bridge's: the platform's render handler, then the core.
    wiring.component.update();
    wiring.component.draw();
    wiring.component.surfaceChanged(Size<int>{640, 480});
    wiring.component.cameraToSurfaceAngleChanged(90.0f);
    wiring.runtime.suspend();
    wiring.runtime.stop();
    EXPECT_EQ(wiring.log.calls(),
              (Calls{"component start", "render start", "render resume", "render update", "core update",
                     "render begin", "core draw", "core surface 640x480", "core angle 90", "render suspend",
                     "render stop", "component stop"}));
    wiring.log.clear();

    wiring.camera.setup();
    // The camera start stays pending until the module's kept completion is answered; answering
    // true completes the bridge's start.
    wiring.camera.start([](bool) {});
    wiring.component.camera.pendingStart(true);
    wiring.camera.stop([](bool) {});
    wiring.component.camera.pendingStop(true);
    wiring.camera.enableAsyncHandlers();
    wiring.camera.forceAsyncHandlersCancellation();
    wiring.camera.teardown();
    EXPECT_EQ(wiring.log.calls(), (Calls{"camera setup", "camera start", "camera stop", "camera enable async",
                                         "camera cancel async", "camera teardown"}));
    wiring.log.clear();

    wiring.motion.setupRotationEventUpdates();
    // The motion module answers at once, so outcomesOf sees exactly one true.
    EXPECT_EQ(Wiring::outcomesOf([&](auto done) { wiring.motion.startRotationEventUpdates(done); }),
              std::vector<bool>{true});
    wiring.motion.setupOrientationEventUpdates();
    EXPECT_EQ(Wiring::outcomesOf([&](auto done) { wiring.motion.startOrientationEventUpdates(done); }),
              std::vector<bool>{true});
    wiring.motion.stopRotationEventUpdates([](bool) {});
    wiring.motion.stopOrientationEventUpdates([](bool) {});
    wiring.motion.teardownRotationEventUpdates();
    wiring.motion.teardownOrientationEventUpdates();
    EXPECT_EQ(wiring.log.calls(),
              (Calls{"motion setup rotation", "motion start rotation", "motion setup orientation",
                     "motion start orientation", "motion stop rotation", "motion stop orientation",
                     "motion teardown rotation", "motion teardown orientation"}));
    wiring.component.disconnect(&wiring.runtime);
}

TEST(PlatformComponent, FailingStartSkipsTheRenderStartAndReportsTheFailure) {
    Wiring wiring;
    wiring.connect();
    // The component's start fails with code 11, and the log shows the rendering start is then
    // never called.
    wiring.component.startStatus = CallStatus::Failure(refusal(11));

    const CallStatus status = wiring.runtime.start();
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), 11);
    EXPECT_EQ(status.error.getDomain(), "com.ovrix.test");
    EXPECT_EQ(wiring.log.calls(), (Calls{"component start"}));

    // A failing rendering start, once the component's succeeded, is reported the same way.
    wiring.component.startStatus = CallStatus::Success();
    wiring.component.rendering.startStatus = CallStatus::Failure(refusal(12));
    wiring.log.clear();
    // The component's start now succeeds, so the rendering start runs and its code 12 is the one
    // reported.
    const CallStatus renderStatus = wiring.runtime.start();
    EXPECT_FALSE(renderStatus.success);
    EXPECT_EQ(renderStatus.error.getCode(), 12);
    EXPECT_EQ(wiring.log.calls(), (Calls{"component start", "render start"}));
    wiring.component.disconnect(&wiring.runtime);
}

TEST(PlatformComponent, AfterDisconnectOnlyTheTeardownHandlersRemain) {
    Wiring wiring;
    wiring.connect();
    wiring.component.disconnect(&wiring.runtime);
    wiring.log.clear();

    // Camera: setup, start and stop are gone (start and stop complete at once with failure);
    // teardown and the asynchronous-handler switches stay, so the core can still let go of it.
    wiring.camera.setup();
    EXPECT_EQ(Wiring::outcomesOf([&](auto done) { wiring.camera.start(done); }), std::vector<bool>{false});
    EXPECT_EQ(Wiring::outcomesOf([&](auto done) { wiring.camera.stop(done); }), std::vector<bool>{false});
    wiring.camera.enableAsyncHandlers();
    wiring.camera.forceAsyncHandlersCancellation();
    wiring.camera.teardown();

    // Device motion: the same for both streams.
    wiring.motion.setupRotationEventUpdates();
    wiring.motion.setupOrientationEventUpdates();
    const std::vector<std::function<void(std::function<void(bool)>)>> motionOperations{
        [&](auto done) { wiring.motion.startRotationEventUpdates(done); },
        [&](auto done) { wiring.motion.stopRotationEventUpdates(done); },
        [&](auto done) { wiring.motion.startOrientationEventUpdates(done); },
        [&](auto done) { wiring.motion.stopOrientationEventUpdates(done); },
    };
    for (const auto& operation : motionOperations) {
        EXPECT_EQ(Wiring::outcomesOf(operation), std::vector<bool>{false});
    }
    wiring.motion.teardownRotationEventUpdates();
    wiring.motion.teardownOrientationEventUpdates();

    // Rendering: all six are gone. The tick reaches the core no more: the runtime bridge goes
    // with the SDK object right after, possibly inside the host's own update.
    wiring.component.update();
    wiring.component.draw();
    wiring.component.surfaceChanged({320, 240});
    // None of the setup, start or stop calls reached a module; only teardown and the async-handler
    // switches were logged.
    EXPECT_EQ(wiring.log.calls(), (Calls{"camera enable async", "camera cancel async", "camera teardown",
                                         "motion teardown rotation", "motion teardown orientation"}));
    // The bridge's resume, suspend and stop now hold empty std::function handlers, so each call
    // throws bad_function_call instead of reaching the module.
    EXPECT_THROW(wiring.runtime.resume(), std::bad_function_call);
    EXPECT_THROW(wiring.runtime.suspend(), std::bad_function_call);
    EXPECT_THROW(wiring.runtime.stop(), std::bad_function_call);
    EXPECT_THROW(wiring.runtime.start(), std::bad_function_call) << "the component's start stays, the render's not";
}

TEST(PlatformComponent, RenderingModuleConnectedWithoutTheRuntimeBridgeThrows) {
    Wiring wiring;
    // Taken through the PlatformModule base, so connect() and disconnect() resolve to the plain
    // versions that get no runtime bridge.
    PlatformModule& module = wiring.component.rendering;
    // Connecting it as a plain module installs nothing...
    module.connect();
    module.disconnect();
    // resume still throws, because the plain connect installed no rendering handlers on the
    // runtime bridge.
    EXPECT_THROW(wiring.runtime.resume(), std::bad_function_call);
    // ...and its own connecting step needs the runtime bridge.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { module.doConnect(); },
         "Subclasses are supposed to call the overloaded version ::doConnect(universal_sdk::PlatformRuntimeInterface*)."},
        {[&] { module.doDisconnect(); },
         "Subclasses are supposed to call the overloaded version "
         "::doDisconnect(universal_sdk::PlatformRuntimeInterface*)."},
    };
    for (const auto& c : cases) {
        // Each call must throw std::logic_error with exactly this message; no exception fails
        // through ADD_FAILURE, and another message fails the string check.
        try {
            c.first();
            ADD_FAILURE() << "no exception, expected: " << c.second;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.second.c_str());
        }
    }
}

TEST(PlatformComponent, CameraDeliveriesReachTheComponentAfterThePlugins) {
    CallLog log;
    ovrix::test::TempDir directory;
    auto component = std::make_shared<LoggingComponent>(log);
    // The SDK object creates its plug-in directory under this path, so each run gets a fresh
    // temporary directory.
    component->metadata.temporaryDirectory = directory.path();
    universal_sdk::OvrixUniversalSDKInternal sdk(component, SDKEdition::Default);
    auto recorder = std::make_shared<ovrix::test::RecorderPlugin>();
    ASSERT_TRUE(sdk.getPluginManager().addPlugin(recorder).success);
    // Asks the SDK to start the camera at startup; that start stays pending until the test answers
    // the kept completion below.
    sdk.start([](StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); }, {});
    ASSERT_TRUE(sdk.isRunning());
    component->camera.pendingStart(true);
    // Clearing here leaves only the frame deliveries in the log.
    log.clear();

    ovrix::test::FrameSource source(64, 48);
    component->camera.notifyNewUnmanagedCameraFrame(source.frame(3, 9));
    // Frame 4 ranks first by its camera type: it is the front frame.
    component->camera.notifyNewUnmanagedCameraFrames(
        {source.frame(5, 10, CameraType::WideAngle), source.frame(4, 10, CameraType::Default)});

    // Every delivery: all its frames, then the front frame.
    EXPECT_EQ(log.calls(), (Calls{"component frames 1", "component frame 3", "component frames 2", "component frame 4"}));
    // The recorder plugin gets one frame per delivery, the front one: 3 from the first and 4, not
    // 5, from the second.
    EXPECT_EQ(recorder->frameIds(), (std::vector<long>{3, 4}));
    EXPECT_EQ(component->camera.getCameraParameters().getCameraFrameSize().width, 64) << "metadata evaluated";
    sdk.stop();
}

// Modules that live outside the component, as a platform layer may keep them.
struct OutsideModules {
    // log is declared first, so it exists before the modules that keep a reference to it; owner is
    // only handed to the modules that take a component.
    explicit OutsideModules(OvrixPlatformComponent& owner)
        : metadata(log), runtime(owner, log), camera(owner, log), tracking(log), rendering(owner, log) {}
    CallLog log;
    test::LoggingMetadataModule metadata;
    test::LoggingRuntimeModule runtime;
    test::LoggingCameraModule camera;
    test::LoggingTrackingModule tracking;
    test::LoggingRenderingModule rendering;
};

// Overrides only what it must.
class PlainComponent : public OvrixPlatformComponent {
public:
    // Forwards straight to the base steps with no logging, so everything else keeps the base
    // behaviour.
    void connect(universal_sdk::PlatformRuntimeInterface* runtime, universal_sdk::UniversalCameraInterface* camera) override {
        doConnect(runtime, camera);
    }
    void disconnect(universal_sdk::PlatformRuntimeInterface* runtime) override { doDisconnect(runtime); }
    using OvrixPlatformComponent::registerOptionalPlatformComponents;
    using OvrixPlatformComponent::registerRequiredPlatformComponents;
};

TEST(PlatformComponent, HoldsRequiredModulesWithoutOwningThemAndSharesTheOptionalOnes) {
    auto component = std::make_unique<PlainComponent>();
    // Declared after the component and so destroyed before it at scope end; the reset below makes
    // the component go first.
    OutsideModules modules(*component);
    EXPECT_EQ(component->getPlatformCameraModule(), nullptr) << "nothing before registration";
    component->registerRequiredPlatformComponents(modules.metadata, modules.runtime, modules.camera, modules.tracking,
                                                  modules.rendering);
    // A plain resource module, with no logging subclass, to check shared ownership only.
    auto resources = std::make_shared<PlatformResourceModule>();
    auto motion = std::make_shared<test::LoggingDeviceMotionModule>(modules.log);
    component->registerOptionalPlatformComponents(resources, motion);

    EXPECT_EQ(component->getPlatformMetadataModule(), &modules.metadata);
    EXPECT_EQ(component->getPlatformRuntimeModule(), &modules.runtime);
    EXPECT_EQ(component->getPlatformCameraModule(), &modules.camera);
    EXPECT_EQ(component->getPlatformTrackingModule(), &modules.tracking);
    EXPECT_EQ(component->getPlatformRenderingModule(), &modules.rendering);
    EXPECT_EQ(component->getPlatformResourceModule(), resources.get());
    EXPECT_EQ(component->getPlatformDeviceMotionModule(), motion.get());
    // Two owners, this test and the component, so registration keeps a shared copy of each
    // optional module.
    EXPECT_EQ(resources.use_count(), 2);
    // A component that overrides nothing lets the SDK start.
    EXPECT_TRUE(component->doStart().success);

    // Destroys the component while the outside modules are still alive.
    component.reset();
    // The required modules are still there (the sanitizer would catch a delete of them), the
    // optional ones are only ours now.
    EXPECT_EQ(modules.metadata.getOSName(), "TestOS");
    EXPECT_EQ(resources.use_count(), 1);
    EXPECT_EQ(motion.use_count(), 1);
}

// The component's modules are wired to their bridges from the start; only the connection
// gives the tick somewhere to go.
TEST(PlatformComponent, TickReachesTheCoreOnlyOnceConnected) {
    Wiring wiring;
    const auto tick = [&wiring] {
        wiring.component.update();
        wiring.component.draw();
        wiring.component.surfaceChanged(Size<int>{10, 10});
        wiring.component.cameraToSurfaceAngleChanged(90.0f);
    };
    // Before connect the tick logs nothing and throws nothing, unlike the bridge's resume after
    // disconnect.
    tick();
    EXPECT_EQ(wiring.log.calls(), Calls{});

    wiring.connect();
    tick();
    // After connect each tick step is logged; the surface and angle changes go straight to the
    // core with no render entry.
    EXPECT_EQ(wiring.log.calls(), (Calls{"render update", "core update", "render begin", "core draw", "core surface 10x10", "core angle 90"}));
}

}  // namespace
}  // namespace ovrix::sdk
