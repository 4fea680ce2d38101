// The OpenGL ES camera frames on Mesa: their textures (sizes, formats, units, names, lifetime),
// the colours their own programs draw from their planes, and planes that are missing or short.
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLESRgbRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuv888RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrameProxy.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12RenderableCameraFrame.h"
#include "tests/platform/ios/support/FrameReadBack.h"
#include "tests/platform/ios/support/GlesContextFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::compat::gles;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::Size;
using ovrix::test::colourNear;
using ovrix::test::drawThroughOwnSources;
using ovrix::test::FrameReadBack;
using ovrix::test::Rgba;
using Bytes = std::vector<unsigned char>;

// Checks each camera frame class against a live OpenGL ES context from the fixture. Each test
// builds frames with a size and a format record, feeds them planes through updateFrameData, binds
// them or draws them through their own shader sources, then checks the bound textures, the
// read-back pixels and the ready flag. Local helpers build the inputs: the format records here,
// Nv21Planes and planeOver for plane lists, and bt709 for expected colours. boundOnUnit reads back
// what sits on a texture unit, through a level-parameter query fetched at run time. Two refusal
// styles are checked: NV21 frames drop bad planes without throwing and clear their ready flag,
// while RGB, YV12 and Yuv888 frames throw std::out_of_range and keep their last image.
constexpr OpenGLESYuvNv21CameraFrameFormat kNv21Es3{GL_R8, GL_RED, GL_RG8, GL_RG};
// Unsized internal formats equal to the pixel formats; the draw test expects exactly the same
// colour from this record as from kNv21Es3.
constexpr OpenGLESYuvNv21CameraFrameFormat kNv21Es2{GL_RED, GL_RED, GL_RG, GL_RG};  // the _EXT values
// Three single-channel planes, each given as internal format then pixel format; the Yuv888 record
// below has the same shape.
constexpr OpenGLESYuvYv12CameraFrameFormat kYv12Es3{GL_R8, GL_RED, GL_R8, GL_RED, GL_R8, GL_RED};
constexpr OpenGLESYuv888CameraFrameFormat kYuv888Es3{GL_R8, GL_RED, GL_R8, GL_RED, GL_R8, GL_RED};

// glGetTexLevelParameteriv is OpenGL ES 3.1: the frames never call it, so the loader leaves it out.
using GetTexLevelParameteriv = void (*)(GLenum, GLint, GLenum, GLint*);
// Parameter names for the level query; they are only passed through the pointer fetched in
// boundOnUnit.
constexpr GLenum kTextureWidth = 0x1000;
constexpr GLenum kTextureHeight = 0x1001;
constexpr GLenum kTextureInternalFormat = 0x1003;

// What a texture unit holds. Fields stay 0 when the unit is empty or the level query is
// unavailable, so a texture without storage reads back 0 x 0. FrameCase reuses it as the
// expectation, leaving name 0 and unchecked.
struct BoundTexture {
    GLint name = 0;
    GLint width = 0;
    GLint height = 0;
    GLint internalFormat = 0;
};

BoundTexture boundOnUnit(unsigned unit) {
    // The function-local static resolves the pointer once for the whole run; if it is null, only
    // the name check means anything.
    static const auto level = reinterpret_cast<GetTexLevelParameteriv>(gles().GetProcAddress("glGetTexLevelParameteriv"));
    BoundTexture bound;
    // Leaves this unit active after returning, so any caller that needs a particular active unit
    // afterwards must select it again.
    gles().glActiveTexture(GL_TEXTURE0 + unit);
    gles().glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound.name);
    // Level 0 is only queried for a bound name, since name 0 has no storage to describe.
    if (bound.name != 0 && level != nullptr) {
        level(GL_TEXTURE_2D, 0, kTextureWidth, &bound.width);
        level(GL_TEXTURE_2D, 0, kTextureHeight, &bound.height);
        level(GL_TEXTURE_2D, 0, kTextureInternalFormat, &bound.internalFormat);
    }
    return bound;
}

// BT.709 on the sampled values (luma as it is, chroma centred), as 8-bit RGB.
Rgba bt709(int y, int cb, int cr) {
    // Example: Y 128, Cb 64, Cr 192 gives luma 0.502, u -0.249 and v 0.253. Then R = 0.502 + 1.575
    // x 0.253 = 0.900 -> 230, G = 0.430 -> 110 and B = 0.040 -> 10, the colour the NV21 tests
    // expect.
    const double luma = y / 255.0;
    const double u = cb / 255.0 - 0.5;
    const double v = cr / 255.0 - 0.5;
    // Clamping to [0, 1] before scaling makes out-of-range sums saturate at 0 or 255 instead of
    // leaving the byte range; lround rounds halves away from zero.
    const auto channel = [](double value) {
        return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, value)) * 255.0));
    };
    return {channel(luma + 1.57481 * v), channel(luma - 0.18732 * u - 0.46813 * v), channel(luma + 1.8556 * u), 255};
}

