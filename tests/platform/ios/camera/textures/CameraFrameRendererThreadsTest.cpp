// The camera-frame renderer with other threads: parameter changes arriving while frames are drawn
// (no change is lost) and the data source replaced while another thread draws.
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/camera/textures/MetalCameraFrameRenderer.h"
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"
#include "tests/platform/ios/support/CameraFrameRendererFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using ovrix::apple::MetalCameraFrameRenderer;
using ovrix::sdk::ColorSpace;
using ovrix::universal_sdk::CameraFrameRenderer;
using ovrix::universal_sdk::ManagedCameraFrameDataSource;

struct Rig {
    Rig()
        : device(MTLCreateSystemDefaultDevice()),
          context(device, device->newCommandQueue(), MTLPixelFormatBGRA8Unorm),
          converter(device),
          renderer(context) {
        context.setRenderCommandEncoder(std::make_shared<MTLRenderCommandEncoder>());
        parameters.set({8, 8}, 0, {4, 4});
        ovrix::test::deliverManagedFrame(ring, 0, ColorSpace::Rgb, {4, 4}, {ovrix::test::quadrantRgb(4, 4)});
    }
    ~Rig() { renderer.disconnect(); }
    std::unique_ptr<ManagedCameraFrameDataSource> source() {
        return std::make_unique<ManagedCameraFrameDataSource>(ring, converter, parameters.runtime, parameters.camera);
    }
    // The quad of the square back-camera frame at angle 0, scaled.
    static std::array<float, 16> expectedQuad(ovrix::sdk::Scale2D<float> scale) {
        return CameraFrameRenderer::quadVertices(0, scale, {1, 0, 0, 0, 0, 1, 1, 1});
    }

    std::shared_ptr<MTLDevice> device;
    ovrix::sdk::MetalRenderingContext context;
    ovrix::test::LinkedParameters parameters;
    ovrix::universal_sdk::ManagedCameraFrameRingBuffer ring{5};
    ovrix::apple::MetalManagedCameraFrameConverter converter;
    MetalCameraFrameRenderer renderer;
};

TEST(CameraFrameRendererThreads, SurfaceChangesDuringDrawsAreNotLost) {
    Rig rig;
    rig.renderer.setDataSource(rig.source());
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        for (int i = 0; i < 300; ++i) {
            rig.parameters.runtimeInternal.setSurfaceSize(i % 2 == 0 ? ovrix::sdk::Size<int>{16, 8}
                                                                     : ovrix::sdk::Size<int>{8, 16});
        }
        changing = false;
    });
    while (changing) {
        rig.renderer.render(-1, false);
    }
    changer.join();
    // The last change (8 x 16) reaches the quad at the next draw.
    rig.renderer.render(-1, false);
    EXPECT_EQ(rig.renderer.vertexData(), Rig::expectedQuad({2, 1}));
}

TEST(CameraFrameRendererThreads, DataSourceReplacedWhileAnotherThreadDraws) {
    Rig rig;
    rig.renderer.setDataSource(rig.source());
    std::atomic<bool> drawing{true};
    std::atomic<int> draws{0};
    std::thread renderThread([&] {
        while (drawing) {
            rig.renderer.render(-1, false);
            ++draws;
        }
    });
    for (int i = 0; i < 200; ++i) {
        rig.renderer.setDataSource(i % 3 == 2 ? nullptr : rig.source());
    }
    // Liveness only: the drawing thread made progress between replacements.
    while (draws.load() < 10) {
        std::this_thread::yield();
    }
    drawing = false;
    renderThread.join();

    // A replacement makes the next draw recompute the geometry, with no parameter change.
    rig.renderer.setCamGeometryForRotation(180, {5, 5}, {0, 0, 0, 0, 0, 0, 0, 0});
    rig.renderer.setDataSource(rig.source());
    rig.renderer.render(-1, false);
    EXPECT_EQ(rig.renderer.vertexData(), Rig::expectedQuad({1, 1}));
}

}  // namespace
