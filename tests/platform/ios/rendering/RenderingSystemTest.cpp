// The rendering systems inside the platform's rendering module: their rendering APIs, the
// rendering plug-in modules of each API, the module's render handlers in the runtime bridge, the
// input-plug-in data sources, the Metal systems (device adoption, start, the encoder of a frame)
// and the component configuration with its facades.
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CAMetalLayer.h"
#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalMetalRenderer.h"
#include "platform/ios/rendering/InternalMetalRenderingSystem.h"
#include "platform/ios/rendering/InternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/MetalRenderingSystem.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXMetalView.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "sdk/runtime/plugins/MetalRenderingObjects.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ovrix::sdk::OpenGLESRenderingAPI;
using ovrix::sdk::RenderingAPI;
using ovrix::test::RecordingMetalModule;
using ovrix::test::RecordingOpenGLESModule;
using ovrix::test::RenderingSystemRig;
using Calls = std::vector<std::string>;

// Pixel format the stub app reports; later tests compare the manager's and the Metal context's
// format with it to tell whether the app's choice was adopted.
constexpr auto kAppPixelFormat = static_cast<MTLPixelFormat>(81);

// Stub external Metal data source with a view size that is always zero. Device and queue are
// public fields left null unless a test fills them, so one class covers both the app-owned-device
// case and the no-device case.
class StubExternalMetalSource : public ovrix::sdk::ExternalMetalRenderingDataSource {
public:
    ovrix::sdk::Size<int> getMetalRenderingViewSize() override { return {0, 0}; }
    std::shared_ptr<MTLDevice> getMetalDevice() override { return device; }
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() override { return queue; }
    MTLPixelFormat getMetalPixelFormat() override { return kAppPixelFormat; }

    // Null by default; tests fill both from MTLCreateSystemDefaultDevice and newCommandQueue when
    // the app is meant to own the device.
    std::shared_ptr<MTLDevice> device;
    std::shared_ptr<MTLCommandQueue> queue;
};

// Its handlers log "app update" and "app draw" (with whether an encoder came).
class LoggingInternalMetalSource : public ovrix::sdk::InternalMetalRenderingDataSource {
public:
    // The log is held by reference and both handlers capture this, so the CallLog and this source
    // must outlive every handler handed out.
    explicit LoggingInternalMetalSource(ovrix::sdk::test::CallLog& log) : _log(log) {}
    std::function<void()> getInternalUpdateHandler() override {
        return [this] { _log.add("app update"); };
    }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getInternalDrawHandler() override {
        // Keeps the encoder it was given so a test can compare it with the encoder the plug-in
        // modules saw in the same frame.
        return [this](std::shared_ptr<MTLRenderCommandEncoder> encoder) {
            drawnEncoder = encoder;
            _log.add(encoder ? "app draw" : "app draw without encoder");
        };
    }
    // Last encoder passed to the draw handler; null until a draw runs, and null again if a draw
    // ran without an encoder.
    std::shared_ptr<MTLRenderCommandEncoder> drawnEncoder;

private:
    ovrix::sdk::test::CallLog& _log;
};

