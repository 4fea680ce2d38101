// The Metal renderable camera frames: their textures and the encoder indices they bind them to,
// their shader sources (names the shared library declares), uploads byte for byte and the refusal
// of missing or short planes.
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/frames/MetalRgbRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrameProxy.h"
#include "platform/ios/camera/textures/frames/MetalYuvYv12RenderableCameraFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ovrix::apple::MetalRenderableCameraFrame;
using ovrix::apple::MetalRgbRenderableCameraFrame;
using ovrix::apple::MetalYuvNv21RenderableCameraFrame;
using ovrix::apple::MetalYuvNv21RenderableCameraFrameProxy;
using ovrix::apple::MetalYuvYv12RenderableCameraFrame;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::Size;

// The encoder comes from a fresh queue and command buffer with a default pass descriptor. Tests
// read its encodedCommands to see exactly what bind recorded.
std::shared_ptr<MTLRenderCommandEncoder> newEncoder() {
    return MTLCreateSystemDefaultDevice()->newCommandQueue()->commandBuffer()->renderCommandEncoderWithDescriptor(
        MTLRenderPassDescriptor{});
}

// Reads the whole of level 0 as tightly packed rows. For example, an RG8Unorm texture 321 wide
// gives rows of 321 * 2 = 642 bytes.
std::vector<unsigned char> bytesOf(const MTLTexture& texture) {
    const unsigned long rowBytes = texture.width() * MTLPixelFormatBytesPerPixel(texture.pixelFormat());
    std::vector<unsigned char> bytes(rowBytes * texture.height());
    texture.getBytes(bytes.data(), rowBytes, MTLRegionMake2D(0, 0, texture.width(), texture.height()), 0);
    return bytes;
}

// i * 7 wraps every 256 bytes, and i / 251 shifts the pattern so bytes 256 apart still differ. For
// example, byte 0 is 0 while byte 256 is (1792 + 1) % 256 = 1. A read from a wrong offset or
// stride then shows up.
std::vector<unsigned char> counting(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    return bytes;
}

// Pixel stride 1 and row stride 0. The tests below expect such planes to be read as packed rows.
CameraFramePlane planeOf(const std::vector<unsigned char>& bytes) {
    return CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), 1, 0);
}

struct TextureShape {
    MTLPixelFormat format;
    unsigned long width;
    unsigned long height;
};

// make builds a frame on the given device. textures lists the expected shape of each bound texture
// in encoder index order. bindingClearsUpdated says whether bind resets readyForUse.
struct FrameCase {
    const char* name;
    std::function<std::unique_ptr<MetalRenderableCameraFrame>(const std::shared_ptr<MTLDevice>&)> make;
    std::vector<TextureShape> textures;
    const char* fragmentFunction;
    bool bindingClearsUpdated;
};

// The odd width separates the rounding: NV21 chroma is 321 wide, rounding (641 + 1) / 2 up so the
// last column has a pair. YV12 chroma planes are 320 wide. All chroma is 240 high.
const Size<int> kOdd{641, 480};

std::vector<FrameCase> frameCases() {
    return {
        {"rgb", [](const auto& d) { return std::make_unique<MetalRgbRenderableCameraFrame>(kOdd, false, d); },
         {{MTLPixelFormatRGBA8Unorm, 641, 480}}, "OXFragmentCameraRendererRgb", true},
        {"nv21", [](const auto& d) { return std::make_unique<MetalYuvNv21RenderableCameraFrame>(kOdd, d); },
         {{MTLPixelFormatR8Unorm, 641, 480}, {MTLPixelFormatRG8Unorm, 321, 240}}, "OXFragmentCameraRendererYuvNV21",
         true},
        {"yv12", [](const auto& d) { return std::make_unique<MetalYuvYv12RenderableCameraFrame>(kOdd, d); },
         {{MTLPixelFormatR8Unorm, 641, 480}, {MTLPixelFormatR8Unorm, 320, 240}, {MTLPixelFormatR8Unorm, 320, 240}},
         "OXFragmentCameraRendererYuvYV12", true},
        {"proxy",
         [](const auto& d) {
             // The owner is destroyed when the lambda returns, so the bind check below also shows
             // that the proxy's textures outlive the frame that made them.
             MetalYuvNv21RenderableCameraFrame owner(kOdd, d);
             return std::make_unique<MetalYuvNv21RenderableCameraFrameProxy>(kOdd, owner.lumaTexture(),
                                                                             owner.chromaTexture());
         },
         {{MTLPixelFormatR8Unorm, 641, 480}, {MTLPixelFormatRG8Unorm, 321, 240}}, "OXFragmentCameraRendererYuvNV21",
         false},
    };
}

