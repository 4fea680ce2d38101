// Where the samples of two-plane YUV frames lie for every reader: the Metal frame, the OpenGL ES
// frame (on Mesa) and the shared plane layout that tracking and the JPEG conversion read give the
// same luma and chroma at every pixel of an odd-sized frame, packed or padded, and a single plane
// holds its chroma right after its luma rows.
#include "common/camera/CameraFramePlaneLayout.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrame.h"
#include "tests/platform/ios/support/GlesContextFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace plane_checks_test {

using common_code::CameraFramePlaneLayout;
using ovrix::compat::gles;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::Size;
using Bytes = std::vector<unsigned char>;

constexpr OpenGLESYuvNv21CameraFrameFormat kNv21Es3{GL_R8, GL_RED, GL_RG8, GL_RG};
const Size<int> kFrame{7, 5};

// Texels of a texture as (first, second) channel pairs, rows from the first row uploaded.
using Texels = std::vector<std::array<int, 2>>;

// One frame's two planes laid out as stated: every sample a value of its own, padding 0xEE.
struct StatedPlanes {
    const char* name;
    int lumaPixelStride;
    int lumaRowStride;
    int chromaPixelStride;
    int chromaRowStride;
    // The bytes each row takes when the stride is not stated (or too small): 7 and 8.
    int lumaRowBytes;
    int chromaRowBytes;
    int lumaStep;
    int chromaStep;
};

struct Planes {
    Bytes luma;
    Bytes chroma;
    std::vector<CameraFramePlane> planes;
};

Planes planesOf(const StatedPlanes& s) {
    Planes p;
    p.luma.assign(static_cast<std::size_t>(s.lumaRowBytes * kFrame.height), 0xEE);
    for (int y = 0; y < kFrame.height; ++y) {
        for (int x = 0; x < kFrame.width; ++x) {
            p.luma[static_cast<std::size_t>(y * s.lumaRowBytes + x * s.lumaStep)] = static_cast<unsigned char>(16 + y * 8 + x);
        }
    }
    // Chroma pairs of 4 x 3 blocks, the last column and row covering one pixel of the odd size.
    p.chroma.assign(static_cast<std::size_t>(s.chromaRowBytes * 3), 0xEE);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const auto at = static_cast<std::size_t>(y * s.chromaRowBytes + x * s.chromaStep);
            p.chroma[at] = static_cast<unsigned char>(100 + y * 10 + x);
            p.chroma[at + 1] = static_cast<unsigned char>(200 + y * 10 + x);
        }
    }
    p.planes = {CameraFramePlane(p.luma.data(), static_cast<unsigned>(p.luma.size()), s.lumaPixelStride, s.lumaRowStride),
                CameraFramePlane(p.chroma.data(), static_cast<unsigned>(p.chroma.size()), s.chromaPixelStride,
                                 s.chromaRowStride)};
    return p;
}

const StatedPlanes kLayouts[] = {
    {"packed, strides not stated", -1, -1, -1, -1, 7, 8, 1, 2},
    {"packed, strides stated", 1, 7, 2, 8, 7, 8, 1, 2},
    {"a chroma row stride too small for a row is not taken", 1, 7, 2, 7, 7, 8, 1, 2},
    {"padded rows", 1, 9, 2, 12, 9, 12, 1, 2},
    {"samples spread out", 2, 16, 4, 20, 16, 20, 2, 4},
};

// What tracking reads: the shared layout over the two planes as they are.
struct LayoutReader {
    explicit LayoutReader(const std::vector<CameraFramePlane>& planes)
        : luma(planes[0], CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 0, 7, 5)),
          chroma(planes[1], CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 1, 7, 5)) {}
    int lumaAt(int x, int y) const {
        return luma.row(static_cast<std::uint64_t>(y))[static_cast<std::uint64_t>(x) * luma.sampleStride()];
    }
    std::array<int, 2> chromaAt(int x, int y) const {
        const std::uint8_t* pair =
            chroma.row(static_cast<std::uint64_t>(y / 2)) + static_cast<std::uint64_t>(x / 2) * chroma.sampleStride();
        return {pair[0], pair[1]};
    }
    CameraFramePlaneLayout luma;
    CameraFramePlaneLayout chroma;
};

Texels metalTexels(const MTLTexture& texture) {
    const unsigned long channels = MTLPixelFormatBytesPerPixel(texture.pixelFormat());
    Bytes bytes(texture.width() * texture.height() * channels);
    texture.getBytes(bytes.data(), texture.width() * channels, MTLRegionMake2D(0, 0, texture.width(), texture.height()),
                     0);
    Texels texels;
    for (std::size_t i = 0; i < bytes.size(); i += channels) {
        texels.push_back({bytes[i], channels > 1 ? bytes[i + 1] : 0});
    }
    return texels;
}

// glGetTexLevelParameteriv is OpenGL ES 3.1: the frames never call it, so the loader leaves it out.
Size<int> boundTextureSize() {
    using GetTexLevelParameteriv = void (*)(GLenum, GLint, GLenum, GLint*);
    static const auto level = reinterpret_cast<GetTexLevelParameteriv>(gles().GetProcAddress("glGetTexLevelParameteriv"));
    Size<int> size;
    if (level != nullptr) {
        level(GL_TEXTURE_2D, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &size.width);
        level(GL_TEXTURE_2D, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &size.height);
    }
    return size;
}

// The texture on `unit` after the frame bound its textures: its size and texels, read through a
// framebuffer.
Texels glesTexels(unsigned unit, Size<int>& size) {
    GLint name = 0;
    gles().glActiveTexture(GL_TEXTURE0 + unit);
    gles().glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    size = boundTextureSize();
    GLuint framebuffer = 0;
    gles().glGenFramebuffers(1, &framebuffer);
    gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, static_cast<GLuint>(name), 0);
    Bytes rgba(static_cast<std::size_t>(size.width * size.height * 4));
    gles().glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gles().glDeleteFramebuffers(1, &framebuffer);
    Texels texels;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        texels.push_back({rgba[i], rgba[i + 1]});
    }
    return texels;
}

