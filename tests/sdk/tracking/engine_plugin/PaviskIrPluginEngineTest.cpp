// The engine plug-in over the engine it makes itself.
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"

#include "common/camera/ManagedCameraFrame.h"
#include "platform/compat/eagl/EAGL.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/EnginePluginCallLog.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/EngineTestModules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using Calls = std::vector<std::string>;

// The plug-in is given only module makers, with no engine passed in; the log records the context
// that is current for each call.
TEST(PaviskIrPluginWithTheEngine, FramesTicksAndStatesReachTheModulesInOrderAndTheEngineOutlivesThem) {
    test::EnginePluginCallLog log;
    test::MadeEngineTestModules made;
    test::EnginePluginParameters parameters;
    auto plugin = std::make_unique<PaviskIrPlugin>(test::engineTestMakers(made, &log));
    ASSERT_NE(plugin->getInterface(), nullptr);
    plugin->initialize("", parameters.collection);
    plugin->initializeRenderingAPI(ovrix::sdk::RenderingAPI::OpenGLES3);
    auto app = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
    // Making the app's context current and naming it "app" in the log lets each entry show which
    // context the call ran in.
    EAGLContext::setCurrentContext(app);
    log.showContexts(app, "app");
    // Clears the entries from initialization so the checks below see only the frame and the tick.
    log.take();

    ovrix::test::FrameSource source(640, 480);
    // Frame id 1 is what shows up as "frames 1" in each module's entry.
    std::vector<ovrix::sdk::ManagedCameraFrame> frames{ovrix::sdk::ManagedCameraFrame(source.frame(1, 128))};
    plugin->cameraFramesAvailable(frames);
    plugin->prepareUpdate();
    Calls states;
    Calls others;
    // State entries are split from the rest so each group's order can be checked on its own,
    // however the two groups interleave.
    for (const std::string& call : log.take()) {
        (call.find(" state ") != std::string::npos ? states : others).push_back(call);
    }
    // Frames reach the three modules in the order image, object, instant, inside the app's
    // context.
    EXPECT_EQ(others, (Calls{"image frames 1 [app]", "object frames 1 [app]", "instant frames 1 [app]"}));
    // The step hands its state to the three modules once, in order, inside the module's
    // context; a frame without a target has no id.
    EXPECT_EQ(states, (Calls{"image state -1 [ES3]", "object state -1 [ES3]", "instant state -1 [ES3]"}));
    // The step must put the app's context back once the modules have had their states.
    EXPECT_EQ(EAGLContext::currentContext(), app);
    RecognizedTargetsBucketInternal bucket;
    plugin->update(bucket);
    EXPECT_EQ(log.take(), (Calls{"image update [app]", "object update [app]", "instant update [app]"}));
    EXPECT_EQ(EAGLContext::currentContext(), app);

    // The modules are destroyed in the order object, instant, image, while the engine is still
    // alive and after the graphics module is gone.
    plugin.reset();
    EXPECT_EQ(log.take(), (Calls{"object destroyed, engine live, graphics gone [app]",
                                 "instant destroyed, engine live, graphics gone [app]",
                                 "image destroyed, engine live, graphics gone [app]"}));
    // Clearing the thread's context keeps this test's context out of later tests.
    EAGLContext::setCurrentContext(nullptr);
}

}  // namespace
}  // namespace ovrix::universal_sdk
