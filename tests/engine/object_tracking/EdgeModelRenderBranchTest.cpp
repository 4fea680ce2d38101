// The edge model with the renderer as its visibility source, over a device double that makes
// every object, counts set-ups and passes, and answers the read-back with chosen flags.
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeModelRenderer.h"
#include "engine/render/RenderDevice.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"
#include "tests/engine/object_tracking/support/RenderScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using render::RenderDevice;

// Counters shared by the fixture and RecordingDevice; SetUp resets them for each test.
struct DeviceLog {
    int devices = 0;
    int passes = 0;
    int reads = 0;
    std::vector<int> visible;  // point indexes the read-back marks
};
// Kept at namespace scope because recordingDevice is passed as a plain function pointer and cannot
// capture state.
DeviceLog deviceLog;

class RecordingDevice : public RenderDevice {
public:
    bool systemReady() const override { return true; }
    std::string status() const override { return "recording"; }
    int maxTextureSize() const override { return 8192; }
    // Each created object gets the next handle, counting up from 1, so none is 0.
    Handle createTexture(TextureFormat, int, int, const void*, std::size_t) override { return ++_next; }
    Handle createBuffer(const float*, std::size_t) override { return ++_next; }
    Handle createProgram(const char*, const char*, const ProgramLayout&, std::string&) override { return ++_next; }
    bool checkTarget(Handle, Handle, std::string&) override { return true; }
    void release(Handle) override {}
    // Counts passes, not submit calls; one render of the model adds 3.
    void submit(const Pass*, std::size_t count) override { deviceLog.passes += static_cast<int>(count); }
    void wait() override {}
    // Zeroes the whole region, then sets the first byte of texel i to 255 for each index in
    // visible; for example, visible = {1} reads back as flags {false, true, false}.
    bool readRegion(Handle, int, int, int width, int height, unsigned char* out) override {
        ++deviceLog.reads;
        std::memset(out, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (const int i : deviceLog.visible) {
            out[4 * i] = 255;
        }
        return true;
    }

private:
    Handle _next = 0;
};

std::unique_ptr<RenderDevice> recordingDevice() {
    ++deviceLog.devices;
    return std::make_unique<RecordingDevice>();
}

class EdgeModelRenderBranch : public ::testing::Test {
protected:
    void SetUp() override {
        deviceLog = DeviceLog{};
        // Installs the recording factory and keeps the old one, which TearDown restores so later
        // tests see it again.
        _previous = EdgeModelRenderer::setDefaultDeviceFactory(&recordingDevice);
        model.mesh = std::make_shared<Mesh>();
        model.mesh->meshScale.bSphereRadius = 0.2f;
        // Scores 0.1, 0.9 and 0.5 at x = 0, 0.05 and 0.1, so sorting by score puts the point at x
        // = 0.05 first.
        const float scores[] = {0.1f, 0.9f, 0.5f};
        for (int i = 0; i < 3; ++i) {
            model.lineModel.push_back(test::renderPoint(TooN::makeVector(0.05f * static_cast<float>(i), 0.0f, 0.0f),
                                                        TooN::makeVector(0.0f, 1.0f, 0.0f), scores[i]));
        }
    }
    void TearDown() override { EdgeModelRenderer::setDefaultDeviceFactory(_previous); }