// Every pixel's luma and chroma as one frame's textures hold them (texel (x, y) of luma and
// (x / 2, y / 2) of chroma) against the layout's.
void expectSameSamples(const char* frame, const LayoutReader& layout, const Texels& luma, Size<int> lumaSize,
                       const Texels& chroma, Size<int> chromaSize) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(lumaSize, kFrame);
    ASSERT_EQ(chromaSize, (Size<int>{4, 3})) << "a chroma pair for every pixel, the odd last column and row included";
    for (int y = 0; y < kFrame.height; ++y) {
        for (int x = 0; x < kFrame.width; ++x) {
            EXPECT_EQ(luma[static_cast<std::size_t>(y * 7 + x)][0], layout.lumaAt(x, y)) << "luma at " << x << ", " << y;
            EXPECT_EQ(chroma[static_cast<std::size_t>(y / 2 * 4 + x / 2)], layout.chromaAt(x, y))
                << "chroma at " << x << ", " << y;
        }
    }
}

using TwoPlaneFrameSamples = ovrix::test::GlesContextFixture;

TEST_F(TwoPlaneFrameSamples, MetalOpenGLESAndThePlaneLayoutReadTheSameSamplesAtEveryPixel) {
    const auto device = MTLCreateSystemDefaultDevice();
    for (const StatedPlanes& stated : kLayouts) {
        SCOPED_TRACE(stated.name);
        const Planes planes = planesOf(stated);
        const LayoutReader layout(planes.planes);
        ASSERT_TRUE(layout.luma.holdsAllSamples());
        ASSERT_TRUE(layout.chroma.holdsAllSamples());

        ovrix::apple::MetalYuvNv21RenderableCameraFrame metal(kFrame, device);
        metal.updateFrameData(planes.planes);
        EXPECT_TRUE(metal.readyForUse());
        expectSameSamples("Metal", layout, metalTexels(*metal.lumaTexture()),
                          {static_cast<int>(metal.lumaTexture()->width()), static_cast<int>(metal.lumaTexture()->height())},
                          metalTexels(*metal.chromaTexture()),
                          {static_cast<int>(metal.chromaTexture()->width()),
                           static_cast<int>(metal.chromaTexture()->height())});

        OpenGLESYuvNv21RenderableCameraFrame gles(kFrame, kNv21Es3);
        gles.updateFrameData(planes.planes);
        EXPECT_TRUE(gles.readyForUse());
        gles.bind(0);
        Size<int> lumaSize;
        Size<int> chromaSize;
        const Texels luma = glesTexels(0, lumaSize);
        const Texels chroma = glesTexels(1, chromaSize);
        expectSameSamples("OpenGL ES", layout, luma, lumaSize, chroma, chromaSize);
    }
}

// One plane: the chroma rows start after the luma rows at the plane's row stride (9 here, both
// for luma and chroma; unstated, 7 for luma and 8 for chroma).
TEST_F(TwoPlaneFrameSamples, OnePlaneHoldsItsChromaRightAfterItsLumaRows) {
    for (const int rowStride : {-1, 9}) {
        SCOPED_TRACE(rowStride);
        const int lumaRow = rowStride > 0 ? rowStride : 7;
        const int chromaRow = rowStride > 0 ? rowStride : 8;
        Bytes whole(static_cast<std::size_t>(lumaRow * 5 + chromaRow * 3), 0xEE);
        for (int i = 0; i < 3; ++i) {
            for (int x = 0; x < 8; ++x) {
                whole[static_cast<std::size_t>(lumaRow * 5 + chromaRow * i + x)] = static_cast<unsigned char>(i * 8 + x);
            }
        }
        const std::vector<CameraFramePlane> planes = {
            CameraFramePlane(whole.data(), static_cast<unsigned>(whole.size()), 1, rowStride)};
        const auto layouts = CameraFramePlaneChecks::twoPlaneLayoutsOf(kFrame, planes);
        ASSERT_TRUE(layouts.has_value());
        for (std::uint64_t y = 0; y < 3; ++y) {
            EXPECT_EQ(layouts->chroma.row(y), whole.data() + lumaRow * 5 + chromaRow * static_cast<int>(y));
        }
        // The last chroma row needs its pairs, not its padding.
        const auto needed = static_cast<unsigned>(lumaRow * 5 + chromaRow * 2 + 8);
        EXPECT_TRUE(CameraFramePlaneChecks::twoPlaneLayoutsOf(kFrame, {CameraFramePlane(whole.data(), needed, 1, rowStride)})
                        .has_value());
        const std::vector<CameraFramePlane> shortByOne = {CameraFramePlane(whole.data(), needed - 1, 1, rowStride)};
        EXPECT_FALSE(CameraFramePlaneChecks::twoPlaneLayoutsOf(kFrame, shortByOne).has_value());

        ovrix::apple::MetalYuvNv21RenderableCameraFrame metal(kFrame, MTLCreateSystemDefaultDevice());
        metal.updateFrameData(planes);
        ASSERT_TRUE(metal.readyForUse());
        const Texels chroma = metalTexels(*metal.chromaTexture());
        ASSERT_EQ(chroma.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(chroma[static_cast<std::size_t>(i)], (std::array<int, 2>{i / 4 * 8 + i % 4 * 2, i / 4 * 8 + i % 4 * 2 + 1}))
                << "pair " << i;
        }
    }
}

}  // namespace plane_checks_test
}  // namespace ovrix::universal_sdk
