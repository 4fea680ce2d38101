// The Metal camera-frame renderer against the recording encoder: what a drawn frame encodes, the
// pipeline, sampler and buffers it builds, the cases that encode nothing and rebuilding after
// destroy, from the Metal storage's proxies and from managed frames.
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/camera/textures/MetalCameraFrameRenderer.h"
#include "platform/ios/camera/textures/MetalCameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/OXCameraFrameMetal.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageMetal.h"
#include "tests/platform/ios/support/CameraFrameRendererFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::apple::MetalCameraFrameRenderer;
using ovrix::sdk::ColorSpace;
using ovrix::test::LinkedParameters;

// Fixture: one renderer drawing through a Metal context into a recording encoder. Linked runtime
// and camera parameters feed whichever data source a test installs, and `encodedCommands()` shows
// what a render produced.
class MetalCameraFrameRendering : public ::testing::Test {
protected:
    // Members are built in declaration order, so `device` exists before `context`, `converter` and
    // `renderer` use it, and `encoder` and `parameters` are ready when the body runs.
    MetalCameraFrameRendering()
        : device(MTLCreateSystemDefaultDevice()),
          context(device, device->newCommandQueue(), MTLPixelFormatRGBA8Unorm),
          converter(device),
          renderer(context) {
        // Every test starts with the recording encoder attached; a test that clears it has to
        // attach it again before expecting commands.
        context.setRenderCommandEncoder(encoder);
        // An 8 x 8 surface, angle 0 and 4 x 4 frames: a square frame on a square surface, so the
        // quad's scale stays 1 until a test changes the surface.
        parameters.set({8, 8}, 0, {4, 4});
    }
    // Detaches the renderer from the linked parameters before the members are destroyed in reverse
    // order.
    ~MetalCameraFrameRendering() override { renderer.disconnect(); }

    void useManagedSource() {
        // The managed source takes runtime, then camera parameters; the storage source below takes
        // them the other way round.
        renderer.setDataSource(std::make_unique<ovrix::universal_sdk::ManagedCameraFrameDataSource>(
            ring, converter, parameters.runtime, parameters.camera));
    }
    // A storage of five 4 x 4 frames, each ready or not, with id 1 registered.
    std::shared_ptr<OXCameraFrameStorageMetal> storageWithFrames(bool ready) {
        // Five 4 x 4 frames created on the test's device.
        auto storage = std::make_shared<OXCameraFrameStorageMetal>();
        storage->createCameraFrames(5, CGSize{4, 4}, device);
        for (const auto& frame : storage->cameraFrames()) {
            // The ready flag decides whether a lookup yields a drawable frame; with false,
            // `render` encodes nothing.
            std::static_pointer_cast<OXCameraFrameMetal>(frame)->setReady(ready);
        }
        // Only id 1 is registered, so `cameraFrameForId(1)` and `render(1, ...)` find a frame.
        storage->registerPresentableTextureForFrameId(1);
        return storage;
    }
    void useStorageSource(std::shared_ptr<OXCameraFrameStorageMetal> storage) {
        renderer.setDataSource(std::make_unique<ovrix::apple::MetalCameraFrameRendererDataSource>(
            std::move(storage), parameters.camera, parameters.runtime));
    }
    // Names in encoding order, so a whole sequence can be compared at once.
    std::vector<std::string> commandNames() const {
        std::vector<std::string> names;
        for (const auto& command : encoder->encodedCommands()) {
            names.push_back(command.name);
        }
        return names;
    }

    std::shared_ptr<MTLDevice> device;
    ovrix::sdk::MetalRenderingContext context;
    std::shared_ptr<MTLRenderCommandEncoder> encoder = std::make_shared<MTLRenderCommandEncoder>();
    LinkedParameters parameters;
    // Five slots; the tests deliver ids 0 to 2.
    ovrix::universal_sdk::ManagedCameraFrameRingBuffer ring{5};
    ovrix::apple::MetalManagedCameraFrameConverter converter;
    MetalCameraFrameRenderer renderer;
};

