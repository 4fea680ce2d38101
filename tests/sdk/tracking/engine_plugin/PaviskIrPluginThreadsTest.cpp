// One engine plug-in, over the engine it makes, on the threads that meet it in the SDK: the
// camera thread delivers frames and changes the frame size, the update thread ticks, app
// threads switch the rendering API and draw dataset ids, and the device-motion thread hands
// on rotations.
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"

#include "common/camera/ManagedCameraFrame.h"
#include "platform/compat/eagl/EAGL.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/EnginePluginCallLog.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/EngineTestModules.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

// Five kinds of thread call one plug-in at once: camera, update, rendering-API switching, two
// dataset-id drawers and device motion. Once all are joined, the test checks the update thread's
// context, the drawn ids and the call log.
TEST(PaviskIrPluginThreads, CameraUpdateAppAndMotionThreadsOnOnePlugin) {
    // Each count is checked again in the call log at the end, so changing one changes what the log
    // must hold.
    constexpr int kTicks = 200;
    constexpr int kFrames = 200;
    constexpr int kRotations = 400;
    constexpr int kSwitches = 200;
    constexpr int kIdsPerThread = 500;
    test::EnginePluginCallLog log;
    test::MadeEngineTestModules made;
    test::EnginePluginParameters parameters;
    // The test makers write every engine call into `log`, which is counted after the threads have
    // joined.
    auto plugin = std::make_unique<PaviskIrPlugin>(test::engineTestMakers(made, &log));
    // Initialization finishes here, before any thread starts calling the plug-in.
    plugin->initialize("", parameters.collection);
    // Only the update thread writes this, and it is read only after every join.
    int ticksOutsideTheAppsContext = 0;
    // One vector per id thread, so no two threads ever push into the same vector.
    std::vector<long> ids[2];

    ovrix::test::runOnOwnThread([&] {
        std::thread camera([&] {
            ovrix::test::FrameSource source(64, 48);
            // Frame numbers run 1..kFrames, and the frame number also sets the second argument of
            // `source.frame`.
            for (int frame = 1; frame <= kFrames; ++frame) {
                std::vector<ovrix::sdk::ManagedCameraFrame> frames{
                    ovrix::sdk::ManagedCameraFrame(source.frame(frame, static_cast<uint8_t>(frame)))};
                plugin->cameraFramesAvailable(frames);
                // The height alternates with `frame % 2`: frame 1 sets 64x49 and frame 2 sets
                // 64x48. This is why the two size counts must add up to kFrames.
                parameters.cameraValues.setCameraFrameSize({64, 48 + frame % 2});
            }
        });
        std::thread update([&] {
            auto app = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
            EAGLContext::setCurrentContext(app);
            RecognizedTargetsBucketInternal bucket;
            for (int tick = 0; tick < kTicks; ++tick) {
                plugin->prepareUpdate();
                plugin->update(bucket);
                ticksOutsideTheAppsContext += EAGLContext::currentContext() != app ? 1 : 0;
            }
            // Clears the thread's current context before the thread ends.
            EAGLContext::setCurrentContext(nullptr);
        });
        std::thread renderingApp([&] {
            const ovrix::sdk::RenderingAPI apis[] = {ovrix::sdk::RenderingAPI::OpenGLES2,
                                                     ovrix::sdk::RenderingAPI::Metal,
                                                     ovrix::sdk::RenderingAPI::OpenGLES3, ovrix::sdk::RenderingAPI::None};
            // `round % 4` cycles all four APIs, None included, so 200 rounds switch to each API 50
            // times.
            for (int round = 0; round < kSwitches; ++round) {
                plugin->initializeRenderingAPI(apis[round % 4]);
                const std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> module =
                    plugin->getGraphicsProcessingPluginModule();
                // A module must be present and implemented after every switch, including the
                // switch to None.
                EXPECT_TRUE(module && module->isImplemented());
            }
        });
        std::vector<std::thread> idApps;
        for (std::vector<long>& drawn : ids) {
            // Each thread captures only its own vector by reference.
            idApps.emplace_back([&plugin, &drawn] {
                for (int i = 0; i < kIdsPerThread; ++i) {
                    drawn.push_back(plugin->getNextDatasetId());
                }
            });
        }
        std::thread motion([&] {
            for (int i = 0; i < kRotations; ++i) {
                plugin->deviceRotationEventAvailable(
                    ovrix::sdk::DeviceRotationEvent(ovrix::sdk::DeviceMotionData(new float[16]())));
            }
        });
        // Every thread is joined before the lambda returns, so the checks below see final values.
        camera.join();
        update.join();
        renderingApp.join();
        for (std::thread& thread : idApps) {
            thread.join();
        }
        motion.join();
    });

    EXPECT_EQ(ticksOutsideTheAppsContext, 0);
    // The two threads' ids are merged and sorted. They must equal 1..1000 (2 × 500) exactly, so a
    // duplicate or a gap fails the check.
    std::vector<long> all = ids[0];
    all.insert(all.end(), ids[1].begin(), ids[1].end());
    std::sort(all.begin(), all.end());
    std::vector<long> expected(all.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<long>(i) + 1;
    }
    EXPECT_EQ(all, expected) << "every id once";
    // The current dataset id must then be 1001, one past the last id drawn.
    EXPECT_EQ(plugin->getDatasetId(), 2 * kIdsPerThread + 1);

    const std::vector<std::string> calls = log.take();
    // Counts exact matches of a logged call string.
    auto count = [&calls](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    EXPECT_EQ(count("instant rotation"), kRotations);
    EXPECT_EQ(count("image frames 1"), kFrames);
    EXPECT_EQ(count("image update"), kTicks);
    EXPECT_EQ(count("image frame size 64x48") + count("image frame size 64x49"), kFrames);
    // The plug-in is destroyed while the log and the made modules are still alive.
    plugin.reset();
}

}  // namespace
}  // namespace ovrix::universal_sdk