Bytes filled(std::size_t count, unsigned char value) {
    return Bytes(count, value);
}

// Hands the vector's data pointer and size to the plane; in every test the Bytes outlive the
// update that reads them. Strides default to -1, which the two-plane, RGB and YV12 frames accept
// and the Yuv888 frame refuses.
CameraFramePlane planeOver(const Bytes& bytes, int pixelStride = -1, int rowStride = -1) {
    return CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), pixelStride, rowStride);
}

// NV21 planes of one colour: luma, then a Cb/Cr pair for each 2 x 2 block (rounded up).
struct Nv21Planes {
    Bytes luma;
    Bytes chroma;
    Nv21Planes(Size<int> size, int y, int cb, int cr)
        : luma(filled(static_cast<std::size_t>(size.width * size.height), static_cast<unsigned char>(y))) {
        // Odd sides round up: 4 x 2 gives 2 x 1 = 2 pairs (4 bytes), and 641 x 481 gives 321 x 241
        // pairs.
        for (int i = 0; i < ((size.width + 1) / 2) * ((size.height + 1) / 2); ++i) {
            chroma.push_back(static_cast<unsigned char>(cb));
            chroma.push_back(static_cast<unsigned char>(cr));
        }
    }
    // Luma first, then chroma, each plane spanning its whole vector.
    std::vector<CameraFramePlane> planes() const { return {planeOver(luma), planeOver(chroma)}; }
};

using OpenGLESRenderableCameraFrameTest = ovrix::test::GlesContextFixture;

// A texture without storage has no format of its own to check.
constexpr GLint kAnyFormat = -1;

// One kind of frame: how to make it, and the textures bind(program) puts on units 0, 1, ...
struct FrameCase {
    const char* name;
    // Receives the two foreign texture names; only the proxy case reads them, and the others
    // ignore the argument.
    std::function<std::unique_ptr<OpenGLESRenderableCameraFrame>(const std::vector<GLuint>& foreign)> make;
    std::vector<BoundTexture> units;  // width, height and internal format (or kAnyFormat) of each
    // The readyForUse value expected right after setUpdated(true) and bind(0).
    bool readyAfterBind;
    // False when the textures belong to someone else. Their names must then be the foreign ones
    // and must survive the frame.
    bool ownsTextures;
};