// Data source that supplies nothing (null contexts, texture id 0, zero size), for tests that only
// need an external OpenGLES system object to exist.
class NoExternalOpenGLESSource : public ovrix::sdk::ExternalOpenGLESRenderingDataSource {
public:
    ovrix::sdk::Size<int> getEAGLRenderingViewSize() override { return {0, 0}; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering() override { return nullptr; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering() override { return nullptr; }
    uint32_t getCameraFrameRenderingTargetTextureId() override { return 0; }
};

// Returns empty handlers; used where only the system's kind, parameters and facade calls are
// checked, never a real frame.
class NoInternalOpenGLESSource : public ovrix::sdk::InternalOpenGLESRenderingDataSource {
public:
    std::function<void()> getInternalUpdateHandler() override { return nullptr; }
    std::function<void(double, double)> getInternalDrawHandler() override { return nullptr; }
};

// Builds an external Metal system around a fresh stub with no device, or around a stub whose
// device and queue the caller has already set.
std::shared_ptr<ovrix::apple::ExternalMetalRenderingSystemInternal> externalMetal(
    std::shared_ptr<StubExternalMetalSource> source = std::make_shared<StubExternalMetalSource>()) {
    return std::make_shared<ovrix::apple::ExternalMetalRenderingSystemInternal>(std::move(source));
}

// Wraps the requested OpenGLES version in an external system whose data source provides nothing.
std::shared_ptr<ovrix::ios::ExternalOpenGLESRenderingSystemInternal> externalGles(OpenGLESRenderingAPI api) {
    return std::make_shared<ovrix::ios::ExternalOpenGLESRenderingSystemInternal>(
        api, std::make_shared<NoExternalOpenGLESSource>());
}

// A 4 x 4 surface and an RGBA 4 x 4 frame of a camera-frame input plug-in.
void useInputPluginFrames(RenderingSystemRig& rig) {
    rig.setSurface({4, 4});
    rig.useInputPluginFrame({4, 4}, 200);
}

// Each case pairs a system with the API it must report, both directly and through its rendering
// parameters. Every kind must also hold an input-plug-in camera-frame ring buffer of capacity 5,
// so the capacity does not depend on the API.
TEST(RenderingSystemInternal, RenderingApiFollowsTheSystemsKindAndOpenGLESVersion) {
    ovrix::sdk::test::CallLog log;
    struct Case {
        std::shared_ptr<ovrix::apple::RenderingSystemInternal> system;
        RenderingAPI api;
    };
    // In the third case the cast value 7 is expected to report OpenGLES3, the same as the explicit
    // OpenGLES3 case above it.
    const Case cases[] = {
        {externalGles(OpenGLESRenderingAPI::OpenGLES2), RenderingAPI::OpenGLES2},
        {externalGles(OpenGLESRenderingAPI::OpenGLES3), RenderingAPI::OpenGLES3},
        {externalGles(static_cast<OpenGLESRenderingAPI>(7)), RenderingAPI::OpenGLES3},
        {std::make_shared<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(
             OpenGLESRenderingAPI::OpenGLES2, 30, std::make_shared<NoInternalOpenGLESSource>()),
         RenderingAPI::OpenGLES2},
        {externalMetal(), RenderingAPI::Metal},
        {std::make_shared<ovrix::apple::InternalMetalRenderingSystemInternal>(
             30, std::make_shared<LoggingInternalMetalSource>(log)),
         RenderingAPI::Metal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.system->getRenderingAPI(), c.api);
        EXPECT_EQ(c.system->getRenderingParametersInternal().getActiveRenderingAPI(), c.api);
        EXPECT_EQ(c.system->getInputPluginCameraFrameRingBuffer().getCapacity(), 5u);
    }
}

// Skipped with the platform's own reason when EAGL cannot be made. Otherwise it flips the global
// compat switches for the OpenGLES3 API and for the default Metal device, and expects isAvailable
// to follow each switch.
TEST(RenderingSystemInternal, AvailabilityFollowsWhatThePlatformCanMake) {
    if (!ovrix::compat::eaglUnavailableReason().empty()) {
        GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
    }
    EXPECT_TRUE(ovrix::sdk::OpenGLESRenderingSystem::isAvailable(OpenGLESRenderingAPI::OpenGLES3));
    // Turning off only OpenGLES3 must leave OpenGLES2 available, so availability is judged per
    // version and not for OpenGLES as a whole.
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES3, false);
    EXPECT_FALSE(ovrix::sdk::OpenGLESRenderingSystem::isAvailable(OpenGLESRenderingAPI::OpenGLES3));
    EXPECT_TRUE(ovrix::sdk::OpenGLESRenderingSystem::isAvailable(OpenGLESRenderingAPI::OpenGLES2));
    // These switches are process-wide compat state. Because the checks above are EXPECTs, a
    // failure does not skip this restore, and later tests see both APIs available again.
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES3, true);

    EXPECT_TRUE(ovrix::sdk::MetalRenderingSystem::isAvailable());
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    EXPECT_FALSE(ovrix::sdk::MetalRenderingSystem::isAvailable());
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(true);
}