TEST_F(MetalCameraFrameRendering, AReadyProxyEncodesOneIndexedQuad) {
    const auto storage = storageWithFrames(true);
    const auto frame = std::static_pointer_cast<OXCameraFrameMetal>(storage->cameraFrameForId(1));
    useStorageSource(storage);
    // The second argument, when true, suppresses drawing; false draws.
    renderer.render(1, false);

    // Seven commands for one frame: state, one vertex buffer, one sampler, two plane textures, one
    // indexed draw.
    const std::vector<std::string> expected = {"setCullMode",        "setRenderPipelineState",
                                               "setVertexBuffer",    "setFragmentSamplerState",
                                               "setFragmentTexture", "setFragmentTexture",
                                               "drawIndexedPrimitives"};
    ASSERT_EQ(commandNames(), expected);
    const auto& commands = encoder->encodedCommands();
    // The recorder keeps the cull mode in its `type` field.
    EXPECT_EQ(commands[0].type, static_cast<unsigned long>(MTLCullModeNone));
    EXPECT_EQ(encoder->renderPipelineState(), renderer.pipelineState());
    EXPECT_EQ(commands[2].buffer, renderer.vertexBuffer());
    EXPECT_EQ(commands[2].index, 0u);
    EXPECT_EQ(commands[2].offset, 0u);
    EXPECT_EQ(commands[3].index, 0u);
    EXPECT_EQ(encoder->fragmentSamplerState(0), renderer.samplerState());
    // Luma is bound at fragment texture index 0 and chroma at index 1.
    EXPECT_EQ(commands[4].index, 0u);
    EXPECT_EQ(commands[4].texture, frame->lumaTexture());
    EXPECT_EQ(commands[5].index, 1u);
    EXPECT_EQ(commands[5].texture, frame->chromaTexture());
    // Six indices: the quad's two triangles.
    EXPECT_EQ(commands[6].count, 6u);
    EXPECT_EQ(commands[6].type, static_cast<unsigned long>(MTLIndexTypeUInt16));
    EXPECT_EQ(commands[6].buffer, renderer.indexBuffer());
    EXPECT_EQ(commands[6].offset, 0u);

    // Pipeline and sampler as built, whatever the context's pixel format.
    ASSERT_NE(renderer.pipelineState(), nullptr);
    const MTLRenderPipelineDescriptor& pipeline = renderer.pipelineState()->descriptor();
    EXPECT_EQ(pipeline.colorAttachments[0].pixelFormat, MTLPixelFormatBGRA8Unorm);
    ASSERT_NE(pipeline.vertexFunction, nullptr);
    ASSERT_NE(pipeline.fragmentFunction, nullptr);
    const MTLSamplerDescriptor& sampler = renderer.samplerState()->descriptor();
    EXPECT_EQ(sampler.minFilter, MTLSamplerMinMagFilterNearest);
    EXPECT_EQ(sampler.magFilter, MTLSamplerMinMagFilterLinear);
    EXPECT_EQ(sampler.sAddressMode, MTLSamplerAddressModeRepeat);
    EXPECT_EQ(sampler.tAddressMode, MTLSamplerAddressModeRepeat);

    // The buffers hold the quad and its indices.
    ASSERT_EQ(renderer.vertexBuffer()->length(), 64u);
    EXPECT_EQ(std::memcmp(renderer.vertexBuffer()->contents(), renderer.vertexData().data(), 64), 0);
    // With scale 1, vertex 0 (bottom-right) has x = 1; a buffer filled before the geometry was
    // computed would not match.
    EXPECT_EQ(renderer.vertexData()[0], 1.0f) << "geometry made before the buffers";
    // 12 bytes: six 16-bit indices, triangles 0-1-2 and 2-3-0 sharing the diagonal 0-2.
    ASSERT_EQ(renderer.indexBuffer()->length(), 12u);
    const std::uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
    EXPECT_EQ(std::memcmp(renderer.indexBuffer()->contents(), indices, 12), 0);
}

