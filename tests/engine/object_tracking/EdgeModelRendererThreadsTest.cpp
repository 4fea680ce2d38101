// Renderers on several threads at once: each has its own context on the process's one display.
#include "engine/object_tracking/EdgeModelRenderer.h"

#include "engine/map/EdgeModel.h"
#include "tests/engine/object_tracking/support/RenderScene.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// Builds a cube of half-side `half` twice over: as a mesh from the box corners in group 0 with a
// flat texture of 0.5, and as a line model with one point per cube edge, so the renderer has both
// a mesh to draw and edges to flag.
std::unique_ptr<EdgeModel> cube(float half) {
    auto model = std::make_unique<EdgeModel>();
    test::CornerMesh builder;
    builder.addGroup(test::boxCorners(TooN::makeVector(half, half, half)), 0);
    model->mesh = builder.finish();
    test::setFlatTexture(*model->mesh, 0.5f);
    for (const auto& edge : test::cubeEdges(half)) {
        model->lineModel.push_back(test::renderPoint(edge.first, edge.second));
    }
    return model;
}

// The direction is scaled to length 0.6, so only its direction matters: viewFrom(2, 1.4, 0.9)
// gives the same pose as viewFrom(1, 0.7, 0.45).
TooN::SE3<float> viewFrom(float x, float y, float z) {
    const TooN::Vector<3, float> direction = TooN::makeVector(x, y, z);
    return test::lookAtOrigin(0.6f * direction / TooN::norm(direction));
}

// Each call owns its renderer, so on every thread the renderer is created, set up, used and
// destroyed on that same thread. A failed setup returns an empty vector, which the tests take as
// no OpenGL ES device; otherwise the flags read after the third frame are returned.
std::vector<bool> flagsOf(const EdgeModel& model, const TooN::SE3<float>& pose) {
    EdgeModelRenderer renderer;
    if (!renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model).ok) {
        return {};
    }
    std::vector<bool> flags;
    for (int frame = 0; frame < 3; ++frame) {
        renderer.render(pose);
        renderer.readVisibleFlags(flags);
    }
    return flags;
}

TEST(EdgeModelRendererThreads, TwoModelsOnTwoThreadsGetTheSequentialFlags) {
    const ovrix::test::LogCapture log;
    const std::unique_ptr<EdgeModel> first = cube(0.1f);
    const std::unique_ptr<EdgeModel> second = cube(0.08f);
    const TooN::SE3<float> firstPose = viewFrom(1.0f, 0.7f, 0.45f);
    const TooN::SE3<float> secondPose = viewFrom(-0.6f, 1.0f, -0.5f);
    // The sequential run is the reference, and an empty result skips the test before any thread
    // starts.
    const std::vector<bool> firstAlone = flagsOf(*first, firstPose);
    if (firstAlone.empty()) {
        GTEST_SKIP() << "no OpenGL ES device";
    }
    const std::vector<bool> secondAlone = flagsOf(*second, secondPose);
    std::vector<bool> firstThreaded;
    std::vector<bool> secondThreaded;
    // Both lambdas capture by reference, but each writes only its own vector, and both joins come
    // before either vector is read.
    std::thread a([&] { firstThreaded = flagsOf(*first, firstPose); });
    std::thread b([&] { secondThreaded = flagsOf(*second, secondPose); });
    a.join();
    b.join();
    EXPECT_EQ(firstThreaded, firstAlone);
    EXPECT_EQ(secondThreaded, secondAlone);
}

TEST(EdgeModelRendererThreads, ARendererGoesWhileAnotherRenders) {
    const ovrix::test::LogCapture log;
    const std::unique_ptr<EdgeModel> model = cube(0.1f);
    const TooN::SE3<float> pose = viewFrom(1.0f, 0.7f, 0.45f);
    const std::vector<bool> alone = flagsOf(*model, pose);
    if (alone.empty()) {
        GTEST_SKIP() << "no OpenGL ES device";
    }
    // This renderer is set up and renders on the main thread, then is destroyed while the worker
    // renders with its own; the worker's flags must still equal the run alone.
    auto doomed = std::make_unique<EdgeModelRenderer>();
    ASSERT_TRUE(doomed->setupRendering(test::renderCamera(), {0.03f, 0.05f}, model.get()).ok);
    doomed->render(pose);
    std::vector<bool> survivor;
    std::thread worker([&] { survivor = flagsOf(*model, pose); });
    doomed.reset();
    worker.join();
    EXPECT_EQ(survivor, alone);
}

}  // namespace
}  // namespace keldra