// Adding or removing a module of the other API must throw std::logic_error with the shared
// mismatch message. Both directions and both operations are covered.
TEST(RenderingSystemInternal, PluginModulesOfTheWrongApiAreRefusedWithTheLogicError) {
    auto gles = externalGles(OpenGLESRenderingAPI::OpenGLES3);
    auto metal = externalMetal();
    ovrix::sdk::test::CallLog log;
    RecordingOpenGLESModule glesModule(log, "gles");
    RecordingMetalModule metalModule(log, "metal");
    const std::function<void()> wrongCalls[] = {
        [&] { gles->addMetalRenderingPluginModule(&metalModule); },
        [&] { gles->removeMetalRenderingPluginModule(&metalModule); },
        [&] { metal->addOpenGLESRenderingPluginModule(&glesModule); },
        [&] { metal->removeOpenGLESRenderingPluginModule(&glesModule); },
    };
    // Each call must throw; reaching ADD_FAILURE means it returned normally. An exception of any
    // other type escapes the loop and fails the test.
    for (const auto& call : wrongCalls) {
        try {
            call();
            ADD_FAILURE() << "no logic_error";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), ovrix::apple::RenderingSystemInternal::kRenderingPluginModuleMismatchMessage);
        }
    }
    // Pins the message text itself, so any change to its wording breaks this test as well as the
    // checks above.
    EXPECT_EQ(std::string(ovrix::apple::RenderingSystemInternal::kRenderingPluginModuleMismatchMessage),
              "This method is not supposed to be called. You tried to add a RenderingPluginModule to a "
              "RenderingSystemInternal of which the rendering APIs do not match. Or, you forgot to override the "
              "method in the derived class, causing this base class implementation to be called.");
}

// Modules must run in the order they were first added, not by address. A duplicate add is ignored,
// and removing a module that was never added changes nothing. Every start comes before every end
// within one pass.
TEST(RenderingSystemInternal, MetalModulesRunOncePerPassInTheOrderAddedStartsBeforeEnds) {
    RenderingSystemRig rig(externalMetal());
    rig.connect();
    // The names run against array order: modules[1] is "first", modules[2] is "second" and
    // modules[0] is "third". Address order would therefore run third, first, second, which the
    // expected log rules out.
    RecordingMetalModule modules[3] = {{rig.log, "third"}, {rig.log, "first"}, {rig.log, "second"}};
    // Added against their address order, one twice; an absent removal changes nothing.
    rig.system->addMetalRenderingPluginModule(&modules[1]);
    rig.system->addMetalRenderingPluginModule(&modules[2]);
    rig.system->addMetalRenderingPluginModule(&modules[0]);
    // Re-adding "first" must neither move it to the end nor make it run twice per pass.
    rig.system->addMetalRenderingPluginModule(&modules[1]);
    RecordingMetalModule absent(rig.log, "absent");
    rig.system->removeMetalRenderingPluginModule(&absent);
    // Clears the setup calls so that only the render pass's calls are compared.
    rig.log.clear();

    rig.system->render();
    EXPECT_EQ(rig.log.calls(),
              (Calls{"first start", "second start", "third start", "first end", "second end", "third end"}));

    // Removing "second" must keep the other two in their original relative order: first, then
    // third.
    rig.system->removeMetalRenderingPluginModule(&modules[2]);
    rig.log.clear();
    rig.system->render();
    EXPECT_EQ(rig.log.calls(), (Calls{"first start", "third start", "first end", "third end"}));
}

// OpenGLES counterpart. A duplicate add is ignored, and removing the same module twice is
// harmless.
TEST(RenderingSystemInternal, OpenGLESModulesRunOncePerPassInTheOrderAdded) {
    RenderingSystemRig rig(externalGles(OpenGLESRenderingAPI::OpenGLES3));
    rig.connect();
    RecordingOpenGLESModule modules[2] = {{rig.log, "second"}, {rig.log, "first"}};
    // modules[1] ("first") is added before modules[0] ("second"), which is then added twice.
    rig.system->addOpenGLESRenderingPluginModule(&modules[1]);
    rig.system->addOpenGLESRenderingPluginModule(&modules[0]);
    rig.system->addOpenGLESRenderingPluginModule(&modules[0]);
    rig.log.clear();
    rig.system->render();
    EXPECT_EQ(rig.log.calls(), (Calls{"first start", "second start", "first end", "second end"}));
    rig.system->removeOpenGLESRenderingPluginModule(&modules[0]);
    // A second removal of an already removed module must not throw and must leave "first" in
    // place.
    rig.system->removeOpenGLESRenderingPluginModule(&modules[0]);
    rig.log.clear();
    rig.system->render();
    EXPECT_EQ(rig.log.calls(), (Calls{"first start", "first end"}));
}

