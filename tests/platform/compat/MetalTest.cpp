// The Metal stand-in on the CPU: textures with padded rows, blits that run at commit, the render
// encoder's record of calls and a library that knows the functions its source declares.
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/metal/Metal.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Makes a 2D texture without mipmaps, so only level 0 exists. EXPECT is used rather than ASSERT
// because gtest's ASSERT macros compile only in functions returning void, so callers get nullptr
// on failure.
std::shared_ptr<MTLTexture> texture(MTLPixelFormat format, unsigned long width, unsigned long height) {
    const auto texture = MTLCreateSystemDefaultDevice()->newTextureWithDescriptor(
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false));
    EXPECT_NE(texture, nullptr);
    return texture;
}

TEST(MetalTexture, ReplacesAndReadsRegionsThroughPaddedRows) {
    const auto rg = texture(MTLPixelFormatRG8Unorm, 3, 2);
    // Rows of 3 pixels (6 bytes) padded to 8; the padding must be skipped.
    const std::vector<unsigned char> source = {1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12, 99, 99};
    rg->replaceRegion(MTLRegionMake2D(0, 0, 3, 2), 0, source.data(), 8);
    std::vector<unsigned char> packed(12);
    // Reading back with 6 bytes per row packs the rows. The two padding bytes of each source row
    // must therefore not appear in the result.
    rg->getBytes(packed.data(), 6, MTLRegionMake2D(0, 0, 3, 2), 0);
    EXPECT_EQ(packed, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    const unsigned char corner[2] = {50, 60};
    // One RG pixel at x=2, y=1 is 2 bytes, so a 2-byte row covers it. It overwrites the last two
    // bytes of the second row, 11 and 12.
    rg->replaceRegion(MTLRegionMake2D(2, 1, 1, 1), 0, corner, 2);
    std::vector<unsigned char> lastRow(6);
    rg->getBytes(lastRow.data(), 6, MTLRegionMake2D(0, 1, 3, 1), 0);
    EXPECT_EQ(lastRow, (std::vector<unsigned char>{7, 8, 9, 10, 50, 60}));
}

TEST(MetalTexture, RefusesRegionsOutsideAndShortRowsLeavingThePixels) {
    const auto r8 = texture(MTLPixelFormatR8Unorm, 4, 4);
    const std::vector<unsigned char> bytes(64, 7);
    struct Case {
        MTLRegion region;
        unsigned long level;
        unsigned long bytesPerRow;
    };
    // Each case must be refused. An x of 3 plus a width of 2 runs past a width of 4, and a y of 4
    // is past the last row. Level 1 does not exist without mipmaps, and 3 bytes per row is shorter
    // than a 4-pixel R8 row. An x of ~0 plus 2 wraps round to 1, so the bounds check must hold
    // under unsigned overflow.
    for (const Case& c : {Case{MTLRegionMake2D(3, 0, 2, 1), 0, 4}, Case{MTLRegionMake2D(0, 4, 1, 1), 0, 4},
                          Case{MTLRegionMake2D(0, 0, 4, 4), 1, 4}, Case{MTLRegionMake2D(0, 0, 4, 4), 0, 3},
                          Case{MTLRegionMake2D(~0ul, 0, 2, 1), 0, 4}}) {
        EXPECT_THROW(r8->replaceRegion(c.region, c.level, bytes.data(), c.bytesPerRow), std::out_of_range);
    }
    // The buffer starts at 1 so that a read which wrote nothing would show. All zeros then proves
    // that no refused call wrote part of its region and that a new texture starts zeroed.
    std::vector<unsigned char> read(16, 1);
    r8->getBytes(read.data(), 4, MTLRegionMake2D(0, 0, 4, 4), 0);
    EXPECT_EQ(read, std::vector<unsigned char>(16, 0));
}

TEST(MetalDevice, MakesNoTextureOfAnEmptySizeOrUnheldFormatNorAnEmptyBuffer) {
    const auto device = MTLCreateSystemDefaultDevice();
    EXPECT_EQ(device->newTextureWithDescriptor(
                  MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatR8Unorm, 0, 4, false)),
              nullptr);
    EXPECT_EQ(device->newTextureWithDescriptor(
                  MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatInvalid, 4, 4, false)),
              nullptr);
    EXPECT_EQ(device->newBufferWithLength(0, MTLResourceStorageModeShared), nullptr);
    const auto buffer = device->newBufferWithLength(64, MTLResourceStorageModeShared);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->length(), 64u);
}

