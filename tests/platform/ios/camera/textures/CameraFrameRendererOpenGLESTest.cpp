// The camera-frame renderer's data sources (geometry through the handler, managed and storage
// frames), the managed-frame converters and the OpenGL ES renderer drawing into a read-back
// target: corners per angle and camera, aspect fill, colour conversion, black when there is
// nothing to draw, the state a draw leaves and program rebuilds.
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OpenGLESManagedCameraFrameConverter.h"
#include "tests/platform/ios/support/CameraFrameRendererFixtures.h"
#include "tests/platform/ios/support/GlesContextFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ovrix::compat::gles;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::OpenGLESRenderingAPI;
using ovrix::sdk::Size;
using ovrix::test::GeometryCall;
using ovrix::test::LinkedParameters;
using ovrix::test::Rgb;
using ovrix::universal_sdk::CameraFrameRenderer;
using ovrix::universal_sdk::ManagedCameraFrameConverter;
using ovrix::universal_sdk::ManagedCameraFrameDataSource;
using ovrix::universal_sdk::ManagedCameraFrameRingBuffer;
using ovrix::universal_sdk::OpenGLESCameraFrameRenderer;

// A converter that gives nothing: the geometry tests look only at the handler.
class NoFrames : public ManagedCameraFrameConverter {
public:
    // Counts each conversion and yields no frame, so lookups return null while the source still
    // runs its geometry handler.
    std::shared_ptr<ovrix::common_code::RenderableCameraFrame> createRenderableCameraFrame(
        ovrix::sdk::ManagedCameraFrame&) override {
        ++calls;
        return nullptr;
    }
    int calls = 0;
};

struct GeometryRig {
    // Records every geometry call (angle, scale, uv corners) so tests can count and inspect them.
    GeometryRig() : source(ring, converter, parameters.runtime, parameters.camera) {
        source.setGeometryUpdateRequiredHandler(
            [this](float angle, ovrix::sdk::Scale2D<float> scale, const std::array<float, 8>& uv) {
                calls.push_back({angle, scale, uv});
            });
    }
    // Detaches the source from the linked parameters before any member is destroyed.
    ~GeometryRig() { source.disconnect(); }

    LinkedParameters parameters;
    ManagedCameraFrameRingBuffer ring{5};
    NoFrames converter;
    ManagedCameraFrameDataSource source;
    std::vector<GeometryCall> calls;
};

TEST(CameraFrameRendererDataSource, ScaleFollowsSurfaceFrameAndAngle) {
    struct Case {
        Size<int> surface;
        Size<int> frame;
        float angle;
        float sx;
        float sy;
    };
    // The expected scale is the ratio of the two aspect ratios. At 90 the surface's 2532 / 1170 ≈
    // 2.164 against the frame's 1920 / 1080 ≈ 1.778 gives 1.2173 on x. At 0, 1024 / 768 ≈ 1.333
    // against 1.778 gives 1.778 / 1.333 ≈ 1.333.
    const Case cases[] = {
        {{1170, 2532}, {1920, 1080}, 90, 1.2173f, 1},
        {{1080, 1920}, {1920, 1080}, 90, 1, 1},
        {{1024, 768}, {1920, 1080}, 0, 1.3333f, 1},
        {{1024, 768}, {1920, 1080}, 180, 1.3333f, 1},
        // 45 takes width / height, as 0 and 180 do.
        {{1024, 768}, {1920, 1080}, 45, 1.3333f, 1},
        {{768, 1024}, {1920, 1080}, 270, 1, 1.3333f},
    };
    for (const Case& c : cases) {
        // A fresh rig per case, so each lookup is the first and yields exactly one call.
        GeometryRig rig;
        rig.parameters.set(c.surface, c.angle, {1, 1});
        ovrix::test::deliverManagedFrame(rig.ring, 0, ColorSpace::Grayscale, c.frame, {{0}});
        // The frame converts to nothing, but the lookup still hands over geometry computed from
        // the delivered frame's size.
        EXPECT_EQ(rig.source.getRenderableCameraFrameForId(-1), nullptr);
        ASSERT_EQ(rig.calls.size(), 1u) << c.angle;
        EXPECT_EQ(rig.calls[0].angle, c.angle);
        EXPECT_NEAR(rig.calls[0].scale.x, c.sx, 1e-4) << c.surface.width << " " << c.angle;
        EXPECT_NEAR(rig.calls[0].scale.y, c.sy, 1e-4) << c.surface.width << " " << c.angle;
    }
}