// Before connect, the rendering module already reports Metal and the system has no camera frame
// renderer. Connect creates the renderer and installs the bridge's render handlers; disconnect
// removes them again.
TEST(iOSRenderingModule, ConnectInstallsTheRenderHandlersAndDisconnectRemovesThem) {
    RenderingSystemRig rig(externalMetal());
    RecordingMetalModule module(rig.log, "module");
    rig.system->addMetalRenderingPluginModule(&module);
    EXPECT_EQ(rig.rendering->getActiveRenderingAPI(), RenderingAPI::Metal);
    EXPECT_EQ(rig.system->getCameraFrameRenderer(), nullptr);

    rig.connect();
    ASSERT_NE(rig.system->getCameraFrameRenderer(), nullptr) << "connect reaches the system";
    // The bridge's start and stop also call the component handlers, so trivial ones are installed
    // before the lifecycle is driven.
    rig.bridge.setComponentStartHandler([] { return ovrix::sdk::CallStatus::Success(); });
    rig.bridge.setComponentStopHandler([] {});
    EXPECT_TRUE(rig.bridge.start().success) << "the system's start through the bridge";
    rig.bridge.resume();
    rig.bridge.suspend();
    rig.bridge.stop();
    rig.log.clear();
    // One update and one draw stand for a tick. The expected log shows the module's start and end
    // between core update and core draw, and nothing logged by the system's update handler.
    rig.update();
    rig.draw();
    EXPECT_EQ(rig.log.calls(), (Calls{"core update", "module start", "module end", "core draw"}))
        << "the update handler is idle; the render handler renders once per tick";

    rig.disconnect();
    rig.log.clear();
    rig.update();
    rig.draw();
    EXPECT_EQ(rig.log.calls(), (Calls{"core update", "core draw"}));
    // After disconnect the bridge's render start handler is an empty std::function, so start
    // throws bad_function_call instead of returning a status.
    EXPECT_THROW(rig.bridge.start(), std::bad_function_call) << "the render start handler is gone";
}

// Drives the bridge lifecycle on an internal Metal system and reads its renderer after each step.
// Start sets started and the driver rendering but not resumed. Resume and suspend toggle resumed,
// and suspend also pauses the driver. Stop clears started.
TEST(iOSRenderingModule, TheBridgesLifecycleHandlersReachTheSystemsRenderer) {
    ovrix::sdk::test::CallLog appLog;
    auto internal = std::make_shared<ovrix::apple::InternalMetalRenderingSystemInternal>(
        30, std::make_shared<LoggingInternalMetalSource>(appLog));
    RenderingSystemRig rig(internal);
    rig.connect();
    rig.bridge.setComponentStartHandler([] { return ovrix::sdk::CallStatus::Success(); });
    rig.bridge.setComponentStopHandler([] {});
    const auto& renderer = internal->getRenderer();
    ASSERT_TRUE(rig.bridge.start().success);
    EXPECT_TRUE(renderer->isStarted());
    EXPECT_TRUE(renderer->getDriver()->rendering());
    EXPECT_FALSE(renderer->isResumed());
    rig.bridge.resume();
    EXPECT_TRUE(renderer->isResumed());
    rig.bridge.suspend();
    EXPECT_FALSE(renderer->isResumed());
    EXPECT_FALSE(renderer->getDriver()->rendering()) << "the driver is paused";
    EXPECT_TRUE(renderer->isStarted());
    rig.bridge.stop();
    EXPECT_FALSE(renderer->isStarted());
    // The layouts the driver asked the main queue for go with the test.
    ovrix::compat::drainMainQueue();
}

