/*
 * Drives PaviskIrPlugin over a recording engine and test modules that share one call log, then
 * compares each batch of log entries, taken with log.take(), with the expected calls, their order
 * and, once contexts are named, the context each call ran in. Each fixture test builds the plug-in
 * through makePlugin, which keeps a pointer to the engine it hands over. The tests cover module
 * creation and routing, enabled and missing modules, destruction order, dataset ids, the choice of
 * graphics module and its context switching, refused configurations and error construction. The
 * last four tests stand alone without the fixture.
 */
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"

#include "engine/config/CVConfig.h"
#include "engine/config/ConfigurationStore.h"
#include "platform/compat/eagl/EAGL.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrD3DGraphicsProcessingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrError.h"
#include "sdk/tracking/engine_plugin/PaviskIrMetalGraphicsProcessingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrOpenGLGraphicsProcessingPluginModule.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/EnginePluginCallLog.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/EngineTestModules.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using Calls = std::vector<std::string>;
using ovrix::sdk::ManagedCameraFrame;
using ovrix::sdk::RenderingAPI;
using test::EnginePluginCallLog;
using test::MadeEngineTestModules;
using test::RecordingEngineService;

// Holds the call log, the made modules and their makers, the parameters and a frame source, all
// shared by every plug-in that a test builds.
class PaviskIrPluginTest : public testing::Test {
protected:
    // The makers write into made and log, which are declared before makers and so are already
    // built when this initializer runs.
    PaviskIrPluginTest() : makers(test::engineTestMakers(made, &log)) {}
    // The thread's current context is the test's only process-wide trace.
    ~PaviskIrPluginTest() override { EAGLContext::setCurrentContext(nullptr); }

    // A plug-in over a recording engine; the log then holds what came after construction.
    std::unique_ptr<PaviskIrPlugin> makePlugin() {
        // The plug-in takes ownership of the service, so the engine pointer stays valid only while
        // that plug-in lives.
        auto service = std::make_unique<RecordingEngineService>(&log);
        engine = service.get();
        auto plugin = std::make_unique<PaviskIrPlugin>(makers, std::move(service));
        // Construction must log nothing but the engine receiver being set; this also leaves the
        // log empty for the caller.
        EXPECT_EQ(log.take(), Calls{"engine receiver set"});
        return plugin;
    }

    void deliverFrame(PaviskIrPlugin& plugin) {
        // Frame id 1 becomes "frames 1" in the entries of each module and of the engine.
        std::vector<ManagedCameraFrame> frames{ManagedCameraFrame(source.frame(1, 128))};
        plugin.cameraFramesAvailable(frames);
    }

    // The app's context, current on this thread, and the log naming it "app".
    std::shared_ptr<EAGLContext> makeAppContextCurrent() {
        auto app = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
        EAGLContext::setCurrentContext(app);
        log.showContexts(app, "app");
        return app;
    }

    // These three stay declared first and in this order, because the constructor builds makers
    // from made and log.
    EnginePluginCallLog log;
    MadeEngineTestModules made;
    PaviskIrPlugin::ModuleMakers makers;
    test::EnginePluginParameters parameters;
    // Null until makePlugin runs, and then pointing at the engine of the latest plug-in.
    RecordingEngineService* engine = nullptr;
    RecognizedTargetsBucketInternal bucket;
    ovrix::test::FrameSource source{640, 480};
};