// Each case builds a frame, marks it updated, binds it and inspects units 0 to n-1. After the
// frame is destroyed, the collected names show whether it deleted its textures.
TEST_F(OpenGLESRenderableCameraFrameTest, EachFrameBindsTexturesOfItsSizesAndFormatsToItsUnits) {
    // NV21 chroma is half the luma size rounded up (641 x 481 gives 321 x 241), while YV12 chroma
    // here is rounded down (641 gives 320). Yuv888 textures report 0 x 0 before any update. The
    // proxy's sizes are those of the foreign textures, not its own 640 x 480.
    const std::vector<FrameCase> cases = {
        {"RGB", [](auto&) { return std::make_unique<OpenGLESRgbRenderableCameraFrame>(Size<int>{640, 480}, false); },
         {{0, 640, 480, GL_RGB}}, false, true},
        {"RGBA", [](auto&) { return std::make_unique<OpenGLESRgbRenderableCameraFrame>(Size<int>{3, 2}, true); },
         {{0, 3, 2, GL_RGBA}}, false, true},
        {"NV21 640 x 480",
         [](auto&) { return std::make_unique<OpenGLESYuvNv21RenderableCameraFrame>(Size<int>{640, 480}, kNv21Es3); },
         {{0, 640, 480, GL_R8}, {0, 320, 240, GL_RG8}}, false, true},
        {"NV21 641 x 481",
         [](auto&) { return std::make_unique<OpenGLESYuvNv21RenderableCameraFrame>(Size<int>{641, 481}, kNv21Es3); },
         {{0, 641, 481, GL_R8}, {0, 321, 241, GL_RG8}}, false, true},
        {"YV12 641 x 480",
         [](auto&) { return std::make_unique<OpenGLESYuvYv12RenderableCameraFrame>(Size<int>{641, 480}, kYv12Es3); },
         {{0, 641, 480, GL_R8}, {0, 320, 240, GL_R8}, {0, 320, 240, GL_R8}}, true, true},
        {"Yuv888 (storage comes with the first update)",
         [](auto&) { return std::make_unique<OpenGLESYuv888RenderableCameraFrame>(Size<int>{4, 2}, kYuv888Es3); },
         {{0, 0, 0, kAnyFormat}, {0, 0, 0, kAnyFormat}, {0, 0, 0, kAnyFormat}}, true, true},
        {"NV21 proxy",
         [](const std::vector<GLuint>& foreign) {
             // foreign[0] serves as luma and foreign[1] as chroma.
             return std::make_unique<OpenGLESYuvNv21RenderableCameraFrameProxy>(Size<int>{640, 480}, foreign[0],
                                                                                foreign[1]);
         },
         {{0, 8, 8, GL_R8}, {0, 4, 4, GL_RG8}}, true, false},
    };
    // Textures of another owner for the proxy: the storage's luma and chroma.
    std::vector<GLuint> foreign(2);
    // Storage is allocated with null data so that the level query has sizes and formats to report;
    // the contents are never read.
    gles().glGenTextures(2, foreign.data());
    gles().glBindTexture(GL_TEXTURE_2D, foreign[0]);
    gles().glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 8, 8, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    gles().glBindTexture(GL_TEXTURE_2D, foreign[1]);
    gles().glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, 4, 4, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);

    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GLint> names;
        {
            const std::unique_ptr<OpenGLESRenderableCameraFrame> frame = c.make(foreign);
            // Marked updated before bind so that readAfterBind captures what bind does to an
            // updated frame: RGB and NV21 frames report false afterwards, the others true.
            frame->setUpdated(true);
            frame->bind(0);
            EXPECT_EQ(frame->readyForUse(), c.readyAfterBind);
            std::set<GLint> distinct;
            for (unsigned unit = 0; unit < c.units.size(); ++unit) {
                // Each call switches the active unit, so the last unit inspected stays active
                // after the loop.
                const BoundTexture bound = boundOnUnit(unit);
                EXPECT_NE(bound.name, 0) << "unit " << unit;
                EXPECT_EQ(bound.width, c.units[unit].width) << "unit " << unit;
                EXPECT_EQ(bound.height, c.units[unit].height) << "unit " << unit;
                if (c.units[unit].internalFormat != kAnyFormat) {
                    EXPECT_EQ(bound.internalFormat, c.units[unit].internalFormat) << "unit " << unit;
                }
                distinct.insert(bound.name);
                names.push_back(bound.name);
            }
            EXPECT_EQ(distinct.size(), c.units.size()) << "a texture of its own on each unit";
            if (!c.ownsTextures) {
                EXPECT_EQ(names, (std::vector<GLint>{static_cast<GLint>(foreign[0]), static_cast<GLint>(foreign[1])}));
            }
        }
        // glIsTexture is GL_TRUE only for names that still exist. Owned names must be gone;
        // foreign names must remain.
        for (const GLint name : names) {
            EXPECT_EQ(gles().glIsTexture(static_cast<GLuint>(name)) == GL_TRUE, !c.ownsTextures)
                << "texture " << name << (c.ownsTextures ? " outlived its frame" : " of the owner was deleted");
        }
    }
    // The test created these textures, so it deletes them; the proxy did not delete them.
    gles().glDeleteTextures(2, foreign.data());
}