// Two data sources are created back to back. The system's managed converter switches to the newest
// one, yet each source keeps its own converter, so frame id 1 is still renderable through both.
TEST(RenderingSystemInternal, EachInputPluginSourceKeepsItsConverterSoBothDraw) {
    RenderingSystemRig rig(externalMetal());
    rig.connect();
    // Supplies the surface and the input-plug-in frame that both sources are later asked to
    // convert.
    useInputPluginFrames(rig);
    auto first = rig.system->createCameraFrameInputPluginModuleDataSource(rig.component.runtime.getRuntimeParameters(),
                                                                          rig.component.camera.getCameraParameters());
    // Saved to show that the second create replaces the system's converter instead of reusing it.
    const auto firstConverter = rig.system->getManagedCameraFrameConverter();
    auto second = rig.system->createCameraFrameInputPluginModuleDataSource(
        rig.component.runtime.getRuntimeParameters(), rig.component.camera.getCameraParameters());
    EXPECT_NE(rig.system->getManagedCameraFrameConverter(), firstConverter) << "the newest becomes the system's";
    EXPECT_NE(first->getRenderableCameraFrameForId(1), nullptr) << "the first source still converts";
    EXPECT_NE(second->getRenderableCameraFrameForId(1), nullptr);
}

// --- Metal ---------------------------------------------------------------------------------

TEST(ExternalMetalRenderingSystem, TheAppsDeviceAndFormatAreAdoptedElseTheManagersAreLeftAlone) {
    // Runs once with an app device and queue and once with neither. With a device, the manager and
    // the context adopt it and the app's pixel format. Without one, the manager keeps its own
    // device and BGRA8Unorm, and the context uses the manager's device. In both runs the context
    // takes the app's queue and format, holds no encoder outside a draw, and start succeeds.
    for (bool appDevice : {true, false}) {
        auto source = std::make_shared<StubExternalMetalSource>();
        if (appDevice) {
            source->device = MTLCreateSystemDefaultDevice();
            source->queue = source->device->newCommandQueue();
        }
        RenderingSystemRig rig(externalMetal(source));
        // Captured before connect so the no-device run can show that connect left the manager's
        // device untouched.
        const auto managersDevice = rig.manager.getMetalDevice();
        rig.connect();
        // The static_cast relies on the rig holding the ExternalMetalRenderingSystemInternal built
        // just above.
        auto& system = static_cast<ovrix::apple::ExternalMetalRenderingSystemInternal&>(*rig.system);
        ovrix::sdk::MetalRenderingContext* context = system.getMetalRenderingContext();
        ASSERT_NE(context, nullptr);
        if (appDevice) {
            EXPECT_EQ(rig.manager.getMetalDevice(), source->device);
            EXPECT_EQ(rig.manager.getMetalPixelFormat(), kAppPixelFormat);
            EXPECT_EQ(context->getDevice(), source->device);
        } else {
            EXPECT_EQ(rig.manager.getMetalDevice(), managersDevice);
            EXPECT_EQ(rig.manager.getMetalPixelFormat(), MTLPixelFormatBGRA8Unorm);
            EXPECT_EQ(context->getDevice(), managersDevice);
        }
        // In the no-device run both queues are null, so this also checks that the context does not
        // make a queue of its own.
        EXPECT_EQ(context->getCommandQueue(), source->queue);
        // The context reports the app's format even in the run where the manager stays at
        // BGRA8Unorm.
        EXPECT_EQ(context->getPixelFormat(), kAppPixelFormat);
        EXPECT_EQ(context->getRenderCommandEncoder(), nullptr);
        EXPECT_TRUE(system.start().success) << appDevice;
    }
}

// With neither an app device nor a system default device, doStart must fail with exactly this
// code, domain and message, and with no underlying error.
TEST(ExternalMetalRenderingSystem, StartWithoutAnyDeviceFailsWith1094) {
    // The inner block ends the rig's life before the device switch is turned back on. With only
    // EXPECTs inside, the restore always runs.
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    {
        RenderingSystemRig rig(externalMetal());
        rig.connect();
        const ovrix::sdk::CallStatus status = rig.rendering->doStart();
        EXPECT_FALSE(status.success);
        EXPECT_EQ(status.error.getCode(), 1094);
        EXPECT_EQ(status.error.getDomain(), "com.ovrix.rendering_system.metal");
        EXPECT_EQ(status.error.getMessage(), "Unable to start Metal rendering without proper Metal device.");
        EXPECT_EQ(status.error.getUnderlyingError(), nullptr);
    }
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(true);
}