TEST_F(PaviskIrPluginTest, InitializationMakesTheModulesOnceAndRoutesTheirOwnCalls) {
    auto plugin = makePlugin();
    EXPECT_EQ(plugin->getIdentifier(), "com.ovrix.paviskir");
    EXPECT_EQ(plugin->getInterface(), engine);
    // Set before initialization, so the image module must be told the size as soon as it is made.
    parameters.cameraValues.setCameraFrameSize({640, 480});

    plugin->initialize("/tmp/plugins", parameters.collection);
    // Each module is made once, in the order image, object, instant.
    EXPECT_EQ(log.take(), (Calls{"image made", "object made", "instant made", "image frame size 640x480"}))
        << "the image module learns the present frame size at once";
    // The makers receive the directory and the addresses of the runtime and camera parameters
    // given to initialize.
    EXPECT_EQ(made.directory, "/tmp/plugins");
    EXPECT_EQ(made.runtime, &parameters.runtime);
    EXPECT_EQ(made.camera, &parameters.camera);
    EXPECT_EQ(plugin->getImageTrackingPluginModule(), made.image);
    EXPECT_EQ(plugin->getObjectTrackingPluginModule(), made.object);
    EXPECT_EQ(plugin->getInstantTrackingPluginModule(), made.instant);

    // Trackers hold the modules: a second initialisation must not replace them.
    plugin->initialize("/tmp/other", parameters.collection);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(plugin->getImageTrackingPluginModule(), made.image);

    // The edition goes only to the image and object modules, and the rotation event only to the
    // instant module.
    plugin->setSDKEdition(ovrix::sdk::SDKEdition::Default);
    EXPECT_EQ(log.take(), (Calls{"image edition 0", "object edition 0"}));
    plugin->deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(ovrix::sdk::DeviceMotionData(new float[16]())));
    EXPECT_EQ(log.take(), Calls{"instant rotation"});
    // A frame size change after initialization reaches the image module through a handler the
    // plug-in installed on the camera values.
    parameters.cameraValues.setCameraFrameSize({1280, 720});
    EXPECT_EQ(log.take(), Calls{"image frame size 1280x720"});
}

TEST_F(PaviskIrPluginTest, ADisabledModuleMissesFramesAndTicksButStillGetsTheStates) {
    // Each round disables one module, or none, and checks that only that module misses the routed
    // calls.
    for (const char* disabled : {"none", "image", "object", "instant"}) {
        SCOPED_TRACE(disabled);
        auto plugin = makePlugin();
        plugin->initialize("", parameters.collection);
        // The switches act on the modules that the makers just made for this round's plug-in.
        made.image->setEnabled(std::string(disabled) != "image");
        made.object->setEnabled(std::string(disabled) != "object");
        made.instant->setEnabled(std::string(disabled) != "instant");
        log.take();
        // Every enabled module in the order image, object, instant, then what follows.
        auto enabled = [disabled](const std::string& call, Calls after) {
            Calls calls;
            for (const std::string name : {"image", "object", "instant"}) {
                if (name != disabled) {
                    calls.push_back(name + " " + call);
                }
            }
            calls.insert(calls.end(), after.begin(), after.end());
            return calls;
        };

        deliverFrame(*plugin);
        // Enabled modules get the frames first, and the engine gets them last.
        EXPECT_EQ(log.take(), enabled("frames 1", {"engine frames 1"}));
        plugin->pause();
        EXPECT_EQ(log.take(), enabled("pause", {}));
        plugin->resume(3);
        EXPECT_EQ(log.take(), enabled("resume 3", {}));
        // Without a graphics module the step still runs.
        plugin->prepareUpdate();
        EXPECT_EQ(log.take(), (Calls{"engine step", "image state -1", "object state -1", "instant state -1"}));
        plugin->update(bucket);
        EXPECT_EQ(log.take(), enabled("update", {}));

        // Destroying the plug-in and clearing the log leaves the next round's makePlugin to start
        // from an empty log.
        plugin.reset();
        log.take();
    }
}