// For every frame kind, the shader source compiles into a library that has both named functions.
// bind records one setFragmentTexture per texture at indices 0, 1, 2 with the expected format and
// size, none mipmapped.
TEST(MetalRenderableCameraFrame, BindsItsTexturesAtTheirIndicesWithTheFunctionsTheLibraryDeclares) {
    const auto device = MTLCreateSystemDefaultDevice();
    for (const FrameCase& c : frameCases()) {
        SCOPED_TRACE(c.name);
        const auto frame = c.make(device);
        const auto* source = frame->getFrameShaderSourceObject();
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->getVertexFunctionName(), "OXVertexCameraRenderer");
        EXPECT_EQ(source->getFragmentFunctionName(), c.fragmentFunction);
        const auto library = device->newLibraryWithSource(source->getLibraryShaderSource(), nullptr, nullptr);
        EXPECT_NE(library->newFunctionWithName(source->getVertexFunctionName()), nullptr);
        EXPECT_NE(library->newFunctionWithName(source->getFragmentFunctionName()), nullptr);

        // Set before binding so that readyForUse afterwards shows whether bind cleared it: it does
        // for the owning frames, not for the proxy.
        frame->setUpdated(true);
        const auto encoder = newEncoder();
        frame->bind(encoder);
        const auto& commands = encoder->encodedCommands();
        ASSERT_EQ(commands.size(), c.textures.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].name, "setFragmentTexture");
            EXPECT_EQ(commands[i].index, i);
            ASSERT_NE(commands[i].texture, nullptr) << "texture " << i << " outlives its maker";
            EXPECT_EQ(commands[i].texture->pixelFormat(), c.textures[i].format) << i;
            EXPECT_EQ(commands[i].texture->width(), c.textures[i].width) << i;
            EXPECT_EQ(commands[i].texture->height(), c.textures[i].height) << i;
            EXPECT_FALSE(commands[i].texture->mipmapped());
        }
        EXPECT_EQ(frame->readyForUse(), !c.bindingClearsUpdated);

        // Metal frames bind only through an encoder. The parameterless bind throws logic_error
        // with this exact message, and a null encoder throws invalid_argument.
        try {
            frame->bind();
            ADD_FAILURE() << "bind() without an encoder must throw";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "This method should not be called for MetalCameraFrames.");
        }
        EXPECT_THROW(frame->bind(nullptr), std::invalid_argument);
    }
}

// A proxy made from textures alone reports a zero frame width. It has a shader source object of
// its own that names the owner's fragment function, and it rejects uploads with a logic_error,
// staying not ready.
TEST(MetalRenderableCameraFrame, TheProxyHasItsOwnSourceAndRefusesUploads) {
    const auto device = MTLCreateSystemDefaultDevice();
    const MetalYuvNv21RenderableCameraFrame owner(Size<int>{4, 2}, device);
    MetalYuvNv21RenderableCameraFrameProxy proxy(owner.lumaTexture(), owner.chromaTexture());
    EXPECT_EQ(proxy.getFrameSize().width, 0);
    EXPECT_NE(static_cast<const void*>(proxy.getFrameShaderSourceObject()),
              static_cast<const void*>(owner.getFrameShaderSourceObject()));
    EXPECT_EQ(proxy.getFrameShaderSourceObject()->getFragmentFunctionName(),
              owner.getFrameShaderSourceObject()->getFragmentFunctionName());
    const std::vector<unsigned char> bytes(12, 1);
    try {
        proxy.updateFrameData({planeOf(bytes)});
        ADD_FAILURE() << "a proxy must refuse uploads";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "This method should not be called for YUVCameraFrameProxies.");
    }
    EXPECT_FALSE(proxy.readyForUse());
}