TEST_F(OpenGLESRenderableCameraFrameTest, EachFrameClassHandsOutOneSourceObjectAndTheProxyItsOwn) {
    // Different sizes and format records still yield the same source object pointer.
    const OpenGLESYuvNv21RenderableCameraFrame first({4, 2}, kNv21Es3);
    const OpenGLESYuvNv21RenderableCameraFrame second({8, 4}, kNv21Es2);
    // Built from two texture names alone, this proxy reports a frame size of 0 x 0.
    const OpenGLESYuvNv21RenderableCameraFrameProxy proxy(1, 2);
    const OpenGLESYuvNv21RenderableCameraFrameProxy otherProxy(Size<int>{4, 2});
    EXPECT_EQ(first.getFrameShaderSourceObject(), second.getFrameShaderSourceObject());
    EXPECT_EQ(proxy.getFrameShaderSourceObject(), otherProxy.getFrameShaderSourceObject());
    EXPECT_EQ(proxy.getFrameSize(), (Size<int>{0, 0}));
    const OpenGLESFrameShaderSourceObject& own = *first.getFrameShaderSourceObject();
    const OpenGLESFrameShaderSourceObject& proxys = *proxy.getFrameShaderSourceObject();
    // The proxy's source object is a distinct object, yet its vertex source, fragment source and
    // uniform names compare equal to the NV21 frame's.
    EXPECT_NE(&own, &proxys);
    EXPECT_EQ(proxys.getVertexShaderSource(), own.getVertexShaderSource());
    EXPECT_EQ(proxys.getFragmentShaderSource(), own.getFragmentShaderSource());
    EXPECT_EQ(proxys.getTextureUniformNames(), own.getTextureUniformNames());
    EXPECT_EQ(own.getTextureUniformNames(), (std::vector<std::string>{"texture_y", "texture_uv"}));

    const OpenGLESRgbRenderableCameraFrame rgb({2, 2}, true);
    const OpenGLESYuvYv12RenderableCameraFrame yv12({2, 2}, kYv12Es3);
    const OpenGLESYuv888RenderableCameraFrame yuv888({2, 2}, kYuv888Es3);
    EXPECT_EQ(rgb.getFrameShaderSourceObject()->getTextureUniformNames(), std::vector<std::string>{"texture_rgb"});
    for (const OpenGLESRenderableCameraFrame* frame : std::vector<const OpenGLESRenderableCameraFrame*>{&yv12, &yuv888}) {
        EXPECT_EQ(frame->getFrameShaderSourceObject()->getTextureUniformNames(),
                  (std::vector<std::string>{"texture_y", "texture_u", "texture_v"}));
    }
    // All five classes use the same two attribute names.
    for (const OpenGLESRenderableCameraFrame* frame :
         std::vector<const OpenGLESRenderableCameraFrame*>{&rgb, &first, &proxy, &yv12, &yuv888}) {
        EXPECT_EQ(frame->getFrameShaderSourceObject()->getVertexPositionAttributeName(), "Position");
        EXPECT_EQ(frame->getFrameShaderSourceObject()->getTextureCoordinateAttributeName(), "TexCoordIn");
    }
}

TEST_F(OpenGLESRenderableCameraFrameTest, TwoPlaneFramesDrawTheirPlanesColourWithBt709) {
    struct Case {
        int y, cb, cr;
        Rgba expected;
        OpenGLESYuvNv21CameraFrameFormat format;
    };
    // Expected colours are bt709 of each triple rounded to 8 bits. Swapping Cb and Cr moves the
    // weight from red to blue ({28, 146, 248}). The third case repeats the first with the unsized
    // record and must look the same.
    for (const Case& c : {Case{128, 64, 192, {230, 110, 10, 255}, kNv21Es3},
                          Case{128, 192, 64, {28, 146, 248, 255}, kNv21Es3},
                          Case{128, 64, 192, {230, 110, 10, 255}, kNv21Es2}}) {
        SCOPED_TRACE("Y " + std::to_string(c.y) + " Cb " + std::to_string(c.cb) + " Cr " + std::to_string(c.cr));
        const Size<int> size{4, 2};
        OpenGLESYuvNv21RenderableCameraFrame frame(size, c.format);
        const Nv21Planes planes(size, c.y, c.cb, c.cr);
        frame.updateFrameData(planes.planes());
        // The update alone makes the frame ready; the draw below clears that state again.
        EXPECT_TRUE(frame.readyForUse());
        const FrameReadBack drawn = drawThroughOwnSources(frame, size.width, size.height);
        // ASSERT ends the test at the first failed draw instead of checking its pixels.
        ASSERT_EQ(drawn.error, "");
        for (const Rgba& pixel : drawn.pixels) {
            EXPECT_TRUE(colourNear(pixel, c.expected));
        }
        EXPECT_FALSE(frame.readyForUse()) << "drawn until the next update";
    }
}

TEST_F(OpenGLESRenderableCameraFrameTest, AOnePlaneTwoPlaneFrameReadsItsChromaFromTheEndOfLuma) {
    const Size<int> size{4, 2};
    const Nv21Planes separate(size, 128, 64, 192);
    // One plane holding 8 luma bytes followed by 4 chroma bytes, 12 in all. Pixel (3, 1) is the
    // last pixel and samples the last chroma pair, which only comes out right if chroma starts at
    // byte 8.
    Bytes whole = separate.luma;
    whole.insert(whole.end(), separate.chroma.begin(), separate.chroma.end());
    OpenGLESYuvNv21RenderableCameraFrame frame(size, kNv21Es3);
    frame.updateFrameData({planeOver(whole)});
    const FrameReadBack drawn = drawThroughOwnSources(frame, size.width, size.height);
    ASSERT_EQ(drawn.error, "");
    EXPECT_TRUE(colourNear(drawn.at(3, 1), {230, 110, 10, 255}));
}