TEST_F(PaviskIrPluginTest, EveryCallSkipsAModuleThatIsMissing) {
    struct Case {
        const char* name;
        bool initialize;
        Calls expected;
    };
    // Only the image module is made: the object maker gives none and the instant maker is empty.
    makers.object = [](PaviskIrPlugin&) { return nullptr; };
    makers.instant = nullptr;
    // With initialization, only the image module's entries appear among the engine's; without it,
    // only the engine sees frames and the step, and no frame size handler exists to log 320x240.
    const Case cases[] = {
        {"makers that give none",
         true,
         {"image edition 0", "image frames 1", "engine frames 1", "image pause", "image resume 0", "engine step",
          "image state -1", "image update", "image frame size 320x240"}},
        {"before initialization", false, {"engine frames 1", "engine step"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makePlugin();
        // Only the first case initializes; the second sends the same calls to a plug-in that has
        // no modules.
        if (c.initialize) {
            plugin->initialize("", parameters.collection);
            EXPECT_EQ(log.take(), Calls{"image made"});
            EXPECT_EQ(plugin->getObjectTrackingPluginModule(), nullptr);
            EXPECT_EQ(plugin->getInstantTrackingPluginModule(), nullptr);
        }
        plugin->setSDKEdition(ovrix::sdk::SDKEdition::Default);
        plugin->deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(ovrix::sdk::DeviceMotionData(new float[16]())));
        deliverFrame(*plugin);
        plugin->pause();
        plugin->resume(0);
        plugin->prepareUpdate();
        plugin->update(bucket);
        parameters.cameraValues.setCameraFrameSize({320, 240});
        // The rotation event logs nothing in either case, because only the instant module would
        // take it.
        EXPECT_EQ(log.take(), c.expected);
        plugin.reset();
        log.take();
    }
}

TEST_F(PaviskIrPluginTest, DestructionStopsTheStatesAndDropsGraphicsAndModulesWhileTheEngineLives) {
    auto plugin = makePlugin();
    plugin->initialize("", parameters.collection);
    plugin->initializeRenderingAPI(RenderingAPI::OpenGLES3);
    std::weak_ptr<PaviskIrGraphicsProcessingPluginModule> graphics = plugin->getGraphicsProcessingPluginModule();
    log.take();

    plugin.reset();
    // The engine receiver is cleared first, the modules then go in the order object, instant,
    // image while the engine lives, and the engine is destroyed last.
    EXPECT_EQ(log.take(), (Calls{"engine receiver cleared", "object destroyed, engine live, graphics gone",
                                 "instant destroyed, engine live, graphics gone",
                                 "image destroyed, engine live, graphics gone", "engine destroyed"}));
    // The plug-in held the last reference to the graphics module.
    EXPECT_TRUE(graphics.expired());

    // The camera parameters outlive the plug-in: their handler must be gone with it.
    parameters.cameraValues.setCameraFrameSize({320, 240});
    EXPECT_TRUE(log.take().empty());
}

// getDatasetId reads the next id and getNextDatasetId takes it: they give 1, then take 1 and 2,
// and then read 3 twice.
TEST_F(PaviskIrPluginTest, DatasetIdsComeFromOneCounterStartingAtOne) {
    auto plugin = makePlugin();
    EXPECT_EQ(plugin->getDatasetId(), 1);
    EXPECT_EQ(plugin->getNextDatasetId(), 1);
    EXPECT_EQ(plugin->getNextDatasetId(), 2);
    EXPECT_EQ(plugin->getDatasetId(), 3);
    EXPECT_EQ(plugin->getDatasetId(), 3) << "reading the next id does not take it";
}

TEST_F(PaviskIrPluginTest, TheStatesReachTheModulesInsideTheOpenGLESContextAndTheAppsComesBack) {
    auto plugin = makePlugin();
    const std::shared_ptr<EAGLContext> app = makeAppContextCurrent();
    plugin->initialize("", parameters.collection);
    plugin->initializeRenderingAPI(RenderingAPI::OpenGLES3);
    log.take();

    deliverFrame(*plugin);
    plugin->prepareUpdate();
    // Frames reach the modules and the engine in the app's context; the step, the states and
    // startRender run in the plug-in's ES3 context.
    EXPECT_EQ(log.take(), (Calls{"image frames 1 [app]", "object frames 1 [app]", "instant frames 1 [app]",
                                 "engine frames 1 [app]", "engine step [ES3]", "image state -1 [ES3]",
                                 "object state -1 [ES3]", "instant state -1 [ES3]", "engine startRender [ES3]"}));
    EXPECT_EQ(EAGLContext::currentContext(), app);

    plugin->update(bucket);
    // Updates run in the app's context and endRender runs in ES3; afterwards the app's context is
    // current again.
    EXPECT_EQ(log.take(), (Calls{"image update [app]", "object update [app]", "instant update [app]",
                                 "engine endRender [ES3]"}));
    EXPECT_EQ(EAGLContext::currentContext(), app);
}

TEST_F(PaviskIrPluginTest, TheRenderingAPIChoosesTheGraphicsModuleAndTheContextOfTheRenderHooks) {
    struct Case {
        RenderingAPI api;
        const char* module;
        const char* context;
    };
    // OpenGL ES APIs get the OpenGL module and its own context; Metal, None and an unnamed value
    // fall to Metal or Direct3D, whose hooks run in the app's context.
    const Case cases[] = {
        {RenderingAPI::OpenGLES2, "OpenGL ES", "ES2"},
        {RenderingAPI::OpenGLES3, "OpenGL ES", "ES3"},
        {RenderingAPI::Metal, "Metal", "app"},
        {RenderingAPI::None, "Direct3D", "app"},
        {static_cast<RenderingAPI>(3), "Direct3D", "app"},
    };
    // Names the module by its dynamic type, with "base" for the bare base class and "none" for
    // null.
    auto kind = [](const PaviskIrGraphicsProcessingPluginModule* module) -> std::string {
        if (dynamic_cast<const PaviskIrOpenGLGraphicsProcessingPluginModule*>(module) != nullptr) {
            return "OpenGL ES";
        }
        if (dynamic_cast<const PaviskIrMetalGraphicsProcessingPluginModule*>(module) != nullptr) {
            return "Metal";
        }
        if (dynamic_cast<const PaviskIrD3DGraphicsProcessingPluginModule*>(module) != nullptr) {
            return "Direct3D";
        }
        return module == nullptr ? "none" : "base";
    };
    auto plugin = makePlugin();
    const std::shared_ptr<EAGLContext> app = makeAppContextCurrent();
    // No graphics module exists before a rendering API is set.
    EXPECT_EQ(kind(plugin->getGraphicsProcessingPluginModule().get()), "none");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.api));
        // Each call replaces the module that the previous case chose.
        plugin->initializeRenderingAPI(c.api);
        const std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> module = plugin->getGraphicsProcessingPluginModule();
        EXPECT_EQ(kind(module.get()), c.module);
        EXPECT_TRUE(module->isImplemented());
        plugin->prepareUpdate();
        plugin->update(bucket);
        const std::string context = std::string(" [") + c.context + "]";
        // No modules were made, since initialize is never called, so only the engine's step and
        // render hooks are logged.
        EXPECT_EQ(log.take(), (Calls{"engine step" + context, "engine startRender" + context,
                                     "engine endRender" + context}));
        EXPECT_EQ(EAGLContext::currentContext(), app);
    }
    // A bare base module reports itself unimplemented, unlike every module chosen above.
    EXPECT_FALSE(PaviskIrGraphicsProcessingPluginModule(*plugin).isImplemented());
}