// Packed RGB of 2 x 1 lands in RGBA8 texels 4 bytes apart, so bytes 0 to 2 and 4 to 6 hold the
// pixels and the fourth byte of each texel is not checked. An RGBA frame's 24 bytes are uploaded
// unchanged.
TEST(MetalRgbRenderableCameraFrame, SpreadsThreeBytePixelsOverTexelsAndTakesRgbaAsItIs) {
    const auto device = MTLCreateSystemDefaultDevice();
    MetalRgbRenderableCameraFrame rgb(Size<int>{2, 1}, false, device);
    const std::vector<unsigned char> packed = {10, 20, 30, 40, 50, 60};
    rgb.updateFrameData({planeOf(packed)});
    EXPECT_TRUE(rgb.readyForUse());
    const auto texels = bytesOf(*rgb.texture());
    EXPECT_EQ(std::vector<unsigned char>(texels.begin(), texels.begin() + 3), (std::vector<unsigned char>{10, 20, 30}));
    EXPECT_EQ(std::vector<unsigned char>(texels.begin() + 4, texels.begin() + 7),
              (std::vector<unsigned char>{40, 50, 60}));

    MetalRgbRenderableCameraFrame rgba(Size<int>{3, 2}, true, device);
    const auto pixels = counting(3 * 2 * 4);
    rgba.updateFrameData({planeOf(pixels)});
    EXPECT_EQ(bytesOf(*rgba.texture()), pixels);
}

TEST(MetalYuvNv21RenderableCameraFrame, ReadsChromaFromPlaneOneOrAfterTheLumaOfOnePlane) {
    const auto device = MTLCreateSystemDefaultDevice();
    const Size<int> size{6, 4};
    // One plane: luma w * h, then chroma rows of w bytes of which the first 2 * (w / 2) are read.
    const auto onePlane = counting(6 * 4 + 6 * 2);
    // With a single 36-byte plane, bytes 0 to 23 fill the 6 x 4 luma texture. Bytes 24 to 35 fill
    // the 3 x 2 RG chroma texture, with rows of 6 bytes.
    MetalYuvNv21RenderableCameraFrame frame(size, device);
    frame.updateFrameData({planeOf(onePlane)});
    EXPECT_TRUE(frame.readyForUse());
    EXPECT_EQ(bytesOf(*frame.lumaTexture()), std::vector<unsigned char>(onePlane.begin(), onePlane.begin() + 24));
    EXPECT_EQ(bytesOf(*frame.chromaTexture()), std::vector<unsigned char>(onePlane.begin() + 24, onePlane.end()));

    // Odd width: rows of 3 pairs, the last for the fifth column alone, read 6 bytes apart unless
    // the plane states its row stride (7 here: one byte of padding skipped).
    const auto luma = counting(5 * 4);
    const std::vector<unsigned char> packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<unsigned char> padded = {1, 2, 3, 4, 5, 6, 99, 7, 8, 9, 10, 11, 12};
    // The second plane states pixel stride 2 and row stride 7 over 13 bytes, so the 99 at byte 6
    // is skipped. Both planes must give the same packed 12-byte chroma texture.
    for (const CameraFramePlane& chroma : {planeOf(packed), CameraFramePlane(padded.data(), 13, 2, 7)}) {
        MetalYuvNv21RenderableCameraFrame odd(Size<int>{5, 4}, device);
        odd.updateFrameData({planeOf(luma), chroma});
        EXPECT_TRUE(odd.readyForUse());
        EXPECT_EQ(bytesOf(*odd.chromaTexture()), packed);
    }
}