TEST(MetalBlit, CopiesOnlyWhenTheBufferCommits) {
    const auto source = texture(MTLPixelFormatR8Unorm, 4, 2);
    const auto destination = texture(MTLPixelFormatR8Unorm, 3, 3);
    const std::vector<unsigned char> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    source->replaceRegion(MTLRegionMake2D(0, 0, 4, 2), 0, pixels.data(), 4);

    const auto buffer = MTLCreateSystemDefaultDevice()->newCommandQueue()->commandBuffer();
    const auto blit = buffer->blitCommandEncoder();
    // Copies the 2x2 block at x 1..2 of the source rows {1,2,3,4} and {5,6,7,8}, which is {2,3}
    // over {6,7}. It lands in the destination with its corner at (1,1).
    blit->copyFromTexture(source, 0, 0, MTLOriginMake(1, 0, 0), MTLSizeMake(2, 2, 1), destination, 0, 0,
                          MTLOriginMake(1, 1, 0));
    blit->endEncoding();
    std::vector<unsigned char> read(9, 1);
    destination->getBytes(read.data(), 3, MTLRegionMake2D(0, 0, 3, 3), 0);
    EXPECT_EQ(read, std::vector<unsigned char>(9, 0)) << "nothing is copied before commit";

    buffer->commit();
    // By the time commit returns, the recorded copies have run and the buffer reports completed.
    // The destination can therefore be read straight after.
    EXPECT_EQ(buffer->status(), MTLCommandBufferStatusCompleted);
    destination->getBytes(read.data(), 3, MTLRegionMake2D(0, 0, 3, 3), 0);
    // Row 0 and column 0 stay zero, and rows 1 and 2 end in 2,3 and 6,7.
    EXPECT_EQ(read, (std::vector<unsigned char>{0, 0, 0, 0, 2, 3, 0, 6, 7}));
}

TEST(MetalBlit, RefusesACopyTheTexturesCannotTake) {
    const auto small = texture(MTLPixelFormatR8Unorm, 2, 2);
    const auto large = texture(MTLPixelFormatR8Unorm, 4, 4);
    const auto other = texture(MTLPixelFormatRG8Unorm, 4, 4);
    const auto queue = MTLCreateSystemDefaultDevice()->newCommandQueue();
    struct Case {
        std::shared_ptr<MTLTexture> source;
        std::shared_ptr<MTLTexture> destination;
        unsigned long slice;
        bool outOfRange;
    };
    // A 4x4 copy out of a 2x2 source, into a 2x2 destination or from slice 1 of a plain 2D texture
    // is out_of_range. Mismatched formats or a null source is invalid_argument. Encoding accepts
    // them all, and the error surfaces only at commit.
    for (const Case& c : {Case{small, large, 0, true}, Case{large, small, 0, true}, Case{large, other, 0, false},
                          Case{large, large, 1, true}, Case{nullptr, large, 0, false}}) {
        // Each case gets a new buffer so that each commit runs only that case's copy.
        const auto buffer = queue->commandBuffer();
        buffer->blitCommandEncoder()->copyFromTexture(c.source, c.slice, 0, MTLOriginMake(0, 0, 0),
                                                      MTLSizeMake(4, 4, 1), c.destination, 0, 0,
                                                      MTLOriginMake(0, 0, 0));
        if (c.outOfRange) {
            EXPECT_THROW(buffer->commit(), std::out_of_range);
        } else {
            EXPECT_THROW(buffer->commit(), std::invalid_argument);
        }
    }
}

TEST(MetalBlit, ALetGoBufferComesBackEmptyAndLetsItsTexturesGo) {
    auto source = texture(MTLPixelFormatR8Unorm, 2, 2);
    const auto destination = texture(MTLPixelFormatR8Unorm, 2, 2);
    const std::vector<unsigned char> pixels = {1, 2, 3, 4};
    source->replaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, pixels.data(), 2);
    const std::weak_ptr<MTLTexture> sourceSeen = source;
    const auto queue = MTLCreateSystemDefaultDevice()->newCommandQueue();

    auto first = queue->commandBuffer();
    const MTLCommandBuffer* const firstAddress = first.get();
    const auto encoder = first->blitCommandEncoder();
    encoder->copyFromTexture(source, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(2, 2, 1), destination, 0, 0,
                             MTLOriginMake(0, 0, 0));
    first->commit();
    source = nullptr;
    // After commit the buffer lets go of the textures its copies named, so dropping the test's own
    // reference frees the source.
    EXPECT_TRUE(sourceSeen.expired()) << "a committed buffer still holds the textures of its copies";

    // Held, so the queue makes another; let go, so it comes back not committed, without the copy.
    const auto second = queue->commandBuffer();
    EXPECT_NE(second.get(), firstAddress);
    first = nullptr;
    const auto third = queue->commandBuffer();
    ASSERT_EQ(third.get(), firstAddress);
    EXPECT_EQ(third->status(), MTLCommandBufferStatusNotEnqueued);
    const std::vector<unsigned char> zeros(4, 0);
    // Zeroing the destination makes a rerun of the old copy visible, because it would bring back
    // 1,2,3,4.
    destination->replaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, zeros.data(), 2);
    // The first use's encoder is still held here: the buffer makes a new one, which is empty.
    const auto thirdEncoder = third->blitCommandEncoder();
    EXPECT_NE(thirdEncoder, encoder);
    third->commit();
    EXPECT_EQ(third->status(), MTLCommandBufferStatusCompleted);
    // Filled with 9 so the read is seen to write every byte.
    std::vector<unsigned char> read(4, 9);
    destination->getBytes(read.data(), 2, MTLRegionMake2D(0, 0, 2, 2), 0);
    EXPECT_EQ(read, zeros) << "the earlier copy ran again";
}