TEST_F(OpenGLESRenderableCameraFrameTest, AYv12FrameReadsVAfterLumaAndUAQuarterFurther) {
    const Size<int> size{640, 480};
    // 640 x 480 x 3 / 2 = 460800 bytes: 307200 luma bytes, then 76800 (a quarter, 320 x 240) for
    // V, then 76800 for U.
    Bytes plane = filled(640 * 480 * 3 / 2, 0);
    std::fill(plane.begin(), plane.begin() + 307200, 128);
    std::fill(plane.begin() + 307200, plane.begin() + 384000, 192);  // V (Cr)
    // V 192 and U 64 give the same colour as Cr 192 and Cb 64 in the NV21 tests; swapped planes
    // would show the blue colour instead.
    std::fill(plane.begin() + 384000, plane.end(), 64);              // U (Cb)
    OpenGLESYuvYv12RenderableCameraFrame frame(size, kYv12Es3);
    frame.updateFrameData({planeOver(plane)});
    const FrameReadBack drawn = drawThroughOwnSources(frame, size.width, size.height);
    ASSERT_EQ(drawn.error, "");
    // The corners and the centre touch the first and last rows and columns of both chroma planes.
    for (const auto& at : {std::pair<int, int>{0, 0}, {639, 0}, {320, 240}, {0, 479}, {639, 479}}) {
        EXPECT_TRUE(colourNear(drawn.at(at.first, at.second), {230, 110, 10, 255})) << at.first << ", " << at.second;
    }
}

// Rows whose bytes are no multiple of 4 are uploaded packed, whatever unpack alignment the app set,
// and the app's alignment is left as it was.
TEST_F(OpenGLESRenderableCameraFrameTest, RowsOfAnyWidthArriveInPlace) {
    // With alignment 8, GL would skip to an 8-byte boundary after each 6-byte RGB row or 3-byte
    // luma row and shift the second row, if the frame let that alignment apply.
    gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 8);

    // 2 x 2 RGB with rows of 6 bytes: pixel i is bytes 3i to 3i + 2, so pixel 2 is {70, 80, 90}.
    const Bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    OpenGLESRgbRenderableCameraFrame rgbFrame({2, 2}, false);
    rgbFrame.updateFrameData({planeOver(rgb)});
    const FrameReadBack rgbDrawn = drawThroughOwnSources(rgbFrame, 2, 2);
    ASSERT_EQ(rgbDrawn.error, "");
    for (int i = 0; i < 4; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * 3;
        EXPECT_TRUE(colourNear(rgbDrawn.pixels[static_cast<std::size_t>(i)], {rgb[at], rgb[at + 1], rgb[at + 2], 255}, 1))
            << "pixel " << i;
    }

    // 3 x 2 luma with rows of 3 bytes. Both chroma pairs at 128 keep u and v near 0, so each pixel
    // mostly shows its own luma.
    const Bytes luma = {30, 90, 150, 60, 120, 180};
    const Bytes chroma = {128, 128, 128, 128};
    OpenGLESYuvNv21RenderableCameraFrame nv21({3, 2}, kNv21Es3);
    nv21.updateFrameData({planeOver(luma), planeOver(chroma)});
    const FrameReadBack nv21Drawn = drawThroughOwnSources(nv21, 3, 2);
    ASSERT_EQ(nv21Drawn.error, "");
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(colourNear(nv21Drawn.pixels[static_cast<std::size_t>(i)], bt709(luma[static_cast<std::size_t>(i)], 128, 128)))
            << "pixel " << i;
    }

    GLint alignment = 0;
    gles().glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    // Puts the alignment back to GL's initial value of 4.
    gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// A 4 x 2 frame whose luma rows are padded to 8 bytes and whose U and V samples interleave in one