TEST_F(MetalCameraFrameRendering, NothingIsEncodedWithoutAReadyFrameAndEncoder) {
    // No data source.
    renderer.render(-1, false);
    EXPECT_TRUE(encoder->encodedCommands().empty());

    useStorageSource(storageWithFrames(false));
    renderer.render(1, false);
    EXPECT_TRUE(encoder->encodedCommands().empty()) << "frame not ready";

    useStorageSource(storageWithFrames(true));
    renderer.render(1, true);
    EXPECT_TRUE(encoder->encodedCommands().empty()) << "drawing suppressed";

    context.setRenderCommandEncoder(nullptr);
    renderer.render(1, false);
    EXPECT_TRUE(encoder->encodedCommands().empty()) << "no encoder";
    // Rendering builds the pipeline first and only then asks the context for an encoder, so a
    // missing encoder still leaves a pipeline.
    EXPECT_NE(renderer.pipelineState(), nullptr) << "the pipeline is built before the encoder is needed";

    useManagedSource();
    context.setRenderCommandEncoder(encoder);
    renderer.render(-1, false);
    EXPECT_TRUE(encoder->encodedCommands().empty()) << "empty ring";
    for (ColorSpace space : {ColorSpace::YuvYv12, ColorSpace::Yuv420, ColorSpace::Grayscale}) {
        // The Metal converter gives no frame for these colour spaces, so nothing reaches the
        // encoder.
        ovrix::test::deliverManagedFrame(ring, 0, space, {4, 4}, {std::vector<std::uint8_t>(64, 1)});
        renderer.render(-1, false);
        EXPECT_TRUE(encoder->encodedCommands().empty()) << static_cast<int>(space);
    }
    // 47 bytes: one under the 48 a 4 x 4 RGB frame takes at three bytes per pixel.
    ovrix::test::deliverManagedFrame(ring, 0, ColorSpace::Rgb, {4, 4}, {std::vector<std::uint8_t>(47, 1)});
    renderer.render(-1, false);
    EXPECT_TRUE(encoder->encodedCommands().empty()) << "short RGB plane";
}

TEST_F(MetalCameraFrameRendering, ManagedFramesRebuildThePipelinePerFrameClassAndAfterDestroy) {
    useManagedSource();
    ovrix::test::deliverManagedFrame(ring, 0, ColorSpace::Rgb, {4, 4}, {ovrix::test::quadrantRgb(4, 4)});
    renderer.render(0, false);
    const auto rgbPipeline = renderer.pipelineState();
    ASSERT_NE(rgbPipeline, nullptr);
    EXPECT_EQ(commandNames().back(), "drawIndexedPrimitives");

    // NV21 needs a different fragment function from RGB, so the renderer swaps pipelines when the
    // frame class changes.
    ovrix::test::deliverManagedFrame(ring, 1, ColorSpace::YuvNv21, {4, 4}, ovrix::test::quadrantNv21(4, 4));
    renderer.render(1, false);
    const auto nv21Pipeline = renderer.pipelineState();
    ASSERT_NE(nv21Pipeline, rgbPipeline);
    EXPECT_NE(nv21Pipeline->descriptor().fragmentFunction->name(), rgbPipeline->descriptor().fragmentFunction->name());
    ovrix::test::deliverManagedFrame(ring, 2, ColorSpace::YuvNv21, {4, 4}, ovrix::test::quadrantNv21(4, 4));
    renderer.render(2, false);
    EXPECT_EQ(renderer.pipelineState(), nv21Pipeline) << "same class, same pipeline";

    // `destroy` drops the pipeline and buffers; the next `render` rebuilds them.
    renderer.destroy();
    EXPECT_EQ(renderer.pipelineState(), nullptr);
    EXPECT_EQ(renderer.vertexBuffer(), nullptr);
    const std::size_t before = encoder->encodedCommands().size();
    renderer.render(2, false);
    EXPECT_NE(renderer.pipelineState(), nullptr);
    ASSERT_NE(renderer.vertexBuffer(), nullptr);
    EXPECT_EQ(std::memcmp(renderer.vertexBuffer()->contents(), renderer.vertexData().data(), 64), 0);
    // Seven commands: a whole frame, with the same sequence as a first draw.
    EXPECT_EQ(encoder->encodedCommands().size(), before + 7) << "drawn again after the rebuild";
}

TEST_F(MetalCameraFrameRendering, AGeometryChangeReplacesTheVertexBuffer) {
    useManagedSource();
    ovrix::test::deliverManagedFrame(ring, 0, ColorSpace::Rgb, {4, 4}, {ovrix::test::quadrantRgb(4, 4)});
    renderer.render(0, false);
    const auto first = renderer.vertexBuffer();
    renderer.render(0, false);
    // Same parameters, same geometry: the vertex buffer is kept.
    EXPECT_EQ(renderer.vertexBuffer(), first) << "no change, no new buffer";
    // A 16 x 8 surface with a 4 x 4 frame gives a y half-extent of 2, so vertex 0 (bottom-right)
    // moves to y = -2.
    parameters.runtimeInternal.setSurfaceSize({16, 8});
    renderer.render(0, false);
    ASSERT_NE(renderer.vertexBuffer(), first);
    EXPECT_EQ(std::memcmp(renderer.vertexBuffer()->contents(), renderer.vertexData().data(), 64), 0);
    EXPECT_EQ(renderer.vertexData()[1], -2.0f);
}

}  // namespace