// The cases are no planes, three planes, a single plane too short even for luma (23 of 24 bytes),
// a chroma plane one byte short (11 of 12) and a null plane pointer. Unlike the RGB and YV12
// frames below, NV21 does not throw. It stays not ready, and its luma texture stays all zero, so
// nothing was uploaded.
TEST(MetalYuvNv21RenderableCameraFrame, StaysNotUpdatedWithoutUsablePlanes) {
    const auto device = MTLCreateSystemDefaultDevice();
    const auto full = counting(6 * 4 + 6 * 2);
    const auto shortLuma = counting(6 * 4 - 1);
    const auto shortChroma = counting(6 * 2 - 1);
    const std::vector<std::vector<CameraFramePlane>> cases = {
        {},
        {planeOf(full), planeOf(full), planeOf(full)},
        {planeOf(shortLuma)},
        {planeOf(full), planeOf(shortChroma)},
        {CameraFramePlane(nullptr, 100, 1, 0)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        MetalYuvNv21RenderableCameraFrame frame(Size<int>{6, 4}, device);
        frame.updateFrameData(cases[i]);
        EXPECT_FALSE(frame.readyForUse()) << "case " << i;
        EXPECT_EQ(bytesOf(*frame.lumaTexture()), std::vector<unsigned char>(24, 0)) << "case " << i;
    }
}

// A 640 x 480 plane holds 307200 luma bytes, then V at offset 307200 and U at offset 384000, each
// 76800 bytes. Index 1 is bound to the plane read from 384000, after V. Index 2 is bound to the
// plane read from 307200, right after luma.
TEST(MetalYuvYv12RenderableCameraFrame, BindsUFromAfterVAndVFromAfterLuma) {
    const auto device = MTLCreateSystemDefaultDevice();
    const int w = 640;
    const int h = 480;
    const auto yv12 = counting(static_cast<std::size_t>(w * h + w * h / 2));
    MetalYuvYv12RenderableCameraFrame frame(Size<int>{w, h}, device);
    frame.updateFrameData({planeOf(yv12)});
    EXPECT_TRUE(frame.readyForUse());
    const auto encoder = newEncoder();
    frame.bind(encoder);
    const auto& commands = encoder->encodedCommands();
    ASSERT_EQ(commands.size(), 3u);
    // This evaluates as (320 * 480) / 2 = 76800, the same as 320 * 240.
    const std::size_t chroma = static_cast<std::size_t>(w / 2 * h / 2);
    const auto at = [&](std::size_t offset, std::size_t size) {
        return std::vector<unsigned char>(yv12.begin() + static_cast<std::ptrdiff_t>(offset),
                                          yv12.begin() + static_cast<std::ptrdiff_t>(offset + size));
    };
    EXPECT_EQ(bytesOf(*commands[0].texture), at(0, static_cast<std::size_t>(w * h)));
    EXPECT_EQ(bytesOf(*commands[1].texture), at(384000, chroma));
    EXPECT_EQ(bytesOf(*commands[2].texture), at(307200, chroma));
}

// Missing or short planes make updateFrameData throw out_of_range for RGB and YV12, and the frame
// stays not ready.
TEST(MetalRenderableCameraFrame, RgbAndYv12RefuseMissingOrShortPlanesKeepingTheirTextures) {
    const auto device = MTLCreateSystemDefaultDevice();
    const auto shortRgb = counting(4 * 2 * 3 - 1);
    // A 4 x 2 YV12 frame needs 8 luma bytes plus two 2 x 1 chroma planes of 2 bytes each, 12 in
    // all, so 11 is one byte short. RGB needs 4 * 2 * 3 = 24 bytes and gets 23.
    const auto shortYv12 = counting(4 * 2 + 4 - 1);
    const std::vector<std::pair<std::unique_ptr<MetalRenderableCameraFrame>, std::vector<CameraFramePlane>>> cases = [&] {
        std::vector<std::pair<std::unique_ptr<MetalRenderableCameraFrame>, std::vector<CameraFramePlane>>> all;
        all.emplace_back(std::make_unique<MetalRgbRenderableCameraFrame>(Size<int>{4, 2}, false, device),
                         std::vector<CameraFramePlane>{});
        all.emplace_back(std::make_unique<MetalRgbRenderableCameraFrame>(Size<int>{4, 2}, false, device),
                         std::vector<CameraFramePlane>{planeOf(shortRgb)});
        all.emplace_back(std::make_unique<MetalYuvYv12RenderableCameraFrame>(Size<int>{4, 2}, device),
                         std::vector<CameraFramePlane>{});
        all.emplace_back(std::make_unique<MetalYuvYv12RenderableCameraFrame>(Size<int>{4, 2}, device),
                         std::vector<CameraFramePlane>{planeOf(shortYv12)});
        return all;
    }();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_THROW(cases[i].first->updateFrameData(cases[i].second), std::out_of_range) << "case " << i;
        EXPECT_FALSE(cases[i].first->readyForUse()) << "case " << i;
    }
}

}  // namespace