TEST_F(PaviskIrPluginTest, ANewRenderingAPIReplacesTheGraphicsModule) {
    auto plugin = makePlugin();
    plugin->initializeRenderingAPI(RenderingAPI::Metal);
    std::weak_ptr<PaviskIrGraphicsProcessingPluginModule> metal = plugin->getGraphicsProcessingPluginModule();
    plugin->initializeRenderingAPI(RenderingAPI::OpenGLES2);
    // The plug-in held the Metal module's only reference, so replacing it frees it.
    EXPECT_TRUE(metal.expired());
    EXPECT_NE(dynamic_cast<PaviskIrOpenGLGraphicsProcessingPluginModule*>(plugin->getGraphicsProcessingPluginModule().get()),
              nullptr);
}

TEST_F(PaviskIrPluginTest, ATickKeepsTheGraphicsModuleItStartedWith) {
    auto plugin = makePlugin();
    const std::shared_ptr<EAGLContext> app = makeAppContextCurrent();
    plugin->initializeRenderingAPI(RenderingAPI::OpenGLES3);
    std::weak_ptr<PaviskIrGraphicsProcessingPluginModule> openGL = plugin->getGraphicsProcessingPluginModule();
    // The app switches to Metal while the engine step runs.
    bool switched = false;
    // The hook switches to Metal once, during the first step; the guard keeps the second tick from
    // switching again.
    engine->duringStep = [&] {
        if (switched) {
            return;
        }
        switched = true;
        plugin->initializeRenderingAPI(RenderingAPI::Metal);
        // The running tick still holds its own reference to the OpenGL module.
        EXPECT_FALSE(openGL.expired()) << "the tick holds it";
    };

    plugin->prepareUpdate();
    // startRender still runs in ES3, because the tick keeps the module it started with until the
    // tick ends.
    EXPECT_EQ(log.take(), (Calls{"engine step [ES3]", "engine startRender [ES3]"}));
    EXPECT_EQ(EAGLContext::currentContext(), app) << "the module that made its context current put the app's back";
    // Once the tick ends, nothing holds the OpenGL module any more.
    EXPECT_TRUE(openGL.expired());

    plugin->prepareUpdate();
    // The next tick uses the Metal module, so both hooks run in the app's context.
    EXPECT_EQ(log.take(), (Calls{"engine step [app]", "engine startRender [app]"}));
}