// buffer (pixel stride 2; the V plane starts a byte in and ends a byte short).
TEST_F(OpenGLESRenderableCameraFrameTest, AYuv888FrameFindsSamplesThroughItsStrides) {
    const Size<int> size{4, 2};
    // Row stride 8: bytes 0-3 and 8-11 are pixels, while 4-7 and 12-15 are padding that must not
    // show in the image.
    const Bytes luma = {40, 80, 120, 160, 1, 2, 3, 4, 200, 240, 60, 100, 5, 6, 7, 8};
    OpenGLESYuv888RenderableCameraFrame frame(size, kYuv888Es3);
    // Twice, with other chroma the second time: the padded copy of V is refreshed, not kept stale.
    for (const Bytes& interleaved : {Bytes{64, 192, 192, 64}, Bytes{100, 150, 150, 100}}) {
        // U starts at byte 0 and V at byte 1, each 3 bytes long with pixel stride 2. U samples are
        // bytes 0 and 2 and V samples bytes 1 and 3; a row of 2 samples spans 3 bytes, inside the
        // row stride of 4.
        const std::vector<CameraFramePlane> planes = {
            CameraFramePlane(luma.data(), 16, 1, 8),
            CameraFramePlane(interleaved.data(), 3, 2, 4),
            CameraFramePlane(interleaved.data() + 1, 3, 2, 4),
        };
        frame.updateFrameData(planes);
        const FrameReadBack drawn = drawThroughOwnSources(frame, size.width, size.height);
        ASSERT_EQ(drawn.error, "");
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                // One chroma sample covers two columns and both rows: x 0-1 use bytes 0 and 1 (Cb,
                // Cr), and x 2-3 use bytes 2 and 3.
                const int sample = x / 2 * 2;
                EXPECT_TRUE(colourNear(drawn.at(x, y), bt709(luma[static_cast<std::size_t>(y * 8 + x)],
                                                             interleaved[static_cast<std::size_t>(sample)],
                                                             interleaved[static_cast<std::size_t>(sample + 1)])))
                    << x << ", " << y;
            }
        }
    }
    // Read from whatever the last draw left on units 0 and 1. The luma width is its row stride of
    // 8 rather than 4, and the chroma texture is as wide as the chroma row stride.
    EXPECT_EQ(boundOnUnit(0).width, 8) << "the luma texture holds the padded rows";
    EXPECT_EQ(boundOnUnit(1).width, 4);
}