TEST(CameraFrameRendererDataSource, UvLayoutFollowsTheFramesCamera) {
    // Front is back with each v replaced by 1 - v, a vertical mirror; Unspecified takes back's
    // layout.
    const std::array<float, 8> back{1, 0, 0, 0, 0, 1, 1, 1};
    const std::array<float, 8> front{1, 1, 0, 1, 0, 0, 1, 0};
    for (CameraPosition position : {CameraPosition::Back, CameraPosition::Unspecified, CameraPosition::Front}) {
        GeometryRig rig;
        // The camera parameters say back; the managed source goes by the frame's own position.
        rig.parameters.set({100, 100}, 0, {1, 1}, CameraPosition::Back);
        ovrix::test::deliverManagedFrame(rig.ring, 0, ColorSpace::Grayscale, {1, 1}, {{0}}, position);
        rig.source.getRenderableCameraFrameForId(0);
        ASSERT_EQ(rig.calls.size(), 1u);
        EXPECT_EQ(rig.calls[0].uv, position == CameraPosition::Front ? front : back);
    }
}

TEST(CameraFrameRendererDataSource, GeometryIsHandedOnceUntilAParameterChanges) {
    GeometryRig rig;
    rig.parameters.set({1024, 768}, 0, {1, 1});
    // With an empty ring there is no frame size, so no geometry.
    EXPECT_EQ(rig.source.getRenderableCameraFrameForId(-1), nullptr);
    EXPECT_TRUE(rig.calls.empty()) << "nothing before the first frame";
    ovrix::test::deliverManagedFrame(rig.ring, 0, ColorSpace::Grayscale, {1920, 1080}, {{0}});
    rig.source.getRenderableCameraFrameForId(-1);
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_EQ(rig.calls.size(), 1u);
    // Geometry is handed over once, but conversion runs on every lookup.
    EXPECT_EQ(rig.converter.calls, 2) << "every lookup converts its frame";

    // Each of the four parameter kinds (angle, surface size, camera position, frame size) triggers
    // exactly one more call on the next lookup.
    rig.parameters.runtimeInternal.setCameraToSurfaceAngle(90);
    rig.source.getRenderableCameraFrameForId(-1);
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[1].angle, 90);
    rig.parameters.runtimeInternal.setSurfaceSize({768, 1024});
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_EQ(rig.calls.size(), 3u);
    rig.parameters.cameraInternal.setCameraPosition(CameraPosition::Front);
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_EQ(rig.calls.size(), 4u);
    rig.parameters.cameraInternal.setCameraFrameSize({640, 480});
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_EQ(rig.calls.size(), 5u);

    // Once disconnected, changes no longer reach the source.
    rig.source.disconnect();
    rig.parameters.runtimeInternal.setCameraToSurfaceAngle(180);
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_EQ(rig.calls.size(), 5u);
}

TEST(CameraFrameRendererDataSource, ASourceDestroyedWithoutDisconnectIsNoLongerReached) {
    LinkedParameters parameters;
    ManagedCameraFrameRingBuffer ring(5);
    NoFrames converter;
    auto source = std::make_unique<ManagedCameraFrameDataSource>(ring, converter, parameters.runtime, parameters.camera);
    // Destroyed while still connected to the parameters.
    source.reset();
    // Each change would run a handler of the freed source.
    parameters.set({3, 3}, 90, {2, 2}, CameraPosition::Front);
    // Reaching this line without a crash is the check.
    SUCCEED();
}

TEST(CameraFrameRendererDataSource, NoGeometryUntilBothSizesArePositive) {
    GeometryRig rig;
    // A zero surface leaves the geometry pending, and the flag stays set.
    rig.parameters.set({0, 0}, 0, {1, 1});
    ovrix::test::deliverManagedFrame(rig.ring, 0, ColorSpace::Grayscale, {1920, 1080}, {{0}});
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_TRUE(rig.source.isGeometryUpdateRequired());

    // The surface is fixed now, but this frame's width is 0.
    ovrix::test::deliverManagedFrame(rig.ring, 1, ColorSpace::Grayscale, {0, 1080}, {{0}});
    rig.parameters.runtimeInternal.setSurfaceSize({1024, 768});
    rig.source.getRenderableCameraFrameForId(-1);
    EXPECT_TRUE(rig.calls.empty()) << "a frame without width gives no scale";

    ovrix::test::deliverManagedFrame(rig.ring, 2, ColorSpace::Grayscale, {1920, 1080}, {{0}});
    rig.source.getRenderableCameraFrameForId(-1);
    ASSERT_EQ(rig.calls.size(), 1u);
    // A 1920 x 1080 frame on 1024 x 768 at angle 0: 1.778 / 1.333 ≈ 1.3333 on x.
    EXPECT_NEAR(rig.calls[0].scale.x, 1.3333f, 1e-4);
    // The flag clears only once a call has actually been made.
    EXPECT_FALSE(rig.source.isGeometryUpdateRequired());
}