// The encoder keeps each call as a named entry with its arguments, in call order and with
// endEncoding included. It also answers sampler lookups by index.
TEST(MetalRenderEncoder, RecordsItsCallsInOrder) {
    const auto device = MTLCreateSystemDefaultDevice();
    const auto encoder =
        device->newCommandQueue()->commandBuffer()->renderCommandEncoderWithDescriptor(MTLRenderPassDescriptor{});
    const auto luma = texture(MTLPixelFormatR8Unorm, 2, 2);
    const auto vertices = device->newBufferWithLength(64, MTLResourceStorageModeShared);
    const auto sampler = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor{});
    encoder->setVertexBuffer(vertices, 16, 0);
    encoder->setFragmentTexture(luma, 1);
    encoder->setFragmentSamplerState(sampler, 0);
    encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    encoder->endEncoding();

    const auto& commands = encoder->encodedCommands();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].name, "setVertexBuffer");
    EXPECT_EQ(commands[0].buffer, vertices);
    EXPECT_EQ(commands[0].offset, 16u);
    EXPECT_EQ(commands[1].name, "setFragmentTexture");
    EXPECT_EQ(commands[1].index, 1u);
    EXPECT_EQ(commands[1].texture, luma);
    EXPECT_EQ(commands[2].name, "setFragmentSamplerState");
    EXPECT_EQ(encoder->fragmentSamplerState(0), sampler);
    // Index 1 was never set, so the lookup gives nullptr rather than the sampler at index 0.
    EXPECT_EQ(encoder->fragmentSamplerState(1), nullptr);
    EXPECT_EQ(commands[3].name, "drawPrimitives");
    EXPECT_EQ(commands[3].count, 4u);
    EXPECT_EQ(commands[4].name, "endEncoding");
}

TEST(MetalLibrary, FindsTheFunctionsItsSourceDeclares) {
    const char* source = R"(
        // vertex NotAFunction(int) in a comment declares nothing
        struct VertexIn { float2 position; };
        /* fragment AlsoNot(int) */
        vertex VertexOut OXVertexCameraRenderer(uint vid [[vertex_id]], const device VertexIn* v [[buffer(0)]]) {}
        fragment half4 OXFragmentCameraRendererRgb(VertexOut in [[stage_in]]) {}
        float helper(float x) { return x; }
    )";
    const auto library = MTLCreateSystemDefaultDevice()->newLibraryWithSource(source, nullptr, nullptr);
    ASSERT_NE(library, nullptr);
    const auto vertexFunction = library->newFunctionWithName("OXVertexCameraRenderer");
    ASSERT_NE(vertexFunction, nullptr);
    EXPECT_EQ(vertexFunction->functionType(), MTLFunctionTypeVertex);
    const auto fragment = library->newFunctionWithName("OXFragmentCameraRendererRgb");
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(fragment->functionType(), MTLFunctionTypeFragment);
    for (const char* missing : {"OXMissing", "NotAFunction", "AlsoNot", "helper", ""}) {
        EXPECT_EQ(library->newFunctionWithName(missing), nullptr) << missing;
    }
}

TEST(MetalPipeline, RecordsItsFunctionsAndRefusesAMissingOne) {
    const auto device = MTLCreateSystemDefaultDevice();
    const auto library = device->newLibraryWithSource("vertex float4 v() {} fragment half4 f() {}", nullptr, nullptr);
    MTLRenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = library->newFunctionWithName("v");
    descriptor.colorAttachments[0].pixelFormat = MTLPixelFormatBGRA8Unorm;
    NSError error;
    // Without a fragment function the pipeline is refused, and the reason is written into the
    // NSError passed in.
    EXPECT_EQ(device->newRenderPipelineStateWithDescriptor(descriptor, &error), nullptr);
    EXPECT_EQ(error.localizedDescription(), "No fragment function is set.");
    descriptor.fragmentFunction = library->newFunctionWithName("f");
    // A nullptr error pointer is accepted once the descriptor is complete.
    const auto pipeline = device->newRenderPipelineStateWithDescriptor(descriptor, nullptr);
    ASSERT_NE(pipeline, nullptr);
    // The pipeline keeps the descriptor it was made from, so its functions and attachment formats
    // can be read back.
    EXPECT_EQ(pipeline->descriptor().fragmentFunction->name(), "f");
    EXPECT_EQ(pipeline->descriptor().colorAttachments[0].pixelFormat, MTLPixelFormatBGRA8Unorm);
}

}  // namespace