TEST_F(OpenGLESRenderableCameraFrameTest, PlanesThatAreMissingOrShortAreRefusedAndLoseNothing) {
    const Size<int> size{4, 2};
    const Nv21Planes good(size, 128, 64, 192);
    const Rgba goodColour{230, 110, 10, 255};
    // Each buffer is one byte below what is needed: luma needs 8, chroma 4 (2 pairs) and the
    // single plane 12.
    const Bytes shortLuma = filled(7, 128);
    const Bytes shortChroma = filled(3, 64);
    const Bytes shortWhole = filled(11, 128);
    const std::vector<std::pair<const char*, std::vector<CameraFramePlane>>> ignored = {
        {"no plane", {}},
        {"three planes", {planeOver(good.luma), planeOver(good.chroma), planeOver(good.chroma)}},
        {"short luma", {planeOver(shortLuma), planeOver(good.chroma)}},
        {"short chroma", {planeOver(good.luma), planeOver(shortChroma)}},
        {"short single plane", {planeOver(shortWhole)}},
        {"luma without data", {CameraFramePlane(nullptr, 8, -1, -1), planeOver(good.chroma)}},
    };
    OpenGLESYuvNv21RenderableCameraFrame nv21(size, kNv21Es3);
    // A good update and a bind come first, so there is an image for the refusals to keep.
    nv21.updateFrameData(good.planes());
    nv21.bind(0);
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.first);
        // The two-plane frame returns without throwing on each of these inputs and leaves its
        // ready flag clear.
        nv21.updateFrameData(c.second);
        EXPECT_FALSE(nv21.readyForUse());
        const FrameReadBack drawn = drawThroughOwnSources(nv21, size.width, size.height);
        EXPECT_TRUE(colourNear(drawn.at(0, 0), goodColour)) << "the last good image stays";
    }

    // RGB at 4 x 2 needs 24 bytes and YV12 needs 12; each short buffer is one byte less.
    const Bytes rgb = filled(4 * 2 * 3, 200);
    const Bytes rgbShort = filled(4 * 2 * 3 - 1, 10);
    OpenGLESRgbRenderableCameraFrame rgbFrame(size, false);
    rgbFrame.updateFrameData({planeOver(rgb)});
    const Bytes yv12 = filled(4 * 2 * 3 / 2, 128);
    const Bytes yv12Short = filled(4 * 2 * 3 / 2 - 1, 10);
    OpenGLESYuvYv12RenderableCameraFrame yv12Frame(size, kYv12Es3);
    yv12Frame.updateFrameData({planeOver(yv12)});
    struct Thrown {
        const char* name;
        OpenGLESRenderableCameraFrame* frame;
        std::vector<CameraFramePlane> planes;
    };
    for (const Thrown& c : {Thrown{"RGB without plane", &rgbFrame, {}},
                            Thrown{"RGB short", &rgbFrame, {planeOver(rgbShort)}},
                            Thrown{"RGB without data", &rgbFrame, {CameraFramePlane(nullptr, 24, -1, -1)}},
                            Thrown{"YV12 without plane", &yv12Frame, {}},
                            Thrown{"YV12 short", &yv12Frame, {planeOver(yv12Short)}}}) {
        SCOPED_TRACE(c.name);
        const Rgba before = drawThroughOwnSources(*c.frame, size.width, size.height).at(1, 1);
        // Marked updated before the bad call, so the check after it shows that a refusal leaves
        // the flag untouched, unlike the NV21 frame above.
        c.frame->setUpdated(true);
        try {
            c.frame->updateFrameData(c.planes);
            ADD_FAILURE() << "no std::out_of_range";
        } catch (const std::out_of_range& error) {
            // Only a substring of the message is checked; the rest may vary.
            EXPECT_NE(std::string(error.what()).find("plane 0 needs"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(c.frame->readyForUse());
        // Tolerance 0: the pixel must be identical to the one drawn before the refusal.
        EXPECT_TRUE(colourNear(drawThroughOwnSources(*c.frame, size.width, size.height).at(1, 1), before, 0));
    }
}

TEST_F(OpenGLESRenderableCameraFrameTest, AYuv888FrameRefusesTooFewPlanesBadStridesAndMissingSamples) {
    const Size<int> size{4, 2};
    // Long enough for rows as wide as 2^20 bytes: such a plane holds its samples, but no texture
    // is that wide.
    const Bytes luma = filled((1u << 20) + 4, 100);
    const Bytes interleaved = {64, 192, 64, 192};
    // The defaults describe a valid 4 x 2 frame: 16 luma bytes with luma pixel stride 1, and 3
    // bytes for each chroma plane.
    const auto planes = [&](int lumaRowStride, int chromaPixelStride, int chromaRowStride, unsigned lumaBytes = 16,
                            unsigned chromaBytes = 3) {
        return std::vector<CameraFramePlane>{
            CameraFramePlane(luma.data(), lumaBytes, 1, lumaRowStride),
            CameraFramePlane(interleaved.data(), chromaBytes, chromaPixelStride, chromaRowStride),
            CameraFramePlane(interleaved.data() + 1, chromaBytes, chromaPixelStride, chromaRowStride),
        };
    };
    // Each case breaks one rule. "luma a sample short" gives 11 bytes where row 1 ends at 8 + 4 =
    // 12. "wider than a texture" has exactly 2^20 + 4 bytes, enough for its samples, but its luma
    // texture would take the 2^20 row stride as its width. "chroma row stride below a row of
    // samples" uses 2 where a row spans 3 bytes.
    std::vector<std::pair<const char*, std::vector<CameraFramePlane>>> cases = {
        {"two planes", {planeOver(luma), planeOver(interleaved)}},
        {"luma row stride 0", planes(0, 2, 4)},
        {"chroma pixel stride -1", planes(8, -1, 4)},
        {"chroma row stride 0", planes(8, 2, 0)},
        {"luma row stride below the width", planes(3, 2, 4)},
        {"chroma row stride below a row of samples", planes(8, 2, 2)},
        {"luma a sample short", planes(8, 2, 4, 11)},
        {"chroma a sample short", planes(8, 2, 4, 16, 2)},
        {"wider than a texture", planes(1 << 20, 2, 4, (1u << 20) + 4)},
    };
    OpenGLESYuv888RenderableCameraFrame frame(size, kYuv888Es3);
    frame.updateFrameData(planes(8, 2, 4));
    // The pixel from the valid update, against which every refusal is compared.
    const Rgba before = drawThroughOwnSources(frame, size.width, size.height).at(3, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // EXPECT_THROW accepts only std::out_of_range; any other exception, or none, fails the
        // case.
        EXPECT_THROW(frame.updateFrameData(c.second), std::out_of_range);
        EXPECT_TRUE(colourNear(drawThroughOwnSources(frame, size.width, size.height).at(3, 1), before, 0))
            << "the textures and strides stay";
    }
}

// Sides no texture can have: nothing is uploaded, OpenGL ES reports no error, and the frame is
// not updated (so not drawn), whatever planes come with it.
TEST_F(OpenGLESRenderableCameraFrameTest, FramesWithSidesNoTextureCanHaveAreNotUpdated) {
    GLint largest = 0;
    gles().glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    // Bytes enough for every plane of the largest frame below, its strides stated where a frame
    // needs them.
    const Bytes bytes = filled(static_cast<std::size_t>(largest + 1) * 2 * 4 + 64, 128);
    const std::vector<CameraFramePlane> one = {planeOver(bytes)};
    const std::vector<CameraFramePlane> two = {planeOver(bytes), planeOver(bytes)};
    // Yuv888 frames need explicit strides; a row stride of 2 fits the 2-wide sizes below.
    const std::vector<CameraFramePlane> three = {CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), 1, 2),
                                                 CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), 1, 2),
                                                 CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), 1, 2)};
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<OpenGLESRenderableCameraFrame>(Size<int>)> make;
        const std::vector<CameraFramePlane>& planes;
    };
    const Kind kinds[] = {
        {"RGB", [](Size<int> size) { return std::make_unique<OpenGLESRgbRenderableCameraFrame>(size, false); }, one},
        {"RGBA", [](Size<int> size) { return std::make_unique<OpenGLESRgbRenderableCameraFrame>(size, true); }, one},
        {"NV21", [](Size<int> size) { return std::make_unique<OpenGLESYuvNv21RenderableCameraFrame>(size, kNv21Es3); }, two},
        {"YV12", [](Size<int> size) { return std::make_unique<OpenGLESYuvYv12RenderableCameraFrame>(size, kYv12Es3); }, one},
        {"three-plane", [](Size<int> size) { return std::make_unique<OpenGLESYuv888RenderableCameraFrame>(size, kYuv888Es3); },
         three},
    };
    for (const Kind& kind : kinds) {
        // Zero, negative and too-tall sides; the last height is one past GL_MAX_TEXTURE_SIZE.
        for (const Size<int> size : {Size<int>{0, 4}, Size<int>{4, 0}, Size<int>{-2, 4}, Size<int>{2, -2},
                                     Size<int>{2, largest + 1}}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size.width) + " x " + std::to_string(size.height));
            const std::unique_ptr<OpenGLESRenderableCameraFrame> frame = kind.make(size);
            // Only std::out_of_range is tolerated here; any other exception fails the test.
            try {
                frame->updateFrameData(kind.planes);
            } catch (const std::out_of_range&) {
                // RGB, YV12 and three-plane frames say why; two-plane frames stay as they were.
            }
            EXPECT_FALSE(frame->readyForUse());
            // glGetError also clears the error it returns, so each size is judged on its own.
            EXPECT_EQ(gles().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
}