TEST(CameraFrameRenderer, QuadTurnsTheLayoutWithTheAngle) {
    const std::array<float, 8> uv{1, 0, 0, 0, 0, 1, 1, 1};
    // Texture coordinate (0, 0) goes to the corner named, positions stay put.
    struct Case {
        float angle;
        int vertexOfOrigin;
    };
    // Vertices: 0 bottom-right, 1 top-right, 2 top-left, 3 bottom-left.
    const Case cases[] = {{0, 2}, {90, 1}, {180, 0}, {270, 3}, {45, 3}};
    for (const Case& c : cases) {
        // The scale (2, 3) becomes the positions (±2, ±3); the angle only moves the uv pairs
        // across the vertices.
        const std::array<float, 16> v = CameraFrameRenderer::quadVertices(c.angle, {2, 3}, uv);
        const float positions[8] = {2, -3, 2, 3, -2, 3, -2, -3};
        for (int i = 0; i < 4; ++i) {
            // Each vertex takes four floats: x, y, u, v.
            EXPECT_EQ(v[i * 4], positions[i * 2]);
            EXPECT_EQ(v[i * 4 + 1], positions[i * 2 + 1]);
            const bool origin = v[i * 4 + 2] == 0 && v[i * 4 + 3] == 0;
            EXPECT_EQ(origin, i == c.vertexOfOrigin) << "angle " << c.angle << " vertex " << i;
        }
    }
}

TEST(ManagedCameraFrameConverter, OpenGLESFormatsPerApi) {
    using Converter = ovrix::ios::OpenGLESManagedCameraFrameConverter;
    struct Case {
        int api;
        std::array<unsigned, 4> nv21;
        std::array<unsigned, 2> yv12;
    };
    const Case cases[] = {
        {1, {0x8229, 0x1903, 0x822B, 0x8227}, {0x8229, 0x1903}},
        {0, {0x1903, 0x1903, 0x8227, 0x8227}, {0x1903, 0x1903}},
        {7, {0x1903, 0x1903, 0x8227, 0x8227}, {0x1903, 0x1903}},
    };
    // Only api value 1 gets its own formats; 0 and 7 give the same pair of formats.
    for (const Case& c : cases) {
        const auto api = static_cast<OpenGLESRenderingAPI>(c.api);
        const auto nv21 = Converter::getYuvNv21CameraFrameFormat(api);
        EXPECT_EQ((std::array<unsigned, 4>{nv21.lumaInternalFormat, nv21.lumaFormat, nv21.chromaInternalFormat,
                                           nv21.chromaFormat}),
                  c.nv21)
            << c.api;
        const auto yv12 = Converter::getYuvYv12CameraFrameFormat(api);
        // All three YV12 planes share one format pair.
        for (const auto& plane : {std::array<unsigned, 2>{yv12.yInternalFormat, yv12.yFormat},
                                  std::array<unsigned, 2>{yv12.uInternalFormat, yv12.uFormat},
                                  std::array<unsigned, 2>{yv12.vInternalFormat, yv12.vFormat}}) {
            EXPECT_EQ(plane, c.yv12) << c.api;
        }
    }
}

TEST(ManagedCameraFrameConverter, MetalGivesNothingForYv12AndThreePlaneYuv) {
    ovrix::apple::MetalManagedCameraFrameConverter converter(MTLCreateSystemDefaultDevice());
    ManagedCameraFrameRingBuffer ring(5);
    long id = 0;
    for (ColorSpace space : {ColorSpace::YuvYv12, ColorSpace::Yuv420, ColorSpace::Grayscale}) {
        // 64 bytes of mid-grey; the converter rejects these colour spaces before looking at the
        // planes.
        ovrix::test::deliverManagedFrame(ring, id, space, {4, 4}, {std::vector<std::uint8_t>(64, 128)});
        EXPECT_EQ(converter.createRenderableCameraFrame(*ring.getManagedCameraFrameForId(id)), nullptr)
            << static_cast<int>(space);
        ++id;
    }
    ovrix::test::deliverManagedFrame(ring, id, ColorSpace::YuvNv21, {4, 4}, ovrix::test::quadrantNv21(4, 4));
    const auto frame = converter.createRenderableCameraFrame(*ring.getManagedCameraFrameForId(id));
    ASSERT_NE(frame, nullptr);
    // An NV21 frame converts to a frame that can be drawn at once.
    EXPECT_TRUE(frame->readyForUse());
}