// The encoder the app passes to the draw handler reaches the modules' rendering objects, together
// with the app's device and format. The camera image is drawn into that encoder, and the context
// drops the encoder once the draw handler returns.
TEST(ExternalMetalRenderingSystem, TheAppsEncoderReachesCameraImageAndModulesThenLeaves) {
    auto source = std::make_shared<StubExternalMetalSource>();
    source->device = MTLCreateSystemDefaultDevice();
    source->queue = source->device->newCommandQueue();
    RenderingSystemRig rig(externalMetal(source));
    rig.connect();
    useInputPluginFrames(rig);
    auto& system = static_cast<ovrix::apple::ExternalMetalRenderingSystemInternal&>(*rig.system);
    RecordingMetalModule module(rig.log, "module");
    std::shared_ptr<MTLRenderCommandEncoder> modulesEncoder;
    // Runs inside the module's startRender, so these EXPECTs check the objects as seen during the
    // pass.
    module.onStart = [&](const ovrix::sdk::MetalRenderingObjects& objects) {
        modulesEncoder = objects.getCommandEncoder();
        EXPECT_EQ(objects.getDevice(), source->device);
        EXPECT_EQ(objects.getPixelFormat(), kAppPixelFormat);
    };
    system.addMetalRenderingPluginModule(&module);

    auto encoder = std::make_shared<MTLRenderCommandEncoder>();
    rig.log.clear();
    // The handlers are called directly, the way an app's own render loop would call them, not
    // through the bridge.
    system.getExternalUpdateHandler()();
    system.getExternalDrawHandler()(encoder);
    EXPECT_EQ(rig.log.calls(), (Calls{"core update", "module start", "module end", "core draw"}));
    EXPECT_EQ(modulesEncoder, encoder);
    ASSERT_FALSE(encoder->encodedCommands().empty()) << "the camera image went into the app's encoder";
    // The camera image's draw is expected to be the last command recorded on the app's encoder.
    EXPECT_EQ(encoder->encodedCommands().back().name, "drawIndexedPrimitives");
    EXPECT_EQ(system.getMetalRenderingContext()->getRenderCommandEncoder(), nullptr)
        << "the encoder leaves the context when the draw returns";
}

// Internal Metal system: the view is laid out at 8 x 8, then started and resumed. The driver
// initializes and a display-link tick renders one frame with its own target's encoder. The app's
// handlers run once each, the modules and the app draw with the same encoder, and the context
// holds none afterwards.
TEST(InternalMetalRenderingSystem, FramesTickOnTheWorkingTargetWithItsEncoder) {
    ovrix::sdk::test::CallLog appLog;
    auto source = std::make_shared<LoggingInternalMetalSource>(appLog);
    auto internal = std::make_shared<ovrix::apple::InternalMetalRenderingSystemInternal>(30, source);
    RenderingSystemRig rig(internal);
    rig.connect();
    RecordingMetalModule module(rig.log, "module");
    std::shared_ptr<MTLRenderCommandEncoder> modulesEncoder;
    module.onStart = [&](const ovrix::sdk::MetalRenderingObjects& objects) {
        modulesEncoder = objects.getCommandEncoder();
    };
    internal->addMetalRenderingPluginModule(&module);
    const std::shared_ptr<OXMetalView> view = internal->getMetalView();
    ASSERT_NE(view, nullptr);
    // A second call must return the same view instance, not build a new one.
    EXPECT_EQ(internal->getMetalView(), view) << "one view";
    view->setFrame(CGRectMake(0, 0, 8, 8));
    view->layoutIfNeeded();

    ASSERT_TRUE(rig.rendering->doStart().success);
    rig.rendering->doResume();
    const auto& driver = internal->getRenderer()->getDriver();
    // Driver initialization completes asynchronously, so the test polls with eventually instead of
    // checking at once.
    ASSERT_TRUE(ovrix::test::eventually([&] { return driver->isInitialized(); }));
    double time = 50;
    // Each poll advances a fake clock by 1/60 s from 50 (first tick at about 50.0167) and retries
    // until tickDisplayLinks reports a positive count.
    ASSERT_TRUE(ovrix::test::eventually([&] { return ovrix::compat::tickDisplayLinks(time += 1.0 / 60) > 0; }));
    // Waits for exactly one update and one draw and for the driver to stop running, so that both
    // logs are complete before they are compared.
    ASSERT_TRUE(ovrix::test::eventually([&] { return appLog.calls().size() == 2 && !driver->running(); }));
    EXPECT_EQ(appLog.calls(), (Calls{"app update", "app draw"}));
    EXPECT_EQ(rig.log.calls(), (Calls{"core update", "module start", "module end", "core draw"}));
    EXPECT_NE(modulesEncoder, nullptr);
    EXPECT_EQ(source->drawnEncoder, modulesEncoder) << "the app draws with the target's encoder";
    EXPECT_EQ(internal->getMetalRenderingContext()->getRenderCommandEncoder(), nullptr);

    // Suspend comes before stop, the same order the bridge lifecycle test uses.
    rig.rendering->doSuspend();
    rig.rendering->doStop();
    EXPECT_FALSE(internal->getRenderer()->isStarted());
    // The layouts the stopped driver asked the main queue for go with the test.
    ovrix::compat::drainMainQueue();
}