TEST(PaviskIrOpenGLGraphicsProcessingPluginModule, HasAContextOnlyForOpenGLESAndPutsTheThreadsOneBack) {
    struct Case {
        int api;
        int contextApi;  // 0: no context of its own
    };
    // Each case pairs a rendering API value with the API of the context the module makes current,
    // or 0 when the module keeps the thread's context.
    const Case cases[] = {{0, 2}, {1, 3}, {4, 0}};
    auto app = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
    // Empty makers and a recording engine with no log are enough to own a graphics module.
    PaviskIrPlugin plugin(PaviskIrPlugin::ModuleMakers{}, std::make_unique<RecordingEngineService>(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        EAGLContext::setCurrentContext(app);
        PaviskIrOpenGLGraphicsProcessingPluginModule module(plugin, static_cast<RenderingAPI>(c.api));
        module.prepareContext();
        const std::shared_ptr<EAGLContext> inside = EAGLContext::currentContext();
        if (c.contextApi == 0) {
            EXPECT_EQ(inside, app);
        } else {
            ASSERT_NE(inside, nullptr);
            EXPECT_NE(inside, app);
            EXPECT_EQ(static_cast<int>(inside->getAPI()), c.contextApi);
        }
        // revertContext puts back the context that was current before prepareContext.
        module.revertContext();
        EXPECT_EQ(EAGLContext::currentContext(), app);
    }

    // Destroyed while its context is current, the module leaves none; otherwise the thread's
    // context stays.
    {
        PaviskIrOpenGLGraphicsProcessingPluginModule module(plugin, RenderingAPI::OpenGLES3);
        module.prepareContext();
    }
    // Destroyed without a revert, the module leaves the thread with no context current rather than
    // its own.
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    EAGLContext::setCurrentContext(app);
    {
        PaviskIrOpenGLGraphicsProcessingPluginModule module(plugin, RenderingAPI::OpenGLES3);
        module.prepareContext();
        module.revertContext();
    }
    EXPECT_EQ(EAGLContext::currentContext(), app);
    EAGLContext::setCurrentContext(nullptr);
}

TEST(PaviskIrPluginConfiguration, RefusedConfigurationsKeepTheEngineDefaults) {
    struct Case {
        const char* text;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"{}", 2, "no file version number was given"},
        {"{", 1, "invalid json file given"},
    };
    // Before each case, this valid configuration moves MASKING_SCALE_EXP to 2, so a reset back to
    // 0 is visible.
    const std::string custom = R"({"Version": 3, "CVConfig": {"MASKING_SCALE_EXP": 2}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(PaviskIrPlugin::setCustomTrackerConfiguration(custom).success);
        ASSERT_EQ(keldra::CVConfig().MASKING_SCALE_EXP, 2u);
        const ovrix::sdk::CallStatus status = PaviskIrPlugin::setCustomTrackerConfiguration(c.text);
        EXPECT_FALSE(status.success);
        EXPECT_EQ(status.error.getCode(), c.code);
        EXPECT_EQ(status.error.getDomain(), "ConfigurationInterface");
        EXPECT_EQ(status.error.getMessage(), c.message);
        // The refused text brings the value back to the engine default of 0 instead of leaving the
        // custom 2 in place.
        EXPECT_EQ(keldra::CVConfig().MASKING_SCALE_EXP, 0u);
    }
    // The configuration store is process-wide, so later tests must start from the defaults.
    keldra::ConfigurationStore::reset();
}

TEST(PaviskIrError, CarriesItsCodeInTheModulesDomainWithTheUnderlyingError) {
    // The instant-target error must come out as code 1004 in the interface's domain, carrying the
    // given message and the underlying engine error.
    const ovrix::sdk::Error error =
        createPaviskIrError(PaviskIrError::InstantTargetPathNotLoadable, "no instant target at 'x'",
                            std::make_unique<ovrix::sdk::Error>(7, "engine", "unreadable", nullptr, true));
    EXPECT_EQ(error.getCode(), 1004);
    EXPECT_EQ(error.getDomain(), "com.ovrix.computer_vision_interface");
    EXPECT_EQ(error.getMessage(), "no instant target at 'x'");
    ASSERT_NE(error.getUnderlyingError(), nullptr);
    // The underlying error keeps its own code, 7, apart from the outer one.
    EXPECT_EQ(error.getUnderlyingError()->getCode(), 7);
}

}  // namespace
}  // namespace ovrix::universal_sdk