    EdgeModel model;
    const TooN::SE3<float> pose = test::edgeCameraPose();

private:
    EdgeModelRenderer::DeviceFactory _previous = nullptr;
};

// A renderer is made only when neither a visibility network nor a visibility table is set.
TEST_F(EdgeModelRenderBranch, InitMakesARendererOnlyWithoutNetworkAndTable) {
    model.init(640, 480, test::edgeCamera());
    EXPECT_NE(model.renderer, nullptr);
    EdgeModel withNet;
    withNet.edgeVisibilityNet = test::visibilityNetwork({1});
    withNet.init(640, 480, test::edgeCamera());
    EXPECT_EQ(withNet.renderer, nullptr);
    EdgeModel withTable;
    withTable.edgeVisibilityLut = test::visibilityTable({{pose, {1}}});
    withTable.init(640, 480, test::edgeCamera());
    EXPECT_EQ(withTable.renderer, nullptr);
}

TEST_F(EdgeModelRenderBranch, FirstPreparationSortsSetsUpOnceAndRenders) {
    model.init(640, 480, test::edgeCamera());
    model.prepareProjectedLineModel(pose);
    ASSERT_TRUE(model.rendererReady);
    EXPECT_EQ(deviceLog.devices, 1);
    // One device and three passes: the set-up happened once and one render was submitted.
    EXPECT_EQ(deviceLog.passes, 3);
    EXPECT_EQ(model.lineModel[0]->score, 0.9f);
    EXPECT_EQ(model.lineModel[1]->score, 0.5f);
    EXPECT_EQ(model.lineModel[2]->score, 0.1f);
    EXPECT_EQ(model.renderer->depthTolerance(), 0.03f);
    EXPECT_EQ(model.renderer->gradThreshold(), 0.05f);
    EXPECT_FLOAT_EQ(model.renderer->cameraFieldOfView, test::edgeCamera().angle);
    EXPECT_EQ(model.lastProjectedPose.ln(), pose.ln());
    // The renderer's points are in the sorted order: the best point sits at x = 0.05.
    EXPECT_NEAR(EdgeModelRenderer::decodeValue(&model.renderer->positionData()[0], model.renderer->maxCoordinate()),
                0.05f, 1e-6f);

    // A motion of 0.1 or less neither sets up nor renders again.
    const TooN::SE3<float> nudged(TooN::SO3<float>(TooN::makeVector(0.0f, 0.05f, 0.0f)), pose.get_translation());
    model.prepareProjectedLineModel(nudged);
    EXPECT_FALSE(model.needsReprojection);
    EXPECT_EQ(deviceLog.passes, 3);
    EXPECT_EQ(deviceLog.devices, 1);
}

TEST_F(EdgeModelRenderBranch, RefreshWaitsForTheFlagsAndResumeSetsUpAgain) {
    model.init(640, 480, test::edgeCamera());
    // A whole unit along z, far more than the 0.1 the nudge stays under, so reprojection is
    // requested.
    const TooN::SE3<float> moved(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f));
    model.prepareProjectedLineModel(moved);
    ASSERT_TRUE(model.needsReprojection);
    deviceLog.visible = {1};
    // Reads the flags once and copies each one into the matching point's isVisible.
    model.refreshProjectedLineModel(moved);
    EXPECT_EQ(deviceLog.reads, 1);
    EXPECT_EQ(model.visibilityFlags, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(model.lineModel[0]->isVisible);
    EXPECT_TRUE(model.lineModel[1]->isVisible);

    // Clears rendererReady, so the next preparation makes a second device and renders again, which
    // brings passes to 6.
    model.resumeRender();
    EXPECT_FALSE(model.rendererReady);
    model.prepareProjectedLineModel(pose);
    EXPECT_TRUE(model.rendererReady);
    EXPECT_EQ(deviceLog.devices, 2);
    EXPECT_EQ(deviceLog.passes, 6);
}

TEST_F(EdgeModelRenderBranch, WithoutMeshNothingRenders) {
    // Without a mesh, preparation never asks the factory for a device.
    model.mesh.reset();
    model.init(640, 480, test::edgeCamera());
    model.prepareProjectedLineModel(pose);
    EXPECT_FALSE(model.rendererReady);
    EXPECT_EQ(deviceLog.devices, 0);
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

TEST_F(EdgeModelRenderBranch, DepthRangeSpansTheMeshSphereAndStaysInFrontOfTheCamera) {
    struct Case {
        float distance;  // of the sphere's centre along the view axis
        float near;
        float far;
    };
    // r = 0.2: near = z - 1.05 r, at least 0.001 r; far - near = 2.1 r.
    const Case cases[] = {{1.0f, 0.79f, 1.21f}, {0.1f, 0.0002f, 0.4202f}, {-0.5f, 0.0002f, 0.4202f}};
    // At z = 1, near = 1 - 0.21 = 0.79 and far = 0.79 + 0.42 = 1.21; at z = 0.1 and -0.5, z - 0.21
    // falls below 0.0002, so near is clamped to 0.0002 and far becomes 0.4202.
    for (const Case& c : cases) {
        EdgeModelRenderer renderer;
        ASSERT_TRUE(renderer.setupRendering(test::edgeCamera(), {0.03f, 0.05f}, &model).ok);
        // Only the translation along the view axis changes between cases; the rotation is the
        // identity.
        renderer.render(TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, c.distance)));
        EXPECT_NEAR(renderer.lastNear(), c.near, 1e-6f) << c.distance;
        EXPECT_NEAR(renderer.lastFar(), c.far, 1e-6f) << c.distance;
    }
}

}  // namespace
}  // namespace keldra