// --- Component configuration and facades -------------------------------------------------

TEST(iOSComponentConfiguration, EachCreateSelectsItsSystemAndTheReplacedFacadeGoesInert) {
    // Each create on the configuration selects a new system and releases the previous one. The
    // replaced facade then goes inert: its handlers and setters have no effect and getMetalView
    // returns null.
    ovrix::sdk::test::CallLog log;
    ovrix::ios::iOSComponentConfigurationInternal internal;
    ovrix::ios::iOSComponentConfiguration configuration(internal);
    EXPECT_EQ(internal.getSelectedInternalRenderingSystem(), nullptr);

    auto externalMetalFacade = configuration.createExternalMetalRenderingSystem(std::make_shared<StubExternalMetalSource>());
    auto selected = internal.getSelectedInternalRenderingSystem();
    ASSERT_NE(std::dynamic_pointer_cast<ovrix::apple::ExternalMetalRenderingSystemInternal>(selected), nullptr);
    // A weak_ptr plus the reset below ensure that the test's own references do not keep the first
    // system alive.
    std::weak_ptr<ovrix::apple::RenderingSystemInternal> firstSystem = selected;
    selected.reset();

    auto internalMetalFacade =
        configuration.createInternalMetalRenderingSystem(std::make_shared<LoggingInternalMetalSource>(log));
    selected = internal.getSelectedInternalRenderingSystem();
    auto internalMetal = std::dynamic_pointer_cast<ovrix::apple::InternalMetalRenderingSystemInternal>(selected);
    ASSERT_NE(internalMetal, nullptr);
    // Expects 30 as the internal Metal system's default preferred frames per second.
    EXPECT_EQ(internalMetal->getRenderingParametersInternal().getPreferredFramesPerSecond(), 30u);
    EXPECT_TRUE(firstSystem.expired()) << "the second create releases the first system";
    // The first facade's handlers do nothing now.
    externalMetalFacade->getExternalUpdateHandler()();
    externalMetalFacade->getExternalDrawHandler()(std::make_shared<MTLRenderCommandEncoder>());
    // While its system is still selected, the internal Metal facade forwards to it, so 60 shows up
    // in the parameters.
    internalMetalFacade->setPreferredFramesPerSecond(60);
    EXPECT_EQ(internalMetal->getRenderingParametersInternal().getPreferredFramesPerSecond(), 60u);
    // Drops the test's references so that the next create can release the internal Metal system.
    selected.reset();
    internalMetal.reset();

    auto externalGlesFacade = configuration.createExternalOpenGLESRenderingSystem(
        OpenGLESRenderingAPI::OpenGLES2, std::make_shared<NoExternalOpenGLESSource>());
    EXPECT_NE(std::dynamic_pointer_cast<ovrix::ios::ExternalOpenGLESRenderingSystemInternal>(
                  internal.getSelectedInternalRenderingSystem()),
              nullptr);
    EXPECT_EQ(externalGlesFacade->getOpenGLESRenderingAPI(), OpenGLESRenderingAPI::OpenGLES2);
    // Once the OpenGLES create has replaced it, the Metal facade reports no view, and the setter
    // below has no system to reach.
    EXPECT_EQ(internalMetalFacade->getMetalView(), nullptr) << "gone";
    internalMetalFacade->setPreferredFramesPerSecond(24);

    auto internalGlesFacade = configuration.createInternalOpenGLESRenderingSystem(
        OpenGLESRenderingAPI::OpenGLES3, std::make_shared<NoInternalOpenGLESSource>());
    auto internalGles = std::dynamic_pointer_cast<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(
        internal.getSelectedInternalRenderingSystem());
    ASSERT_NE(internalGles, nullptr);
    // The internal OpenGLES system also starts at 30 preferred frames per second.
    EXPECT_EQ(internalGles->getRenderingParametersInternal().getPreferredFramesPerSecond(), 30u);
    EXPECT_EQ(internalGlesFacade->getOpenGLESRenderingAPI(), OpenGLESRenderingAPI::OpenGLES3);
    internalGlesFacade->setPreferredFramesPerSecond(15);
    EXPECT_EQ(internalGles->getRenderingParametersInternal().getPreferredFramesPerSecond(), 15u);
    // The external OpenGLES facade was replaced by the internal OpenGLES create. These calls must
    // simply return; nothing else about them is asserted.
    externalGlesFacade->setRenderDestination(ovrix::sdk::ExternalOpenGLESRenderDestination::Texture);
    externalGlesFacade->currentContextDies();
    externalGlesFacade->newContextAvailable();
    externalGlesFacade->getExternalDrawHandler()();
}