// A format record whose chroma format does not go with its internal format: OpenGL ES refuses the
// upload (GL_INVALID_OPERATION) and the frame is not drawn as if it had its image.
TEST_F(OpenGLESRenderableCameraFrameTest, AnUploadOpenGLESRefusesLeavesTheFrameNotUpdated) {
    const Size<int> size{4, 2};
    const Nv21Planes nv21(size, 128, 64, 192);
    const Bytes bytes = filled(64, 128);
    const std::vector<CameraFramePlane> three = {CameraFramePlane(bytes.data(), 16, 1, 4),
                                                 CameraFramePlane(bytes.data(), 16, 1, 4),
                                                 CameraFramePlane(bytes.data(), 16, 1, 4)};
    // Chroma pixel format GL_RGBA does not go with internal GL_RG8 here, nor with GL_R8 in the
    // other two records; the luma fields are valid.
    OpenGLESYuvNv21RenderableCameraFrame twoPlane(size, {GL_R8, GL_RED, GL_RG8, GL_RGBA});
    OpenGLESYuvYv12RenderableCameraFrame yv12(size, {GL_R8, GL_RED, GL_R8, GL_RGBA, GL_R8, GL_RED});
    OpenGLESYuv888RenderableCameraFrame threePlane(size, {GL_R8, GL_RED, GL_R8, GL_RGBA, GL_R8, GL_RED});
    const std::vector<std::pair<OpenGLESRenderableCameraFrame*, std::vector<CameraFramePlane>>> cases = {
        {&twoPlane, nv21.planes()}, {&yv12, {planeOver(bytes)}}, {&threePlane, three}};
    for (const auto& c : cases) {
        // Set beforehand, so a false result shows that the refused upload cleared the flag.
        c.first->setUpdated(true);
        c.first->updateFrameData(c.second);
        EXPECT_FALSE(c.first->readyForUse());
        EXPECT_EQ(gles().glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the error is the frame's own";
    }
}

TEST_F(OpenGLESRenderableCameraFrameTest, AProxyRefusesUpdatesAndStaysReadyWhenBound) {
    OpenGLESYuvNv21RenderableCameraFrameProxy proxy({4, 2}, 0, 0);
    const Bytes bytes = filled(12, 1);
    try {
        proxy.updateFrameData({planeOver(bytes)});
        ADD_FAILURE() << "no std::logic_error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "This method should not be called for YUVCameraFrameProxies.");
    }
    // A refused update does not mark the proxy ready; only setUpdated followed by bind does.
    EXPECT_FALSE(proxy.readyForUse());
    proxy.setUpdated(true);
    proxy.bind(0);
    EXPECT_TRUE(proxy.readyForUse());
}

}  // namespace
}  // namespace ovrix::universal_sdk