// An RGBA target of width x height drawn into by the renderer; read back top row first.
class Target {
public:
    // Leaves its framebuffer bound with a viewport of its size, so a render right after
    // construction draws into it.
    Target(int width, int height) : _width(width), _height(height) {
        const auto& gl = gles();
        gl.glGenTextures(1, &_texture);
        gl.glBindTexture(GL_TEXTURE_2D, _texture);
        // Null data only allocates storage; the clear below fills it.
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glGenFramebuffers(1, &_framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _texture, 0);
        gl.glViewport(0, 0, width, height);
        // Half-grey, half-transparent: opaque black read back later can only have come from the
        // renderer.
        gl.glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
        gl.glClear(GL_COLOR_BUFFER_BIT);
    }
    ~Target() {
        // Unbinds first so the deleted framebuffer is not left bound.
        gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gles().glDeleteFramebuffers(1, &_framebuffer);
        gles().glDeleteTextures(1, &_texture);
    }
    // Rebinds, because the renderer may leave another framebuffer or viewport in place.
    void bind() const {
        gles().glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
        gles().glViewport(0, 0, _width, _height);
    }
    // (x, y) with y = 0 the top row.
    std::array<int, 4> at(int x, int y) const {
        bind();
        unsigned char rgba[4] = {};
        // GL counts rows from the bottom, so y is flipped here.
        gles().glReadPixels(x, _height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    // Top-left, top-right, bottom-left, bottom-right.
    std::array<std::array<int, 4>, 4> corners() const {
        return {at(0, 0), at(_width - 1, 0), at(0, _height - 1), at(_width - 1, _height - 1)};
    }

private:
    int _width;
    int _height;
    GLuint _texture = 0;
    GLuint _framebuffer = 0;
};

::testing::AssertionResult near(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance) {
    // Every channel must be within the tolerance; a failure prints both colours.
    for (int i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                                 << actual[3] << ") is not (" << expected[0] << ", " << expected[1]
                                                 << ", " << expected[2] << ", " << expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

std::array<int, 4> opaque(const Rgb& rgb) { return {rgb[0], rgb[1], rgb[2], 255}; }

constexpr std::array<int, 4> kOpaqueBlack{0, 0, 0, 255};

class OpenGLESCameraFrameRendering : public ovrix::test::GlesContextFixture {
protected:
    void SetUp() override {
        GlesContextFixture::SetUp();
        // A skipped test has no context, so no renderer is made and `TearDown` skips its cleanup.
        if (IsSkipped()) {
            return;
        }
        renderer = std::make_unique<OpenGLESCameraFrameRenderer>();
    }
    // Disconnect and destroy while the GL context is still current, before the base fixture tears
    // it down.
    void TearDown() override {
        if (renderer) {
            renderer->disconnect();
            renderer->destroy();
            renderer.reset();
        }
        GlesContextFixture::TearDown();
    }
    void useManagedSource() {
        renderer->setDataSource(
            std::make_unique<ManagedCameraFrameDataSource>(ring, converter, parameters.runtime, parameters.camera));
    }
    void deliverQuadrants(long id, CameraPosition position = CameraPosition::Back) {
        // A 4 x 4 RGB image in four colour quadrants, stamped with the camera position.
        ovrix::test::deliverManagedFrame(ring, id, ColorSpace::Rgb, {4, 4}, {ovrix::test::quadrantRgb(4, 4)}, position);
    }

    LinkedParameters parameters;
    ManagedCameraFrameRingBuffer ring{5};
    ovrix::ios::OpenGLESManagedCameraFrameConverter converter{OpenGLESRenderingAPI::OpenGLES3};
    std::unique_ptr<OpenGLESCameraFrameRenderer> renderer;
};

TEST_F(OpenGLESCameraFrameRendering, CornersFollowAngleAndCamera) {
    using ovrix::test::kBlue;
    using ovrix::test::kGreen;
    using ovrix::test::kRed;
    using ovrix::test::kWhite;
    struct Case {
        float angle;
        CameraPosition position;
        // Top-left, top-right, bottom-left, bottom-right.
        std::array<Rgb, 4> corners;
    };
    // At 90 the image turns clockwise: bottom-left blue goes to top-left and top-left red to
    // top-right. Front at 0 is back mirrored vertically.
    const Case cases[] = {
        {0, CameraPosition::Back, {kRed, kGreen, kBlue, kWhite}},
        {90, CameraPosition::Back, {kBlue, kRed, kWhite, kGreen}},
        {180, CameraPosition::Back, {kWhite, kBlue, kGreen, kRed}},
        {270, CameraPosition::Back, {kGreen, kWhite, kRed, kBlue}},
        {0, CameraPosition::Front, {kBlue, kWhite, kRed, kGreen}},
    };
    useManagedSource();
    long id = 0;
    for (const Case& c : cases) {
        // Position is set both in the parameters and on the frame, because the managed source goes
        // by the frame's position.
        parameters.set({8, 8}, c.angle, {4, 4}, c.position);
        deliverQuadrants(id, c.position);
        // A new target per case, so no pixels carry over between cases.
        Target target(8, 8);
        // A new id per case, so each render looks up a fresh frame.
        renderer->render(id++, false);
        const auto corners = target.corners();
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(near(corners[i], opaque(c.corners[i]), 3)) << "angle " << c.angle << " corner " << i;
        }
    }
}

TEST_F(OpenGLESCameraFrameRendering, AspectFillCutsRowsSymmetrically) {
    useManagedSource();
    parameters.set({16, 8}, 0, {4, 4});
    deliverQuadrants(0);
    Target target(16, 8);
    renderer->render(0, false);
    // A square image on a 2:1 surface: the quad runs past the top and bottom by the same amount.
    const std::array<float, 16>& v = renderer->vertexData();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::abs(v[i * 4]), 1.0f);
        EXPECT_EQ(std::abs(v[i * 4 + 1]), 2.0f);
    }
    const auto corners = target.corners();
    EXPECT_TRUE(near(corners[0], opaque(ovrix::test::kRed), 3));
    EXPECT_TRUE(near(corners[1], opaque(ovrix::test::kGreen), 3));
    EXPECT_TRUE(near(corners[2], opaque(ovrix::test::kBlue), 3));
    EXPECT_TRUE(near(corners[3], opaque(ovrix::test::kWhite), 3));
}

TEST_F(OpenGLESCameraFrameRendering, TwoPlaneYuvIsConvertedWithBt709) {
    useManagedSource();
    parameters.set({8, 8}, 0, {4, 4});
    std::vector<std::uint8_t> chroma;
    for (int i = 0; i < 4; ++i) {
        chroma.push_back(64);
        chroma.push_back(192);
    }
    // Luma 128 everywhere; each chroma pair is 64, 192.
    ovrix::test::deliverManagedFrame(ring, 0, ColorSpace::YuvNv21, {4, 4},
                                     {std::vector<std::uint8_t>(16, 128), chroma});
    Target target(8, 8);
    renderer->render(0, false);
    // Chroma offsets of -64 and +64 under full-range BT.709 give about 128 + 1.5748 × 64 ≈ 229
    // red, 128 + 0.1873 × 64 − 0.4681 × 64 ≈ 110 green and 128 − 1.8556 × 64 ≈ 9 blue. The
    // tolerance of 2 covers rounding.
    EXPECT_TRUE(near(target.at(3, 3), {230, 110, 10, 255}, 2));
}

TEST_F(OpenGLESCameraFrameRendering, NothingToDrawClearsToOpaqueBlack) {
    struct Case {
        const char* what;
        ColorSpace space;
        std::vector<std::vector<std::uint8_t>> planes;
    };
    const std::vector<Case> cases = {
        {"three-plane YUV", ColorSpace::Yuv420, {std::vector<std::uint8_t>(24, 200)}},
        {"grayscale", ColorSpace::Grayscale, {std::vector<std::uint8_t>(16, 200)}},
        {"short RGB plane", ColorSpace::Rgb, {std::vector<std::uint8_t>(47, 200)}},
        {"RGB without planes", ColorSpace::Rgb, {}},
        {"short NV21 chroma", ColorSpace::YuvNv21, {std::vector<std::uint8_t>(16, 200), {1, 2}}},
    };
    parameters.set({8, 8}, 0, {4, 4});
    {
        Target target(8, 8);
        renderer->render(-1, false);
        // Even with no source, render clears the target to opaque black over the grey.
        EXPECT_TRUE(near(target.at(4, 4), kOpaqueBlack, 0)) << "without a data source";
    }
    useManagedSource();
    {
        Target target(8, 8);
        renderer->render(-1, false);
        EXPECT_TRUE(near(target.at(4, 4), kOpaqueBlack, 0)) << "before the first frame";
    }
    long id = 0;
    for (const Case& c : cases) {
        // A good frame first, so that black is not left over from an earlier case.
        deliverQuadrants(id);
        {
            Target target(8, 8);
            renderer->render(id++, false);
            EXPECT_TRUE(near(target.at(0, 0), opaque(ovrix::test::kRed), 3)) << c.what;
        }
        ovrix::test::deliverManagedFrame(ring, id, c.space, {4, 4}, c.planes);
        Target target(8, 8);
        renderer->render(id++, false);
        // Each unusable frame leaves opaque black, not the previous frame.
        EXPECT_TRUE(near(target.at(4, 4), kOpaqueBlack, 0)) << c.what;
    }
    deliverQuadrants(id);
    Target target(8, 8);
    // With drawing suppressed, even a good frame gives black, here at a red corner.
    renderer->render(id, true);
    EXPECT_TRUE(near(target.at(0, 0), kOpaqueBlack, 0)) << "drawing suppressed";
}

TEST_F(OpenGLESCameraFrameRendering, DrawLeavesDepthTestOnAndCullingOff) {
    useManagedSource();
    parameters.set({8, 8}, 0, {4, 4});
    deliverQuadrants(0);
    // Set opposite to what the draw leaves, so the checks below show the renderer set both.
    gles().glDisable(GL_DEPTH_TEST);
    gles().glEnable(GL_CULL_FACE);
    Target target(8, 8);
    renderer->render(0, false);
    EXPECT_TRUE(gles().glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(gles().glIsEnabled(GL_CULL_FACE));
    // Put back to the default so a later test starts with depth testing off.
    gles().glDisable(GL_DEPTH_TEST);
}

TEST_F(OpenGLESCameraFrameRendering, AnotherFrameClassBuildsANewProgramAndDeletesTheOld) {
    useManagedSource();
    parameters.set({8, 8}, 0, {4, 4});
    deliverQuadrants(0);
    Target target(8, 8);
    renderer->render(0, false);
    const unsigned rgbProgram = renderer->program();
    ASSERT_NE(rgbProgram, 0u);
    ovrix::test::deliverManagedFrame(ring, 1, ColorSpace::YuvNv21, {4, 4}, ovrix::test::quadrantNv21(4, 4));
    renderer->render(1, false);
    EXPECT_NE(renderer->program(), rgbProgram);
    // A deleted program name is no program any more.
    while (gles().glGetError() != GL_NO_ERROR) {
    }
    GLint status = 0;
    gles().glGetProgramiv(rgbProgram, GL_LINK_STATUS, &status);
    // Querying a name that is no longer a program raises GL_INVALID_VALUE.
    EXPECT_EQ(gles().glGetError(), static_cast<GLenum>(GL_INVALID_VALUE));
    // NV21 quadrants go through YUV, hence the wider tolerance of 12.
    EXPECT_TRUE(near(target.at(0, 0), opaque(ovrix::test::kRed), 12));
    // The same class again keeps the program.
    const unsigned nv21Program = renderer->program();
    ovrix::test::deliverManagedFrame(ring, 2, ColorSpace::YuvNv21, {4, 4}, ovrix::test::quadrantNv21(4, 4));
    renderer->render(2, false);
    EXPECT_EQ(renderer->program(), nv21Program);

    // After destroy the next draw rebuilds with the geometry kept.
    renderer->destroy();
    // `destroy` zeroes the program, but the vertex data survives for the rebuild.
    EXPECT_EQ(renderer->program(), 0u);
    Target again(8, 8);
    renderer->render(2, false);
    EXPECT_NE(renderer->program(), 0u);
    // The bottom-right quadrant is white, so the rebuilt draw has the geometry of before.
    EXPECT_TRUE(near(again.at(7, 7), opaque(ovrix::test::kWhite), 12));
}

TEST_F(OpenGLESCameraFrameRendering, StorageFramesDrawThroughTheCopyRenderer) {
    // The copy renderer fills the storage from camera textures of the quadrant image.
    class Owner : public OXCameraFrameRendererOpenGLESDelegate {
    public:
        // The copier runs in the context current in the test; it gets no extension manager.
        std::shared_ptr<EAGLContext> eaglContextForCameraFrameRenderer(OXCameraFrameRendererOpenGLES*) override {
            return EAGLContext::currentContext();
        }
        std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForCameraFrameRenderer(
            OXCameraFrameRendererOpenGLES*) override {
            return nullptr;
        }
    };
    const auto owner = std::make_shared<Owner>();
    const auto copier = OXCameraFrameRendererOpenGLES::initWithDelegate(owner);
    // Sets up a 4 x 4 copy target.
    ASSERT_TRUE(copier->setupRenderingForSize(CGSize{4, 4}));
    // The copy runs in the camera context, whose vertex array and framebuffer binding are not the
    // rendering context's: here one context serves both, so each copy gets the copier's back.
    GLint copyVertexArray = 0;
    // Keeps the vertex array the copier's setup left bound, so each copy can rebind it.
    gles().glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &copyVertexArray);
    // Unbinds it, so the renderer does not draw with the copier's vertex array.
    gles().glBindVertexArray(0);
    auto copy = [&](GLuint luma, GLuint chroma, long id) {
        gles().glBindVertexArray(static_cast<GLuint>(copyVertexArray));
        gles().glBindFramebuffer(GL_FRAMEBUFFER, copier->openGLESCameraFrameStorage()->framebuffer());
        copier->startCameraFrameRendering();
        copier->renderCameraFrameForLumaTexture(luma, chroma, id);
        gles().glBindVertexArray(0);
    };
    // Plane 0 is 4 x 4 luma and plane 1 is 2 x 2 two-byte chroma.
    const auto planes = ovrix::test::quadrantNv21(4, 4);
    auto texture = [](GLenum format, int size, const std::vector<std::uint8_t>& bytes) {
        GLuint name = 0;
        gles().glGenTextures(1, &name);
        gles().glBindTexture(GL_TEXTURE_2D, name);
        // Alignment 1 for the upload, then back to the default 4.
        gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Luma is uploaded as one channel, chroma as two.
        gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format == GL_RED ? GL_R8 : GL_RG8), size, size, 0,
                            format, GL_UNSIGNED_BYTE, bytes.data());
        // Without mipmaps the default min filter leaves a texture incomplete; nearest makes it
        // usable.
        gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return name;
    };
    const GLuint luma = texture(GL_RED, 4, planes[0]);
    const GLuint chroma = texture(GL_RG, 2, planes[1]);

    renderer->setDataSource(std::make_unique<ovrix::ios::OpenGLESCameraFrameRendererDataSource>(
        copier->cameraFrameStorage(), parameters.camera, parameters.runtime));
    // Angle 90, so the expected corners are the 90 layout of `CornersFollowAngleAndCamera`.
    parameters.set({8, 8}, 90, {4, 4});
    {
        Target target(8, 8);
        renderer->render(-1, false);
        EXPECT_TRUE(near(target.at(4, 4), kOpaqueBlack, 0)) << "nothing copied yet";
    }
    // A lookup before the first copy of a run moves the storage on twice, so the first id lands on
    // a frame not drawn into (black); after the next lookup the second copy is the one drawn.
    copy(luma, chroma, 1);
    {
        Target target(8, 8);
        renderer->render(1, false);
        EXPECT_TRUE(near(target.at(4, 4), kOpaqueBlack, 0)) << "frame never drawn into";
    }
    copy(luma, chroma, 2);
    Target target(8, 8);
    renderer->render(2, false);
    const auto corners = target.corners();
    const std::array<Rgb, 4> expected = {ovrix::test::kBlue, ovrix::test::kRed, ovrix::test::kWhite,
                                         ovrix::test::kGreen};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(near(corners[i], opaque(expected[i]), 12)) << "corner " << i;
    }
    // Detaches and drops the source before the copier takes down the storage it reads.
    renderer->disconnect();
    renderer->setDataSource(nullptr);
    copier->takeDownRendering();
    gles().glDeleteTextures(1, &luma);
    gles().glDeleteTextures(1, &chroma);
}

}  // namespace