// Each create with a null data source throws invalid_argument and leaves the previously selected
// system selected, the same pointer as before.
TEST(iOSComponentConfiguration, AMissingDataSourceIsRefusedAndTheSelectionKept) {
    ovrix::ios::iOSComponentConfigurationInternal internal;
    internal.createExternalMetalRenderingSystem(std::make_shared<StubExternalMetalSource>());
    const auto selected = internal.getSelectedInternalRenderingSystem();
    const std::function<void()> creates[] = {
        [&] { internal.createExternalMetalRenderingSystem(nullptr); },
        [&] { internal.createInternalMetalRenderingSystem(nullptr); },
        [&] { internal.createExternalOpenGLESRenderingSystem(OpenGLESRenderingAPI::OpenGLES3, nullptr); },
        [&] { internal.createInternalOpenGLESRenderingSystem(OpenGLESRenderingAPI::OpenGLES3, nullptr); },
    };
    for (const auto& create : creates) {
        EXPECT_THROW(create(), std::invalid_argument);
        EXPECT_EQ(internal.getSelectedInternalRenderingSystem(), selected);
    }
}

TEST(ExternalMetalRenderingSystem, HandlersDoNothingBeforeConnectAfterDisconnectOrOnceTheSystemIsGone) {
    auto system = externalMetal();
    // The handlers are taken from the facade before the rig exists or connects. They must log
    // nothing before connect, reach core update and draw while connected, and log nothing after
    // disconnect.
    ovrix::sdk::ExternalMetalRenderingSystem facade(system);
    auto update = facade.getExternalUpdateHandler();
    auto draw = facade.getExternalDrawHandler();
    auto rig = std::make_unique<RenderingSystemRig>(system);
    update();
    draw(nullptr);
    EXPECT_TRUE(rig->log.calls().empty()) << "not connected yet";
    rig->connect();
    update();
    draw(nullptr);
    EXPECT_EQ(rig->log.calls(), (Calls{"core update", "core draw"}));
    rig->disconnect();
    rig->log.clear();
    update();
    draw(nullptr);
    EXPECT_TRUE(rig->log.calls().empty()) << "disconnected";
    // With the test's system pointer and the rig both released, the last two calls are expected to
    // return without effect.
    system.reset();
    rig.reset();
    update();
    draw(nullptr);
}

}  // namespace
